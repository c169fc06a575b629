"""The binning operations every radius sampler shares."""

import math

import pytest

from factories import ureg
from Korvane._native import _testing
from Korvane._native import samplers

native = _testing.radius_sampler

VALIDATE = (
    "RadiusSampler: binning enabled (bins > 0) but bin_edges_ is empty. "
    "Derived sampler must initialize bin_edges_ in its constructor."
)
ZERO_WEIGHT = "Distribution produced zero total weight."
nan = math.nan
inf = math.inf


def same_double(a, b):
    return math.copysign(1.0, a) == math.copysign(1.0, b) and (a == b or (math.isnan(a) and math.isnan(b)))


@pytest.mark.parametrize("radius", [1.5, -0.0, 0.0, -3.0, inf, nan, 5e-324])
def test_apply_binning_disabled_returns_the_radius_bit_for_bit(radius):
    assert same_double(native.apply_binning(0, [], radius), radius)


@pytest.mark.parametrize(
    "radius, expected",
    [(0.0, 0.5), (0.5, 0.5), (1.0, 1.5), (1.999, 1.5), (2.0, 1.5), (7.0, 1.5), (inf, 1.5), (nan, 1.5)],
)
def test_apply_binning_snaps_to_the_midpoint_of_the_bin(radius, expected):
    assert native.apply_binning(2, [0.0, 1.0, 2.0], radius) == expected


def test_validate_bin_edges():
    with pytest.raises(RuntimeError) as raised:
        native.validate_bin_edges(2, [])
    assert str(raised.value) == VALIDATE
    with pytest.raises(RuntimeError, match="binning enabled"):
        native.apply_binning(2, [], 1.0)
    native.validate_bin_edges(0, [])
    native.validate_bin_edges(3, [1.0])  # only emptiness is checked, not the count


@pytest.mark.parametrize(
    "weights, expected",
    [
        ([-1.0, nan, inf, 2.0], [0.0, 0.0, 0.0, 1.0]),
        ([1.0, -inf, 3.0], [0.25, 0.0, 0.75]),
        ([-0.0, 1.0], [-0.0, 1.0]),
        ([1e308, 1e308], [0.0, 0.0]),  # the sum overflows: all zeros, no error
    ],
)
def test_normalize_weights(weights, expected):
    result = native.normalize_weights(weights)
    assert len(result) == len(expected)
    assert all(same_double(a, b) for a, b in zip(result, expected))


@pytest.mark.parametrize("weights", [[], [0.0, 0.0], [-1.0, nan], [-0.0]])
def test_normalize_weights_without_mass(weights):
    with pytest.raises(RuntimeError) as raised:
        native.normalize_weights(weights)
    assert str(raised.value) == ZERO_WEIGHT


@pytest.mark.parametrize(
    "edges, centers, widths",
    [
        ([1.0, 2.0, 4.0], [1.5, 3.0], [1.0, 2.0]),
        ([2.0, 1.0], [1.5], [-1.0]),  # the order is not verified
    ],
)
def test_edges_to_centers_and_widths_linear(edges, centers, widths):
    assert native.edges_to_centers_and_widths_linear(edges) == (centers, widths)


@pytest.mark.parametrize("edges", [[], [1.0]])
def test_edges_to_centers_and_widths_needs_two_edges(edges):
    with pytest.raises(RuntimeError) as raised:
        native.edges_to_centers_and_widths_linear(edges)
    assert str(raised.value) == "bin_edges must contain at least two points."


def linear_edges(lo, hi, n):
    step = (hi - lo) / n
    return [i * step + lo for i in range(n + 1)]


@pytest.mark.parametrize(
    "make, lo, hi, n",
    [
        (lambda: samplers.NormalRadiusSampler(0.5 * ureg.meter, 0.1 * ureg.meter, 1.0 * ureg.meter, bins=3),
         0.0, 1.0, 3),
        (lambda: samplers.UniformRadiusSampler(0.1 * ureg.meter, 0.7 * ureg.meter, bins=3), 0.1, 0.7, 3),
        (lambda: samplers.LogNormalRadiusSampler(1.0 * ureg.meter, 2.0, 0.3 * ureg.meter, bins=7), 0.0, 0.3, 7),
    ],
)
def test_linear_edges_multiply_then_add(make, lo, hi, n):
    assert native.bin_edges(make()) == linear_edges(lo, hi, n)


def test_the_last_linear_edge_is_not_forced_to_the_upper_end():
    edges = native.bin_edges(samplers.UniformRadiusSampler(0.2 * ureg.meter, 0.9 * ureg.meter, bins=3))
    assert edges[-1] != 0.9
    assert edges[-1] == pytest.approx(0.9, rel=1e-15)


def binned_samplers():
    return {
        "constant": samplers.ConstantRadiusSampler(2 * ureg.meter),
        "uniform": samplers.UniformRadiusSampler(1 * ureg.meter, 2 * ureg.meter, bins=5),
        "normal": samplers.NormalRadiusSampler(1 * ureg.meter, 0.5 * ureg.meter, 3 * ureg.meter, bins=5),
        "log_normal": samplers.LogNormalRadiusSampler(1 * ureg.meter, 1.5, 3 * ureg.meter, bins=5),
        "discrete": samplers.DiscreteRadiusSampler([1 * ureg.meter, 2 * ureg.meter], [1, 1]),
    }


# After set_number_of_bins(3): the edges are gone; which operations still work.
@pytest.mark.parametrize(
    "name, samples, to_bins_works, classes",
    [
        ("constant", False, True, {0.5: 0, 1.9: 0}),
        ("uniform", False, False, {1.5: 1, 1.99: 2, 0.5: 0}),
        ("normal", False, False, {0.5: 0, 2.9: 0}),
        ("log_normal", False, False, {0.5: 0, 2.9: 0}),
        ("discrete", True, True, {1.0: 0, 2.0: 0}),
    ],
)
def test_set_number_of_bins_empties_the_edges(name, samples, to_bins_works, classes):
    sampler = binned_samplers()[name]
    sampler.set_number_of_bins(3)
    assert sampler.number_of_bins == 3
    assert native.bin_edges(sampler) == []
    assert {radius: native.bin_index(sampler, radius) for radius in classes} == classes
    if samples:
        radii, _, _ = native.draw(sampler, 7, 3)
        assert set(radii) <= {1.0, 2.0}
    else:
        with pytest.raises(RuntimeError) as raised:
            native.draw(sampler, 7, 1)
        assert str(raised.value) == VALIDATE
    if to_bins_works:
        sampler.to_bins()
    else:
        with pytest.raises(RuntimeError) as raised:
            sampler.to_bins()
        assert str(raised.value) == VALIDATE


@pytest.mark.parametrize(
    "name, disabled_class, to_bins_message",
    [
        ("uniform", -1, "Uniform::to_bins requires bins > 0."),
        ("normal", 0, "Normal::to_bins requires bins > 0."),
        ("log_normal", -1, "LogNormal::to_bins requires bins > 0."),
        ("discrete", -1, None),
        ("constant", 0, None),
    ],
)
def test_set_number_of_bins_zero_disables_binning(name, disabled_class, to_bins_message):
    sampler = binned_samplers()[name]
    sampler.set_number_of_bins(0)
    assert native.bin_index(sampler, 1.3) == disabled_class
    radii, _, _ = native.draw(sampler, 11, 20)
    if name in ("uniform", "normal", "log_normal"):
        assert len(set(radii)) == 20  # unbinned draws
    if to_bins_message is None:
        sampler.to_bins()
    else:
        with pytest.raises(RuntimeError) as raised:
            sampler.to_bins()
        assert str(raised.value) == to_bins_message
