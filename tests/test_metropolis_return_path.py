"""What run and run_sweeps hand back (the package's PackingResult with the run metadata)
and how they fail after the sweeps."""

import subprocess
import sys
import textwrap
import types

import pytest

import Korvane._native.result as native_result
import Korvane.monte_carlo.results as package_results
from factories import lattice_configuration, make_domain, ureg
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator

RESULTS_MODULE = "Korvane.monte_carlo.results"


def make_simulator(random_seed=0, maximum_displacement=1e-9, number_of_sweeps=4):
    options = MetropolisOptions()
    options.random_seed = random_seed
    options.maximum_displacement = maximum_displacement * ureg.meter
    options.number_of_sweeps = number_of_sweeps
    start, _ = lattice_configuration(8, 0.3)
    return MetropolisSimulator(make_domain(), start, options), options


class Recorder:
    """Stands in for the package class and records how it was called."""

    calls = []

    def __init__(self, *args, **kwargs):
        Recorder.calls.append((args, kwargs))


@pytest.fixture
def recorder(monkeypatch):
    Recorder.calls = []
    monkeypatch.setattr(package_results, "PackingResult", Recorder)
    return Recorder


def test_run_sweeps_returns_the_package_result():
    simulator, _ = make_simulator()
    result = simulator.run_sweeps(3)
    assert type(result) is package_results.PackingResult
    assert type(result.binding) is native_result.PackingResult
    assert result.source == "metropolis"
    metadata = result.run_metadata
    assert type(metadata) is dict
    assert list(metadata) == ["random_seed", "number_of_sweeps", "maximum_displacement_m"]
    assert list(metadata.values()) == [0, 3, 1e-09]
    assert [type(v) for v in metadata.values()] == [int, int, float]


def test_package_class_is_called_with_keywords_only(recorder):
    simulator, _ = make_simulator(random_seed=2**64 - 1, maximum_displacement=2.5e-3, number_of_sweeps=6)
    assert type(simulator.run()) is Recorder  # whatever the class call gives comes back unchanged
    (args, kwargs), = recorder.calls
    assert args == ()
    assert list(kwargs) == ["binding", "source", "run_metadata"]
    assert type(kwargs["binding"]) is native_result.PackingResult
    assert kwargs["binding"].number_of_classes == 1
    assert kwargs["source"] == "metropolis"
    assert kwargs["run_metadata"] == {
        "random_seed": 2**64 - 1,
        "number_of_sweeps": 6,
        "maximum_displacement_m": 2.5e-3,
    }


def test_metadata_reports_the_options_after_the_sweeps(recorder):
    simulator, options = make_simulator(random_seed=5, number_of_sweeps=0)
    simulator.run()
    assert simulator.statistics.completed_sweeps == 0
    options.number_of_sweeps = 7
    options.random_seed = 9  # reported, though the engine still draws from seed 5 until a reset
    simulator.run()
    assert simulator.statistics.completed_sweeps == 7
    assert [kwargs["run_metadata"]["number_of_sweeps"] for _, kwargs in recorder.calls] == [0, 7]
    assert recorder.calls[1][1]["run_metadata"]["random_seed"] == 9


class PackageFailure(Exception):
    pass


def raising_class(**kwargs):
    raise PackageFailure("refused")


@pytest.mark.parametrize(
    "package_module, error, message",
    [
        (None, ImportError, RESULTS_MODULE),
        (types.ModuleType(RESULTS_MODULE), AttributeError, "PackingResult"),
        (types.SimpleNamespace(PackingResult=raising_class), PackageFailure, "^refused$"),
    ],
    ids=["import fails", "no PackingResult", "class raises"],
)
def test_failures_after_the_sweeps_keep_their_state(monkeypatch, package_module, error, message):
    simulator, _ = make_simulator(maximum_displacement=0.05)
    monkeypatch.setitem(sys.modules, RESULTS_MODULE, package_module)
    with pytest.raises(error, match=message):
        simulator.run_sweeps(2)
    with pytest.raises(error, match=message):
        simulator.run()
    s = simulator.statistics
    assert (s.completed_sweeps, s.attempted_moves) == (6, 48)
    assert s.accepted_moves > 0
    monkeypatch.undo()
    assert simulator.run_sweeps(1).run_metadata["number_of_sweeps"] == 1
    assert simulator.statistics.completed_sweeps == 7


@pytest.mark.parametrize("value", [-1, 2**64, 1.5, None])
def test_run_sweeps_refuses_non_counts(value):
    simulator, _ = make_simulator()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        simulator.run_sweeps(value)
    assert simulator.statistics.completed_sweeps == 0


def run_python(code):
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, cwd="/"
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.splitlines()


def test_run_without_the_result_module():
    lines = run_python(
        """
        import sys
        import numpy as np
        import pint
        import types
        from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator
        from Korvane._native.packing import PackingConfiguration, PackingDomain

        # A stand-in wrapper module: the package's own imports the result module.
        calls = []
        package_results = types.ModuleType("Korvane.monte_carlo.results")
        package_results.PackingResult = lambda **kwargs: calls.append(kwargs)
        sys.modules["Korvane.monte_carlo.results"] = package_results
        u = pint.get_application_registry()
        options = MetropolisOptions()
        options.maximum_displacement = 0.01 * u.meter
        options.number_of_sweeps = 5
        centres = np.array([[0.2, 0.2, 0.2], [0.7, 0.7, 0.7]])
        start = PackingConfiguration(centres * u.meter, np.array([0.1, 0.1]) * u.meter)
        simulator = MetropolisSimulator(PackingDomain(1 * u.meter, 1 * u.meter, 1 * u.meter), start, options)
        for call in (simulator.run, lambda: simulator.run_sweeps(2)):
            try:
                call()
            except RuntimeError as error:
                print(error)
        print(simulator.statistics.completed_sweeps, simulator.statistics.attempted_moves, len(calls))
        print("Korvane._native.result" in sys.modules)
        """
    )
    message = (
        "Unable to convert call argument 'binding' to Python object "
        "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
    )
    assert lines == [message, message, "7 14 0", "False"]


def test_none_arguments_need_the_registering_module_imported():
    lines = run_python(
        """
        import sys
        import Korvane._native.metropolis as metropolis
        print(metropolis.__doc__, "Korvane._native.packing" in sys.modules)
        options = metropolis.MetropolisOptions()
        try:
            metropolis.MetropolisSimulator(None, None, options)
        except TypeError as error:
            print(str(error).splitlines()[0])
        """
    )
    assert lines == [
        "Equilibrium Metropolis sampling for hard-sphere configurations. False",
        "__init__(): incompatible constructor arguments. The following argument types are supported:",
    ]
