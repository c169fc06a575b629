"""The package's PackingResult wrapper: unit-aware reads of a native result, from every simulator."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

from factories import make_configuration, make_domain, make_result, ureg
from Korvane.monte_carlo.results import PackingResult

POSITIONS = [[0.1, 0.1, 0.1], [0.5, 0.5, 0.5], [0.8, 0.2, 0.3]]
RADII = [0.05, 0.1, 0.05]
LABELS = [0, 1, 0]


@pytest.fixture
def packing():
    native = make_result(make_configuration(POSITIONS, RADII, LABELS), make_domain(), number_of_classes=2)
    return PackingResult(binding=native, source="test", run_metadata={"seed": 1})


def test_lengths_are_quantities_in_metres(packing):
    volumes = [4.0 / 3.0 * np.pi * (0.05**3 + 0.05**3), 4.0 / 3.0 * np.pi * 0.1**3]
    assert packing.positions.units == ureg.meter and packing.positions.magnitude.tolist() == POSITIONS
    assert packing.radii.units == ureg.meter and packing.radii.magnitude.tolist() == RADII
    assert packing.partial_volumes.units == ureg.meter**3
    np.testing.assert_allclose(packing.partial_volumes.magnitude, volumes, rtol=1e-15)
    assert isinstance(packing.partial_volume_fractions, np.ndarray)
    np.testing.assert_allclose(packing.partial_volume_fractions, volumes, rtol=1e-15)  # unit box
    assert packing.classes.tolist() == LABELS and packing.number_of_classes == 2
    assert (packing.source, packing.run_metadata) == ("test", {"seed": 1})


def test_pair_distances_and_correlation_carry_metres(packing):
    distances, class_i, class_j = packing.pair_distances(0)
    native = packing.binding.compute_partial_pair_distances(0)
    assert distances.units == ureg.meter
    np.testing.assert_array_equal(distances.magnitude, native[0])
    np.testing.assert_array_equal(class_i, native[1])
    np.testing.assert_array_equal(class_j, native[2])
    centers, g_ij = packing.pair_correlation(4, maximum_pairs=0)
    assert centers.units == ureg.meter and centers.magnitude.tolist() == [0.0625, 0.1875, 0.3125, 0.4375]
    assert g_ij.shape == (2, 2, 4)


def test_an_unlabelled_packing_has_no_classes_and_no_pair_correlation():
    native = make_result(make_configuration(POSITIONS, RADII), make_domain())
    packing = PackingResult(binding=native, source="test", run_metadata={})
    assert packing.classes.size == 0 and packing.radii.magnitude.tolist() == RADII
    with pytest.raises(RuntimeError, match=r"^class_index_values must be set for partial pair correlation\.$"):
        packing.pair_correlation(4)


def run_python(code):
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                               cwd="/")
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.splitlines()


def test_a_metropolis_run_needs_no_earlier_import_of_the_result_modules():
    lines = run_python(
        """
        import numpy as np
        import pint
        from Korvane.monte_carlo import MetropolisOptions, MetropolisSimulator, PackingConfiguration, PackingDomain

        u = pint.get_application_registry()
        options = MetropolisOptions()
        options.maximum_displacement = 0.1 * u.nm
        options.number_of_sweeps = 2
        start = PackingConfiguration(np.array([[1.0, 1, 1], [5, 5, 5]]) * u.nm, np.ones(2) * u.nm)
        packing = MetropolisSimulator(PackingDomain(10 * u.nm, 10 * u.nm, 10 * u.nm), start, options).run()
        print(type(packing).__module__, packing.source, packing.statistics.sphere_count)
        """
    )
    assert lines == ["Korvane.monte_carlo.results metropolis 2"]


@pytest.mark.parametrize(
    "positions, radii, labels, number_of_classes, expected",
    [
        (POSITIONS, RADII, LABELS, 2, "<PackingResult source='test' spheres=3 classes=2>"),
        (POSITIONS, RADII, None, 1, "<PackingResult source='test' spheres=3 classes=1>"),
        ([], [], None, 1, "<PackingResult source='test' spheres=0 classes=1>"),
    ],
)
def test_repr_is_one_flat_summary(positions, radii, labels, number_of_classes, expected):
    native = make_result(make_configuration(positions, radii, labels), make_domain(), number_of_classes)
    assert repr(PackingResult(binding=native, source="test", run_metadata={})) == expected
