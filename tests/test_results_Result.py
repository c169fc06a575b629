"""The packing result model: constructor checks, partial volumes, class counts,
minimum image and the radial grid."""

import math

import pytest

from factories import make_configuration, make_domain, make_result
import Korvane._native.packing  # noqa: F401  (raw configurations come back as PackingConfiguration)
from Korvane._native import _testing

FOUR_THIRDS_PI = 4.1887902047863905


def raw_result(positions, radii, labels, number_of_classes, volume=1.0, periodic=True):
    configuration = _testing.make_raw_configuration(positions, radii, labels)
    domain = _testing.make_raw_domain(1.0, 1.0, 1.0, volume, periodic)
    return make_result(configuration, domain, number_of_classes)


@pytest.mark.parametrize(
    "positions, radii, labels, classes, error, message",
    [
        ([(0, 0, 0)], [], [], 1, ValueError, "positions and radii must have same length."),
        ([(0, 0, 0), (1, 0, 0)], [0.1], [0, 0], 1, ValueError, "positions and radii must have same length."),
        ([(0, 0, 0), (1, 0, 0)], [0.1, 0.1], [0], 1, ValueError, "classes must have same length as positions."),
        ([(0, 0, 0)], [0.1], [2], 2, RuntimeError, "Invalid class index in class_index_values."),
        ([(0, 0, 0)], [0.1], [-1], 2, RuntimeError, "Invalid class index in class_index_values."),
        ([(0, 0, 0), (1, 0, 0)], [0.1, 0.1], [0, 1], 1, RuntimeError, "Invalid class index in class_index_values."),
        # Without labels every sphere is class 0, which C = 0 does not hold.
        ([(0, 0, 0)], [0.1], [], 0, RuntimeError, "Invalid class index in class_index_values."),
    ],
)
def test_constructor_refuses_inconsistent_configurations(positions, radii, labels, classes, error, message):
    with pytest.raises(error) as excinfo:
        raw_result(positions, radii, labels, classes)
    assert str(excinfo.value) == message


@pytest.mark.parametrize(
    "radii, labels, classes, volume, volumes",
    [
        ([], [], 0, 8.0, []),
        ([], [], 2, 8.0, [0.0, 0.0]),
        ([1.0], [0], 1, 8.0, [FOUR_THIRDS_PI]),
        # Unlabelled spheres all count as class 0; the other classes stay empty.
        ([1.0, 0.5], [], 3, 8.0, [FOUR_THIRDS_PI + ((0.5 * FOUR_THIRDS_PI) * 0.5) * 0.5, 0.0, 0.0]),
        ([0.5, 1.0, 0.25], [1, 0, 1], 2, 2.0,
         [FOUR_THIRDS_PI, ((0.5 * FOUR_THIRDS_PI) * 0.5) * 0.5 + ((0.25 * FOUR_THIRDS_PI) * 0.25) * 0.25]),
    ],
)
def test_partial_volumes_and_fractions(radii, labels, classes, volume, volumes):
    result = raw_result([(0.0, 0.0, 0.0)] * len(radii), radii, labels, classes, volume=volume)
    assert result.partial_volumes == volumes
    assert result.partial_volume_fractions == [v / volume for v in volumes]


def test_single_unit_sphere_in_a_two_metre_cube():
    result = make_result(make_configuration([[1.0, 1.0, 1.0]], [1.0], [0]), make_domain(2.0))
    assert result.partial_volumes == [4.1887902047863905]
    assert result.partial_volume_fractions == [0.5235987755982988]


def test_zero_box_volume_gives_non_finite_fractions_without_error():
    result = raw_result([(0, 0, 0)], [1.0], [0], 2, volume=0.0)
    assert result.partial_volume_fractions[0] == math.inf
    assert math.isnan(result.partial_volume_fractions[1])


def test_result_shares_the_configuration_and_box():
    configuration = make_configuration([[0.0, 0.0, 0.0]], [0.1], [0])
    domain = make_domain(2.0)
    result = make_result(configuration, domain)
    assert result.sphere_configuration is configuration
    assert result.domain is domain


@pytest.mark.parametrize(
    "labels, classes, counts",
    [
        ([0, 1, 1], 3, [1, 2, 0]),
        ([], 2, [0, 0]),
        ([2, 2, 0], 3, [1, 0, 2]),
    ],
)
def test_count_particles_per_class(labels, classes, counts):
    result = raw_result([(0, 0, 0)] * len(labels), [0.1] * len(labels), labels, classes)
    assert _testing.count_particles_per_class(result) == counts


@pytest.mark.parametrize("label", [3, -1])
def test_count_particles_per_class_refuses_labels_outside_the_classes(label):
    configuration = make_configuration([[0, 0, 0], [0.5, 0, 0]], [0.1, 0.1], [0, 1])
    result = make_result(configuration, make_domain(), 3)
    _testing.refill_configuration(configuration, [(0, 0, 0), (0.5, 0, 0)], [0.1, 0.1], [0, label])
    with pytest.raises(RuntimeError, match=r"^Invalid class index in class_index_values\.$"):
        _testing.count_particles_per_class(result)


@pytest.mark.parametrize(
    "periodic, displacement, expected",
    [
        (True, (6.0, -6.0, 4.0), (-4.0, 4.0, 4.0)),
        (True, (5.0, -5.0, 15.0), (-5.0, 5.0, -5.0)),  # halves round away from zero
        (False, (6.0, -6.0, 14.0), (6.0, -6.0, 14.0)),
    ],
)
def test_apply_minimum_image(periodic, displacement, expected):
    result = make_result(make_configuration([[0, 0, 0]], [0.1], [0]), make_domain(10.0, periodic=periodic))
    assert _testing.apply_minimum_image(result, displacement) == expected


def test_radial_grid_of_a_rectangular_box():
    result = make_result(make_configuration([[0, 0, 0]], [0.1], [0]), make_domain(2.0, 4.0, 6.0))
    r_max, bin_width, centers, shells = _testing.get_radial_grid(result, 4)
    assert (r_max, bin_width) == (1.0, 0.25)
    assert centers == [0.125, 0.375, 0.625, 0.875]
    assert shells[0] == 0.06544984694978735
    # pow(k * w, 3) differences times 4 pi / 3, in that order.
    assert shells == [(((k + 1) * 0.25) ** 3.0 - (k * 0.25) ** 3.0) * FOUR_THIRDS_PI for k in range(4)]


def test_radial_grid_without_bins():
    result = make_result(make_configuration([[0, 0, 0]], [0.1], [0]), make_domain(2.0))
    r_max, bin_width, centers, shells = _testing.get_radial_grid(result, 0)
    assert (r_max, bin_width, centers, shells) == (1.0, math.inf, [], [])
