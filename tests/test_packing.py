"""The packing module: box, configuration and RSA settings as shared native objects."""

import math

import numpy as np
import pytest

from factories import make_configuration, make_domain, ureg
from Korvane._native.packing import PackingConfiguration, PackingDomain, RSAOptions


def test_domain_round_trip():
    domain = PackingDomain(2 * ureg.micrometer, 3 * ureg.micrometer, 4 * ureg.micrometer, periodic=False)
    assert domain.box_length_x.to("meter").magnitude == pytest.approx(2e-6)
    assert domain.box_length_z.units == ureg.meter
    assert domain.volume.magnitude == 2e-6 * 3e-6 * 4e-6
    assert domain.volume.units == ureg.meter**3
    assert domain.periodic is False
    assert PackingDomain(1 * ureg.m, 1 * ureg.m, 1 * ureg.m).periodic is True


@pytest.mark.parametrize(
    "lengths, error, message",
    [
        ((1.0, 1.0, 1.0), TypeError, "numbers without units"),
        ((1 * ureg.m, -1 * ureg.m, 1 * ureg.m), ValueError, "box_length_y must be positive."),
        ((1 * ureg.m, 1 * ureg.m, 0 * ureg.m), ValueError, "box_length_z must be positive."),
        ((math.inf * ureg.m, 1 * ureg.m, 1 * ureg.m), ValueError, "box_length_x must be finite."),
        ((1 * ureg.s, 1 * ureg.m, 1 * ureg.m), Exception, "Cannot convert from .second."),
        # Volumes a double cannot hold: infinite, zero, subnormal.
        ((1e300 * ureg.m,) * 3, ValueError, r"^box volume must be a finite, positive, normal double; .* is inf m\^3.$"),
        ((1e-150 * ureg.m,) * 3, ValueError, r"^box volume must be a finite, positive, normal double; .* is 0 m\^3.$"),
        ((1e-300 * ureg.m, 1e-10 * ureg.m, 1 * ureg.m), ValueError, r"is 1e-310 m\^3.$"),
        # Arrays and complex values where one real length is expected.
        ((np.array([1.0, 2.0]) * ureg.nm, 1 * ureg.nm, 1 * ureg.nm), TypeError, "^box_length_x must be a scalar length, not an array.$"),
        ((1 * ureg.nm, np.array([1.0]) * ureg.nm, 1 * ureg.nm), TypeError, "^box_length_y must be a scalar length, not an array.$"),
        ((1 * ureg.nm, 1 * ureg.nm, (1 + 2j) * ureg.nm), TypeError, "^box_length_z must be a real length, not a complex one.$"),
        ((np.complex128(1) * ureg.nm, 1 * ureg.nm, 1 * ureg.nm), TypeError, "^box_length_x must be a real length"),
    ],
)
def test_domain_refuses_bad_lengths(lengths, error, message):
    with pytest.raises(error, match=message):
        PackingDomain(*lengths)


def test_domain_takes_the_extreme_boxes_a_double_holds():
    assert PackingDomain(1e100 * ureg.m, 1e100 * ureg.m, 1e100 * ureg.m).volume.magnitude == 1e300
    assert PackingDomain(np.array(2.0) * ureg.nm, 1 * ureg.nm, 1 * ureg.nm).box_length_x.magnitude == 2e-9


def test_configuration_round_trip_returns_fresh_copies():
    positions = np.arange(6.0).reshape(2, 3)
    configuration = make_configuration(positions, [0.5, 0.25], np.array([0, 3], dtype=np.int64))
    assert len(configuration) == 2 and configuration.number_of_spheres == 2
    np.testing.assert_array_equal(configuration.positions.to("meter").magnitude, positions)
    np.testing.assert_array_equal(configuration.radii.magnitude, [0.5, 0.25])
    labels = configuration.class_indices
    assert labels.dtype == np.int32 and labels.tolist() == [0, 3]
    labels[0] = 9
    configuration.positions.magnitude[0, 0] = 9.0
    assert configuration.class_indices.tolist() == [0, 3]
    assert configuration.positions.magnitude[0, 0] == 0.0
    with pytest.raises(AttributeError):
        configuration.positions = positions * ureg.m


def test_configuration_keeps_the_ends_of_the_int32_range():
    labels = np.array([2**31 - 1, 0], np.uint64), np.array([-(2**31), 2**31 - 1], np.int64)
    for given in labels:
        configuration = make_configuration(np.zeros((2, 3)), [1.0, 1.0], given)
        assert configuration.class_indices.tolist() == given.astype(np.int64).tolist()


def test_configuration_units_and_empty():
    configuration = PackingConfiguration(np.ones((1, 3)) * ureg.nanometer, np.ones(1) * ureg.nanometer)
    assert configuration.positions.magnitude[0, 0] == pytest.approx(1e-9)
    assert configuration.class_indices.size == 0
    empty = make_configuration(np.zeros((0, 3)), [])
    assert len(empty) == 0 and empty.positions.magnitude.shape == (0, 3)


@pytest.mark.parametrize(
    "positions, radii, labels, error, message",
    [
        (np.zeros((2, 3)), np.ones(2) * ureg.m, None, TypeError, "positions must be a pint.Quantity"),
        (np.zeros((2, 2)) * ureg.m, np.ones(2) * ureg.m, None, ValueError, r"positions must have shape \(N, 3\)."),
        (np.zeros((2, 3)) * ureg.m, np.ones(3) * ureg.m, None, ValueError, "same number of spheres"),
        (np.zeros((2, 3)) * ureg.m, np.ones((2, 1)) * ureg.m, None, ValueError, r"radii must have shape \(N,\)."),
        (np.zeros((2, 3)) * ureg.m, np.array([1.0, -1.0]) * ureg.m, None, ValueError, "radii must be positive."),
        (np.full((2, 3), np.nan) * ureg.m, np.ones(2) * ureg.m, None, ValueError, "positions must be finite."),
        (np.zeros((2, 3)) * ureg.m, np.ones(2) * ureg.m, [0.5, 1.0], TypeError, "class_indices must be an array of integers."),
        (np.zeros((2, 3)) * ureg.m, np.ones(2) * ureg.m, [0], ValueError, r"class_indices must have shape \(N,\)."),
        (np.zeros((2, 3)) * ureg.m, np.ones(2) * ureg.m, [0, 2**31], ValueError, "32-bit"),
        (np.zeros((2, 3)) * ureg.m, np.ones(2) * ureg.m, np.array([0, 2**64 - 1], np.uint64), ValueError, "^class_indices must fit in 32-bit"),
        (np.zeros((2, 3)) * ureg.m, np.ones(2) * ureg.m, np.array([2**40, 0]), ValueError, "^class_indices must fit in 32-bit"),
        (np.zeros((2, 3)) * ureg.m, np.ones(2) * ureg.m, np.array([0, -(2**31) - 1]), ValueError, "^class_indices must fit in 32-bit"),
        (np.array([[0, 0, 1j], [0, 0, 0]]) * ureg.m, np.ones(2) * ureg.m, None, TypeError, "^positions must be real lengths, not complex ones.$"),
        (np.zeros((2, 3)) * ureg.m, np.ones(2, complex) * ureg.m, None, TypeError, "^radii must be real lengths, not complex ones.$"),
    ],
)
def test_configuration_refuses_bad_input(positions, radii, labels, error, message):
    with pytest.raises(error, match=message):
        PackingConfiguration(positions, radii, labels)


def test_options_defaults_and_round_trip():
    options = RSAOptions()
    assert (options.random_seed, options.maximum_iterations, options.target_sphere_count) == (0, 1000000, 0)
    assert options.maximum_consecutive_rejections == 10000
    assert options.target_packing_fraction == 0.0 and options.fixed_radius_retry is False
    assert options.minimum_gap.magnitude == 0.0 and options.grid_cell_size.units == ureg.meter
    options = RSAOptions(random_seed=2**64 - 1, minimum_gap=2 * ureg.nanometer, fixed_radius_retry=True)
    options.wall_clearance = 3 * ureg.nanometer
    options.target_packing_fraction = 0.3
    assert options.random_seed == 2**64 - 1
    assert options.minimum_gap.magnitude == pytest.approx(2e-9)
    assert options.wall_clearance.magnitude == pytest.approx(3e-9)
    assert options.target_packing_fraction == 0.3 and options.fixed_radius_retry is True


@pytest.mark.parametrize(
    "name, value, error, message",
    [
        ("minimum_gap", 1.0, TypeError, "numbers without units"),
        ("wall_clearance", -1 * ureg.m, ValueError, "wall_clearance must be non-negative."),
        ("grid_cell_size", math.nan * ureg.m, ValueError, "grid_cell_size must be finite."),
        ("target_packing_fraction", math.inf, ValueError, "target_packing_fraction must be finite."),
        ("random_seed", -1, TypeError, "incompatible"),
        ("minimum_gap", np.array([1.0, 2.0]) * ureg.nm, TypeError, "^minimum_gap must be a scalar length, not an array.$"),
    ],
)
def test_options_refuse_bad_values(name, value, error, message):
    options = RSAOptions()
    with pytest.raises(error, match=message):
        setattr(options, name, value)
    with pytest.raises(error, match=message):
        RSAOptions(**{name: value})


@pytest.mark.parametrize(
    "name, value_type",
    [
        ("random_seed", "int"),
        ("maximum_iterations", "int"),
        ("target_sphere_count", "int"),
        ("maximum_consecutive_rejections", "int"),
        ("fixed_radius_retry", "bool"),
        ("target_packing_fraction", "float"),
        ("minimum_gap", "object"),
        ("wall_clearance", "object"),
        ("grid_cell_size", "object"),
    ],
)
def test_settings_have_method_signatures(name, value_type):
    prefix = "(self: Korvane._native.packing.RSAOptions"
    prop = getattr(RSAOptions, name)
    assert prop.fget.__doc__.startswith(f"{prefix}) -> {value_type}")
    assert prop.fset.__doc__.startswith(prefix + ", arg0: ")
    if value_type != "object":
        with pytest.raises(TypeError) as raised:
            setattr(RSAOptions(), name, "x")
        assert f"1. {prefix}, arg0: " in str(raised.value)


def test_factories_build_shared_objects():
    domain = make_domain(2.0, periodic=False)
    assert domain.volume.magnitude == 8.0
    assert "walls" in repr(domain)
