"""Module start-up: independent imports, the module cache and the shared registry."""

import subprocess
import sys
import textwrap

import pytest

REGISTRY_KEY = "__pybind11_internals_v12_system_libstdcpp_gxx_abi_1xxx_use_cxx11_abi_1__"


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
    out = run_python(
        f"""
        import ctypes
        import Korvane._native.statistics, Korvane._native.packing
        get_dict = ctypes.pythonapi.PyInterpreterState_GetDict
        get_dict.restype = ctypes.py_object
        get_dict.argtypes = [ctypes.c_void_p]
        ctypes.pythonapi.PyInterpreterState_Get.restype = ctypes.c_void_p
        state = get_dict(ctypes.pythonapi.PyInterpreterState_Get())
        print({REGISTRY_KEY!r} in state)
        cache = state["__pybind11_module_cache"]
        print(sorted(cache))
        print(cache["Korvane._native.statistics"] is Korvane._native.statistics)
        """
    )
    lines = out.splitlines()
    assert lines[0] == "True"
    assert lines[1] == "['Korvane._native.packing', 'Korvane._native.statistics']"
    assert lines[2] == "True"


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
