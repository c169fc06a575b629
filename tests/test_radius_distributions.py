"""The five radius distributions: checks, bins, classes and discrete representations."""

import math
import sys

import numpy as np
import pytest

from factories import ureg
from Korvane._native import _testing
from Korvane._native.samplers import (
    ConstantRadiusSampler,
    DiscreteRadiusSampler,
    LogNormalRadiusSampler,
    NormalRadiusSampler,
    UniformRadiusSampler,
)

native = _testing.radius_sampler
m = ureg.meter
nan = math.nan
inf = math.inf

BINS = "Number of bins must be non-negative."
NORMAL_MEAN = "Normal: mean must be non-negative, and positive when sigma is zero."
NORMAL_FINITE = "Normal: mean, sigma, and maximum_radius_clip must be finite."


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: ConstantRadiusSampler(0 * m), "Radius must be positive."),
        (lambda: ConstantRadiusSampler(-1 * m, bins=-1), "Radius must be positive."),
        (lambda: ConstantRadiusSampler(1 * m, bins=-1), BINS),
        (lambda: UniformRadiusSampler(0 * m, 1 * m), "Radii must be positive."),
        (lambda: UniformRadiusSampler(2 * m, -1 * m), "Radii must be positive."),
        (lambda: UniformRadiusSampler(2 * m, 1 * m), "maximum_radius must be >= minimum_radius."),
        (lambda: UniformRadiusSampler(2 * m, 1 * m, bins=-1), "maximum_radius must be >= minimum_radius."),
        (lambda: UniformRadiusSampler(1 * m, 2 * m, bins=-1), BINS),
        (lambda: NormalRadiusSampler(nan * m, 1 * m, 5 * m), NORMAL_FINITE),
        (lambda: NormalRadiusSampler(1 * m, 1 * m, inf * m), NORMAL_FINITE),
        (lambda: NormalRadiusSampler(-1 * m, 1 * m, 0 * m), NORMAL_MEAN),
        (lambda: NormalRadiusSampler(0 * m, 0 * m, 5 * m), NORMAL_MEAN),
        (lambda: NormalRadiusSampler(1 * m, 1 * m, 0 * m), "Normal: maximum_radius_clip must be positive."),
        (lambda: NormalRadiusSampler(1 * m, 1 * m, -2 * m, bins=-1), "Normal: maximum_radius_clip must be positive."),
        (lambda: NormalRadiusSampler(1 * m, 1 * m, 5 * m, bins=-1), BINS),
        (lambda: LogNormalRadiusSampler(1 * m, 2.0, 0 * m), "maximum_radius_clip must be positive."),
        (lambda: LogNormalRadiusSampler(1 * m, 2.0, 1 * m, bins=-1), BINS),
        (lambda: DiscreteRadiusSampler([], []), "radii must not be empty."),
        (lambda: DiscreteRadiusSampler([1 * m, -1 * m], [1, 1]), "radii must be positive."),
        (lambda: DiscreteRadiusSampler([-1 * m, 1 * m], [-1, 1]), "radii must be positive."),
        (lambda: DiscreteRadiusSampler([1 * m, 2 * m], [1, -1]), "weights must be >= 0."),
        (lambda: DiscreteRadiusSampler([1 * m, 2 * m], [0, 0]), "weights must sum to a positive value."),
        # An infinite sum would make every finite weight 0.
        (lambda: DiscreteRadiusSampler([1 * m, 2 * m], [1e308, 1e308]), "weights must sum to a finite value."),
        (lambda: DiscreteRadiusSampler([1 * m, 2 * m], [1, inf]), "weights must sum to a finite value."),
    ],
)
def test_constructor_checks_in_order(make, message):
    with pytest.raises(ValueError) as raised:
        make()
    assert type(raised.value) is ValueError
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "make",
    [
        lambda: UniformRadiusSampler(1 * m, 1 * m),
        lambda: UniformRadiusSampler(nan * m, 1 * m),
        lambda: ConstantRadiusSampler(inf * m),
        lambda: LogNormalRadiusSampler(0 * m, 2.0, nan * m, bins=2),
        lambda: DiscreteRadiusSampler([nan * m, 1 * m], [nan, 1]),
        lambda: NormalRadiusSampler(0 * m, 1 * m, 5 * m),
    ],
)
def test_constructor_accepts_what_the_checks_let_through(make):
    make()


@pytest.mark.parametrize(
    "make, bins, edges, maximum",
    [
        (lambda: ConstantRadiusSampler(2e-9 * m, bins=7), 1, [2e-9, 2e-9], 2e-9),
        (lambda: UniformRadiusSampler(1 * m, 2 * m, bins=4), 4, [1.0, 1.25, 1.5, 1.75, 2.0], 2.0),
        (lambda: UniformRadiusSampler(1 * m, 2 * m), 0, [], 2.0),
        (lambda: NormalRadiusSampler(1 * m, 0.5 * m, 3 * m, bins=3), 3, [0.0, 1.0, 2.0, 3.0], 3.0),
        (lambda: NormalRadiusSampler(1 * m, 0.5 * m, 3 * m), 0, [], 3.0),
        (lambda: LogNormalRadiusSampler(1 * m, 2.0, 3 * m, bins=3), 3, [0.0, 1.0, 2.0, 3.0], 3.0),
        (lambda: DiscreteRadiusSampler([1 * m, 2 * m, 10 * m], [1, 1, 2]), 3, [1.0, 4.0, 7.0, 10.0], 10.0),
        (lambda: DiscreteRadiusSampler([10 * m, 1 * m], [1, 1]), 2, [1.0, 5.5, 10.0], 10.0),
        (lambda: DiscreteRadiusSampler([1 * m, 1 * m], [1, 1]), 2, [1.0, 1.0, 1.0], 1.0),
    ],
)
def test_bins_edges_and_largest_radius(make, bins, edges, maximum):
    sampler = make()
    assert sampler.number_of_bins == bins
    assert native.bin_edges(sampler) == edges
    assert native.maximum_possible_radius(sampler) == maximum


@pytest.mark.parametrize(
    "make, classes",
    [
        (lambda: ConstantRadiusSampler(2 * m, bins=3), {0.1: 0, 2.0: 0, 50.0: 0}),
        (lambda: UniformRadiusSampler(1 * m, 2 * m), {1.5: -1, 0.5: -1}),
        (lambda: UniformRadiusSampler(1 * m, 2 * m, bins=4),
         {1.5: 2, 2.0: 3, 9.0: 3, 0.5: 0, 1.0: 0, 1.25: 1, 1.2499: 0, 1.9999: 3}),
        (lambda: UniformRadiusSampler(1 * m, 1 * m, bins=2), {1.0: 0, 1.5: 1, 0.5: 0}),
        (lambda: NormalRadiusSampler(1 * m, 0.5 * m, 3 * m), {1.0: 0, 9.0: 0}),
        (lambda: NormalRadiusSampler(1 * m, 0.5 * m, 3 * m, bins=3),
         {0.5: 0, 1.0: 1, 2.999: 2, 3.0: 2, 100.0: 2, -1.0: 0, nan: 2}),
        (lambda: LogNormalRadiusSampler(1 * m, 2.0, 3 * m), {1.0: -1}),
        (lambda: LogNormalRadiusSampler(1 * m, 2.0, 3 * m, bins=3), {0.5: 0, 1.0: 1, 3.0: 2, nan: 2}),
        (lambda: DiscreteRadiusSampler([1 * m, 2 * m, 10 * m], [1, 1, 2]), {1.0: 0, 2.0: 0, 4.0: 1, 10.0: 2}),
        (lambda: DiscreteRadiusSampler([1 * m, 1 * m], [1, 1]), {1.0: 1}),
    ],
)
def test_bin_index(make, classes):
    sampler = make()
    assert {radius: native.bin_index(sampler, radius) for radius in classes} == classes


def test_discrete_normalises_weights_and_cumulates():
    sampler = DiscreteRadiusSampler([1 * m, 2 * m, 10 * m], [1, 1, 2])
    assert native.discrete_cumulative(sampler) == [0.25, 0.5, 1.0]
    radii, weights = sampler.to_bins()
    assert radii.magnitude.tolist() == [1.0, 2.0, 10.0]
    assert weights.tolist() == [0.25, 0.25, 0.5]
    # The largest weights whose sum is finite.
    largest = DiscreteRadiusSampler([1 * m, 2 * m], [sys.float_info.max / 2] * 2)
    assert largest.to_bins()[1].tolist() == [0.5, 0.5]


@pytest.mark.parametrize("weights", [[1.0] * 7, [0.7, 0.2, 0.1]])
def test_discrete_cumulative_ends_at_exactly_one(weights):
    sampler = DiscreteRadiusSampler([k * m for k in range(1, len(weights) + 1)], weights)
    total = 0.0
    for weight in weights:  # sequential, as sum() compensates
        total += weight
    running = np.cumsum(np.asarray(weights) / total).tolist()
    assert running[-1] != 1.0  # rounding leaves the plain running sum off 1
    assert native.discrete_cumulative(sampler) == running[:-1] + [1.0]


def test_discrete_to_bins_keeps_the_given_order_unbinned():
    radii, weights = DiscreteRadiusSampler([3 * m, 1 * m, 2 * m], [1, 2, 1]).to_bins()
    assert radii.magnitude.tolist() == [3.0, 1.0, 2.0]
    assert weights.tolist() == [0.25, 0.5, 0.25]


@pytest.mark.parametrize(
    "make, radii, weights",
    [
        (lambda: ConstantRadiusSampler(2e-9 * m, bins=7), [2e-9], [1.0]),
        (lambda: UniformRadiusSampler(1 * m, 2 * m, bins=4), [1.125, 1.375, 1.625, 1.875], [0.25] * 4),
        (lambda: NormalRadiusSampler(1 * m, 0 * m, 5 * m, bins=5), [0.5, 1.5, 2.5, 3.5, 4.5], [0, 1, 0, 0, 0]),
        (lambda: NormalRadiusSampler(6 * m, 0 * m, 5 * m, bins=5), [0.5, 1.5, 2.5, 3.5, 4.5], [0, 0, 0, 0, 1]),
    ],
)
def test_to_bins_exact(make, radii, weights):
    quantity, result = make().to_bins()
    assert quantity.magnitude.tolist() == radii
    assert result.tolist() == weights


def normal_cdf(x, mean, sigma):
    return 0.5 * (1.0 + math.erf((x - mean) / (sigma * math.sqrt(2.0))))


@pytest.mark.parametrize("mean, sigma, clip, bins", [(1.0, 1.0, 2.0, 4), (0.0, 2.0, 3.0, 3), (5.0, 1.5, 6.0, 6)])
def test_normal_to_bins_folds_the_clip_tail_into_the_last_bin(mean, sigma, clip, bins):
    sampler = NormalRadiusSampler(mean * m, sigma * m, clip * m, bins=bins)
    centers, weights = sampler.to_bins()
    edges = [i * clip / bins for i in range(bins + 1)]
    positive = 1.0 - normal_cdf(0.0, mean, sigma)
    expected = [(normal_cdf(b, mean, sigma) - normal_cdf(a, mean, sigma)) / positive for a, b in zip(edges, edges[1:])]
    expected[-1] += (1.0 - normal_cdf(clip, mean, sigma)) / positive
    assert centers.magnitude == pytest.approx([(a + b) / 2 for a, b in zip(edges, edges[1:])], rel=1e-15)
    assert weights == pytest.approx(np.asarray(expected) / sum(expected), rel=1e-12)
    assert sum(expected) == pytest.approx(1.0, rel=1e-12)


@pytest.mark.parametrize("median, gsd, clip, bins", [(1.0, math.e, 2.0, 4), (2.0, 1.3, 3.0, 5)])
def test_log_normal_to_bins_leaves_the_tail_out(median, gsd, clip, bins):
    sampler = LogNormalRadiusSampler(median * m, gsd, clip * m, bins=bins)
    centers, weights = sampler.to_bins()
    mu, sigma = math.log(median), math.log(gsd)
    width = clip / bins
    c = np.asarray([(i + 0.5) * width for i in range(bins)])
    density = np.exp(-((np.log(c) - mu) ** 2) / (2 * sigma**2)) / (c * sigma * math.sqrt(2 * math.pi))
    assert centers.magnitude == pytest.approx(c, rel=1e-15)
    assert weights == pytest.approx(density * width / np.sum(density * width), rel=1e-12)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: UniformRadiusSampler(1 * m, 2 * m), "Uniform::to_bins requires bins > 0."),
        (lambda: NormalRadiusSampler(1 * m, 1 * m, 2 * m), "Normal::to_bins requires bins > 0."),
        (lambda: LogNormalRadiusSampler(1 * m, 2.0, 3 * m), "LogNormal::to_bins requires bins > 0."),
        (lambda: UniformRadiusSampler(1 * m, 1 * m, bins=2), "Distribution produced zero total weight."),
        (lambda: LogNormalRadiusSampler(0 * m, 2.0, 3 * m, bins=2), "Distribution produced zero total weight."),
    ],
)
def test_to_bins_errors(make, message):
    with pytest.raises(RuntimeError) as raised:
        make().to_bins()
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == message


@pytest.mark.parametrize("bins, expected", [(0, 0.0), (4, 0.375)])
def test_log_normal_with_median_zero_samples_zero(bins, expected):
    sampler = LogNormalRadiusSampler(0 * m, 2.0, 3 * m, bins=bins)
    radii, _, _ = native.draw(sampler, 3, 4)
    assert radii == [expected] * 4
