"""Module result: PackingResult's properties, methods, documentation and conversions."""

import gc
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import Korvane._native.result as result_module
import Korvane._native.statistics as statistics_module
from factories import make_configuration, make_domain, make_result, random_configuration
from Korvane._native import _testing

PackingResult = result_module.PackingResult


@pytest.fixture
def labelled():
    configuration = make_configuration([[0.1, 0.1, 0.1], [0.3, 0.1, 0.1], [0.1, 0.4, 0.1]], [0.05, 0.1, 0.02], [0, 1, 1])
    return make_result(configuration, make_domain(1.0), 3, _testing.make_statistics(sphere_count=3, radius_max=0.1))


def test_module_and_class_documentation():
    assert result_module.__doc__ == "Result class containing particle configuration and correlation functions"
    assert PackingResult.__doc__ == (
        "\nNative result of a completed random sequential addition simulation.\n\n"
        "Attributes\n----------\n"
        "sphere_configuration : PackingConfiguration\n"
        "    Positions, radii, and class indices of all accepted spheres.\n"
        "statistics : PackingStatistics\n"
        "    Insertion counters, packing fractions, and runtime.\n"
        "partial_volume_fractions : numpy.ndarray\n"
        "    Volume fraction contributed by each radius class.\n\n"
        "Notes\n-----\n"
        "The high-level :class:`Korvane.monte_carlo.PackingResult` adds plotting\n"
        "and unit-aware convenience methods around this native object.\n"
    )


PROPERTY_DOCS = {
    "radii": "Particle radii as a NumPy array of shape (N).",
    "statistics": "Statistics about the simulation.",
    "sphere_configuration": "Sphere configuration containing positions, radii, and classes.",
    "partial_volume_fractions": "Partial volume fractions per class.",
    "partial_volumes": "Partial volumes per class.",
    "classes": "Particle class index per particle (shape = (N)).",
    "number_of_classes": "Number of radius classes used to compute partial correlations.",
    "domain": "Simulation domain object.",
}


def test_members_in_order_with_their_docstrings():
    members = [name for name in vars(PackingResult) if not name.startswith("_") or name == "__repr__"]
    assert members == [*PROPERTY_DOCS, "compute_partial_pair_distances", "compute_partial_pair_correlation_function",
                       "__repr__"]
    assert {name: getattr(PackingResult, name).__doc__ for name in PROPERTY_DOCS} == PROPERTY_DOCS


def test_method_docstrings():
    # pybind11 puts the signature line and an empty line first and a line break after the text.
    distances_doc = PackingResult.compute_partial_pair_distances.__doc__
    assert distances_doc.startswith("compute_partial_pair_distances(self: Korvane._native.result.PackingResult, "
                                    "maximum_pairs: ")
    assert "random_seed: typing.SupportsInt | typing.SupportsIndex = 0) -> tuple[numpy.typing.NDArray[numpy.float64]" \
           ", numpy.typing.NDArray[numpy.uint64], numpy.typing.NDArray[numpy.uint64]]\n" in distances_doc
    assert distances_doc.split("\n", 1)[1] == (
        "\n\nSample unordered pair distances uniformly without replacement.\n\n"
        "Parameters\n----------\n"
        "maximum_pairs : int\n"
        "    Maximum number of pairs examined before radial filtering. Zero examines\n"
        "    all pairs. Only distances below half the shortest box length are returned.\n"
        "random_seed : int, default=0\n"
        "    Unsigned seed for capped sampling; zero is deterministic.\n\n"
        "Returns\n-------\n"
        "distances : numpy.ndarray\n"
        "    Retained centre distances in SI metres, using minimum images when periodic.\n"
        "class_i, class_j : numpy.ndarray\n"
        "    Class labels of the two particles in each retained pair. The arrays may\n"
        "    contain fewer than maximum_pairs entries because of radial filtering.\n\n"
    )
    correlation_doc = PackingResult.compute_partial_pair_correlation_function.__doc__
    assert "maximum_pairs: typing.SupportsInt | typing.SupportsIndex = 1000000, random_seed: typing.SupportsInt | " \
           "typing.SupportsIndex = 0) -> tuple[numpy.typing.NDArray[numpy.float64], " \
           "numpy.typing.NDArray[numpy.float64]]\n" in correlation_doc
    assert correlation_doc.split("\n", 1)[1] == (
        "\n\nEstimate partial pair correlations from unordered particle pairs.\n\n"
        "Parameters\n----------\n"
        "n_bins : int\n"
        "    Positive number of radial bins up to half the shortest box length.\n"
        "maximum_pairs : int, default=1000000\n"
        "    Maximum number of pairs examined, sampled uniformly without replacement.\n"
        "    Zero examines every pair. Pairs outside the radial range still count\n"
        "    toward this limit.\n"
        "random_seed : int, default=0\n"
        "    Unsigned seed for capped pair sampling. Zero is deterministic.\n\n"
        "Returns\n-------\n"
        "centers : numpy.ndarray\n"
        "    Radial bin centres in SI metres.\n"
        "g_ij : numpy.ndarray, shape (species, species, n_bins)\n"
        "    Partial pair correlations with finite-particle normalization.\n\n"
    )


def test_no_python_constructor():
    with pytest.raises(TypeError, match=r": No constructor defined!$"):
        PackingResult()


def test_properties(labelled):
    assert labelled.radii.dtype == np.float64 and labelled.radii.tolist() == [0.05, 0.1, 0.02]
    assert labelled.classes.dtype == np.int32 and labelled.classes.tolist() == [0, 1, 1]
    assert labelled.number_of_classes == 3
    assert type(labelled.partial_volumes) is list and len(labelled.partial_volumes) == 3
    assert type(labelled.partial_volume_fractions) is list
    assert labelled.partial_volume_fractions == labelled.partial_volumes  # unit box
    assert repr(labelled) == "<PackingResult spheres=3, classes=3>"
    assert type(labelled.sphere_configuration).__name__ == "PackingConfiguration"
    assert type(labelled.domain).__name__ == "PackingDomain"


@pytest.mark.parametrize("name", [*PROPERTY_DOCS])
def test_properties_are_read_only(labelled, name):
    with pytest.raises(AttributeError):
        setattr(labelled, name, None)


def test_arrays_are_fresh_copies(labelled):
    radii, classes = labelled.radii, labelled.classes
    radii[:] = 9.0
    classes[:] = 9
    assert labelled.radii.tolist() == [0.05, 0.1, 0.02] and labelled.classes.tolist() == [0, 1, 1]
    assert labelled.radii is not labelled.radii
    assert labelled.partial_volumes is not labelled.partial_volumes


def test_repr_of_a_larger_result():
    result = make_result(random_configuration(250, classes=3), make_domain(), 3)
    assert repr(result) == "<PackingResult spheres=250, classes=3>"


def test_unlabelled_result_has_an_empty_classes_array():
    result = make_result(make_configuration([[0, 0, 0], [0.5, 0, 0]], [0.1, 0.1]), make_domain(), 1)
    assert result.classes.dtype == np.int32 and result.classes.shape == (0,)


def test_statistics_is_a_view_that_keeps_the_result_alive(labelled):
    stats = labelled.statistics
    assert type(stats) is statistics_module.PackingStatistics
    del labelled
    gc.collect()
    assert (stats.sphere_count, stats.radius_max) == (3, 0.1)


def test_statistics_are_copied_at_construction():
    record = _testing.make_statistics(sphere_count=7)
    result = make_result(make_configuration([[0, 0, 0]], [0.1], [0]), make_domain(), 1, record)
    assert result.statistics.sphere_count == 7 and repr(result.statistics) == repr(record)


def test_results_see_the_shared_configuration_at_each_call():
    configuration = make_configuration([[0, 0, 0], [0.1, 0, 0]], [0.01, 0.01], [0, 0])
    result = make_result(configuration, make_domain(), 1)
    _testing.refill_configuration(configuration, [(0, 0, 0), (0.2, 0, 0), (0.4, 0, 0)], [0.01] * 3, [0, 0, 0])
    assert repr(result) == "<PackingResult spheres=3, classes=1>"
    assert result.compute_partial_pair_distances(0)[0].tolist() == [0.2, 0.4, 0.2]


def test_method_results_have_the_documented_shapes_and_types():
    result = make_result(random_configuration(30, classes=2, seed=3), make_domain(), 2)
    distances, class_i, class_j = result.compute_partial_pair_distances(0)
    assert (distances.dtype, class_i.dtype, class_j.dtype) == (np.float64, np.uint64, np.uint64)
    assert len(distances) == len(class_i) == len(class_j) <= 30 * 29 // 2
    centers, g_ij = result.compute_partial_pair_correlation_function(7)
    assert (centers.dtype, g_ij.dtype, centers.shape, g_ij.shape) == (np.float64, np.float64, (7,), (2, 2, 7))
    assert g_ij.flags.c_contiguous and g_ij.flags.owndata and centers.flags.owndata


def test_fewer_than_two_spheres():
    result = make_result(make_configuration([[0, 0, 0]], [0.1], [0]), make_domain(), 1)
    assert [a.dtype for a in result.compute_partial_pair_distances(0)] == [np.float64, np.uint64, np.uint64]
    with pytest.raises(RuntimeError, match=r"^Need at least two particles to compute partial pair correlation\.$"):
        result.compute_partial_pair_correlation_function(10)


@pytest.mark.parametrize(
    "call",
    [
        lambda r: r.compute_partial_pair_distances(-1),
        lambda r: r.compute_partial_pair_distances(2.0),
        lambda r: r.compute_partial_pair_distances(2**64),
        lambda r: r.compute_partial_pair_distances(0, -1),
        lambda r: r.compute_partial_pair_distances(),
        lambda r: r.compute_partial_pair_correlation_function(4.0),
        lambda r: r.compute_partial_pair_correlation_function(4, -5),
        lambda r: r.compute_partial_pair_correlation_function(4, 0, 2**64),
        lambda r: PackingResult.compute_partial_pair_distances(object(), 0),
        lambda r: PackingResult.radii.fget(object()),
    ],
)
def test_arguments_that_do_not_convert(labelled, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(labelled)


def test_integer_arguments_accept_numpy_integers_and_the_full_unsigned_range(labelled):
    assert len(labelled.compute_partial_pair_distances(np.uint64(5))[0]) == 3
    assert len(labelled.compute_partial_pair_distances(1, 2**64 - 1)[0]) == 1
    _, g = labelled.compute_partial_pair_correlation_function(np.int64(3), maximum_pairs=np.uint64(2),
                                                              random_seed=np.uint64(2**64 - 1))
    assert g.shape == (3, 3, 3)


def test_failures_reach_python_as_runtime_errors(labelled):
    with pytest.raises(RuntimeError, match=r"^number_of_distance_bins must be > 0\.$"):
        labelled.compute_partial_pair_correlation_function(0)


def test_statistics_needs_the_statistics_module():
    code = """
        import sys
        import Korvane._native.result
        print("numpy" in sys.modules)
        sys.path.insert(0, TESTS)
        from factories import make_configuration, make_domain, make_result
        result = make_result(make_configuration([[0, 0, 0]], [0.1], [0]), make_domain())
        try:
            result.statistics
        except TypeError as error:
            print(repr(str(error)))
            print(repr(error.__cause__))
        print("Korvane._native.statistics" in sys.modules)
    """.replace("TESTS", repr(str(__import__("pathlib").Path(__file__).parent)))
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, cwd="/")
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.splitlines() == [
        "False",
        repr("Unable to convert function return value to a Python type! The signature was\n"
             "\t(self: Korvane._native.result.PackingResult) -> Statistics"),
        "TypeError('Unregistered type : Statistics')",
        "False",
    ]
