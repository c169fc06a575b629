"""Module start-up: independent imports, the module cache and the shared registry."""

import subprocess
import sys
import textwrap

import pytest

REGISTRY_KEY = "__pybind11_internals_v12_system_libstdcpp_gxx_abi_1xxx_use_cxx11_abi_1__"
MODULES = ["domain", "estimator", "metropolis", "samplers", "result", "statistics"]


def built_modules():
    """The six modules that this build holds, in the order above."""
    import importlib.util

    return [name for name in MODULES if importlib.util.find_spec(f"Korvane._native.{name}") is not None]


def run_python(code):
    """Runs code in a fresh interpreter and returns its standard output."""
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, cwd="/"
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


def test_statistics_imports_alone_without_docstring():
    out = run_python(
        """
        import sys
        import Korvane._native.statistics as statistics
        native = [name for name in sys.modules if name.startswith("Korvane._native.")]
        print(statistics.__doc__, sorted(native))
        """
    )
    assert out.strip() == "None ['Korvane._native.statistics']"


def test_reimport_after_removal_gives_the_same_module_and_classes():
    out = run_python(
        """
        import importlib, sys
        import Korvane._native.statistics as first
        cls = first.PackingStatistics
        assert importlib.import_module("Korvane._native.statistics") is first
        del sys.modules["Korvane._native.statistics"]
        second = importlib.import_module("Korvane._native.statistics")
        print(second is first, second.PackingStatistics is cls)
        importlib.reload(second)
        print(second.PackingStatistics is cls)
        """
    )
    assert out.split() == ["True", "True", "True"]


def test_registry_and_module_cache_live_in_the_interpreter_state_dict():
    # Every module, imported in reverse order, joins the one registry record.
    names = [f"Korvane._native.{name}" for name in [*built_modules(), "packing"]][::-1]
    out = run_python(
        f"""
        import ctypes, importlib
        modules = [importlib.import_module(name) for name in {names!r}]
        get_dict = ctypes.pythonapi.PyInterpreterState_GetDict
        # A borrowed reference: a py_object restype would drop one reference too many.
        get_dict.restype = ctypes.c_void_p
        get_dict.argtypes = [ctypes.c_void_p]
        ctypes.pythonapi.PyInterpreterState_Get.restype = ctypes.c_void_p
        state = ctypes.cast(get_dict(ctypes.pythonapi.PyInterpreterState_Get()), ctypes.py_object).value
        print([key for key in state if key.startswith("__pybind11_internals")])
        cache = state["__pybind11_module_cache"]
        print(sorted(cache))
        print(all(cache[module.__name__] is module for module in modules))
        """
    )
    assert out.splitlines() == [repr([REGISTRY_KEY]), repr(sorted(names)), "True"]


def test_subinterpreters_are_refused():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(interpreters.ExecutionFailed, match="ImportError"):
            interp.exec("import Korvane._native.statistics")
    finally:
        interp.close()


def test_monte_carlo_imports_no_native_module_until_asked():
    out = run_python(
        """
        import sys
        import Korvane.monte_carlo as mc
        before = [name for name in sys.modules if name.startswith("Korvane._native.")]
        domain_class = mc.PackingDomain
        after = [name for name in sys.modules if name.startswith("Korvane._native.")]
        print(before, after, domain_class.__module__)
        """
    )
    assert out.strip() == "[] ['Korvane._native.packing'] Korvane._native.packing"


def test_modules_link_against_no_other_module():
    import pathlib
    import shutil

    import Korvane._native as native

    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("readelf not available")
    allowed = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6", "ld-linux-x86-64.so.2"}
    libraries = sorted(pathlib.Path(native.__file__).parent.glob("*.so"))
    assert libraries
    for library in libraries:
        dynamic = subprocess.run([readelf, "-d", str(library)], capture_output=True, text=True, check=True).stdout
        needed = {line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line}
        assert needed <= allowed, (library.name, needed)


@pytest.mark.parametrize(
    "version, accepted",
    [
        ("3.14.0 (main, Jan 1 2026) [GCC]", True),
        ("3.14", True),
        ("3.14a", True),
        ("3.13.1 (main)", False),
        ("3.140.0", False),
        ("3.15.0", False),
    ],
)
def test_version_gate(version, accepted):
    # The entry function reads Py_GetVersion, whose static buffer is rewritten
    # here for the duration of the calls, in a throw-away interpreter.
    out = run_python(
        f"""
        import ctypes, importlib.util
        version = ctypes.pythonapi.Py_GetVersion
        version.restype = ctypes.c_void_p
        address = version()
        original = ctypes.string_at(address)
        text = {version!r}.encode()
        ctypes.memmove(address, text + b"\\0", len(text) + 1)
        for name in {built_modules()!r}:
            entry = getattr(ctypes.PyDLL(importlib.util.find_spec("Korvane._native." + name).origin), "PyInit_" + name)
            # The definition comes back borrowed, so it is read through a cast.
            entry.restype = ctypes.c_void_p
            try:
                print(type(ctypes.cast(entry(), ctypes.py_object).value).__name__)
            except ImportError as error:
                print(error)
        ctypes.memmove(address, original + b"\\0", len(original) + 1)
        get_dict = ctypes.pythonapi.PyInterpreterState_GetDict
        get_dict.restype = ctypes.c_void_p
        get_dict.argtypes = [ctypes.c_void_p]
        ctypes.pythonapi.PyInterpreterState_Get.restype = ctypes.c_void_p
        state = ctypes.cast(get_dict(ctypes.pythonapi.PyInterpreterState_Get()), ctypes.py_object).value
        print({REGISTRY_KEY!r} in state)
        """
    )
    expected = (
        "moduledef"
        if accepted
        else "Python version mismatch: module was compiled for Python 3.14, but the interpreter version is "
        f"incompatible: {version}."
    )
    # A refused interpreter gets nothing else: not even the shared registry.
    assert out.splitlines() == [expected] * len(built_modules()) + [str(accepted)]


def test_module_definitions():
    import sysconfig

    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        pytest.skip("the object header below is that of the default build")
    out = run_python(
        f"""
        import ctypes, importlib.util

        class Slot(ctypes.Structure):
            _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]

        class Definition(ctypes.Structure):
            _fields_ = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p), ("m_init", ctypes.c_void_p),
                        ("m_index", ctypes.c_ssize_t), ("m_copy", ctypes.c_void_p), ("m_name", ctypes.c_char_p),
                        ("m_doc", ctypes.c_char_p), ("m_size", ctypes.c_ssize_t), ("m_methods", ctypes.c_void_p),
                        ("m_slots", ctypes.POINTER(Slot)), ("m_traverse", ctypes.c_void_p),
                        ("m_clear", ctypes.c_void_p), ("m_free", ctypes.c_void_p)]

        for name in {built_modules()!r}:
            entry = getattr(ctypes.PyDLL(importlib.util.find_spec("Korvane._native." + name).origin), "PyInit_" + name)
            entry.restype = ctypes.POINTER(Definition)
            definition = entry().contents
            slots = []
            while True:
                slot = definition.m_slots[len(slots)]
                slots.append((slot.slot, bool(slot.value)))
                if slot.slot == 0:
                    break
            print(definition.m_name.decode(), definition.m_doc, definition.m_size, definition.m_methods, slots,
                  definition.m_traverse, definition.m_clear, definition.m_free)
        """
    )
    # Py_mod_create (1) and Py_mod_exec (2) set; Py_mod_multiple_interpreters (3)
    # is Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED, a null pointer; no Py_mod_gil (4).
    slots = [(1, True), (2, True), (3, False), (0, False)]
    assert out.splitlines() == [f"{name} None 0 None {slots} None None None" for name in built_modules()]


def test_exec_step_failures_become_import_errors():
    # The statistics module loaded a second time under another package name: its
    # exec step finds no cached module of that name and registers its class again.
    out = run_python(
        """
        import importlib.machinery, importlib.util, sys, types
        import Korvane._native.statistics as statistics
        loader = importlib.machinery.ExtensionFileLoader("other.statistics", statistics.__file__)
        spec = importlib.util.spec_from_file_location("other.statistics", statistics.__file__, loader=loader)

        module = loader.create_module(spec)
        module.__spec__ = types.SimpleNamespace()
        try:
            loader.exec_module(module)
        except ImportError as error:
            print(error, repr(error.__cause__), error.__context__ is error.__cause__)

        module = loader.create_module(spec)
        module.__spec__ = spec
        try:
            loader.exec_module(module)
        except ImportError as error:
            print(error, error.__cause__)
        print(loader.create_module(spec) is module)
        """
    )
    assert out.splitlines() == [
        "initialization failed AttributeError(\"'types.SimpleNamespace' object has no attribute 'name'\") True",
        'generic_type: type "PackingStatistics" is already registered! None',
        "False",
    ]
