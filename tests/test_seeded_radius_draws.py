"""Seeded draws through the test module's own std::mt19937_64, from samplers made by `samplers`.

The test module receives each sampler as std::shared_ptr<RadiusSampler> and calls its
virtual operations; the draws must equal a plain-Python computation from the same
engine outputs, and consume exactly as many of them.
"""

import bisect
import math

import pytest

from factories import Mt19937_64, ureg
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


def test_reference_engine_is_the_standard_mt19937_64():
    engine = Mt19937_64()
    for _ in range(9999):
        engine()
    assert engine() == 9981545732273789042


def binned(edges, radius):
    """Midpoint of the radius's bin; the last bin takes everything at or above its lower edge."""
    if not edges:
        return radius
    n = len(edges) - 1
    j = bisect.bisect_right(edges, radius) - 1 if radius == radius else n
    j = j if 0 <= j < n else n - 1
    return (edges[j] + edges[j + 1]) * 0.5


class PolarNormal:
    """libstdc++'s polar method: two uniforms per attempt, the second value kept in reserve."""

    def __init__(self, engine):
        self.engine = engine
        self.reserve = None

    def __call__(self):
        if self.reserve is not None:
            z, self.reserve = self.reserve, None
            return z
        while True:
            a = 2.0 * self.engine.uniform() - 1.0
            b = 2.0 * self.engine.uniform() - 1.0
            s = a * a + b * b
            if not (s > 1.0 or s == 0.0):
                break
        f = math.sqrt(-2 * math.log(s) / s)
        self.reserve = a * f
        return b * f


REDRAWS_FROM_RESERVE = [0]


def reference_normal(engine, mean, sigma, clip, edges):
    if sigma == 0.0:
        x = mean
    else:
        normal = PolarNormal(engine)  # fresh per call
        x = normal() * sigma + mean
        while x <= 0.0:
            REDRAWS_FROM_RESERVE[0] += normal.reserve is not None
            x = normal() * sigma + mean
    return binned(edges, clip if clip < x else x)


def reference_log_normal(engine, mu, sigma, clip, edges):
    y = math.exp(sigma * PolarNormal(engine)() + mu)
    return binned(edges, clip if clip < y else y)


def reference_uniform(engine, lo, hi, edges):
    return binned(edges, (hi - lo) * engine.uniform() + lo)


def reference_discrete(engine, radii, cumulative):
    return radii[min(bisect.bisect_left(cumulative, engine.uniform()), len(radii) - 1)]


def reference_draws(draw_one, seed, count):
    engine = Mt19937_64(seed)
    radii = [draw_one(engine) for _ in range(count)]
    return radii, engine.outputs


CASES = {
    "uniform": (lambda: UniformRadiusSampler(1e-9 * m, 3e-9 * m),
                lambda e: reference_uniform(e, 1e-9, 3e-9, [])),
    "uniform binned": (lambda: UniformRadiusSampler(1.0 * m, 2.0 * m, bins=4),
                       lambda e: reference_uniform(e, 1.0, 2.0, [1.0, 1.25, 1.5, 1.75, 2.0])),
    "discrete": (lambda: DiscreteRadiusSampler([1.0 * m, 2.0 * m, 10.0 * m], [1, 1, 2]),
                 lambda e: reference_discrete(e, [1.0, 2.0, 10.0], [0.25, 0.5, 1.0])),
    "discrete unsorted": (lambda: DiscreteRadiusSampler([5.0 * m, 1.0 * m, 3.0 * m], [2, 1, 1]),
                          lambda e: reference_discrete(e, [5.0, 1.0, 3.0], [0.5, 0.75, 1.0])),
    "constant": (lambda: ConstantRadiusSampler(2e-9 * m, bins=7), lambda e: 2e-9),
    "normal": (lambda: NormalRadiusSampler(1e-8 * m, 2e-9 * m, 1.2e-8 * m),
               lambda e: reference_normal(e, 1e-8, 2e-9, 1.2e-8, [])),
    "normal mean zero": (lambda: NormalRadiusSampler(0.0 * m, 1.0 * m, 1.5 * m),
                         lambda e: reference_normal(e, 0.0, 1.0, 1.5, [])),
    "normal binned": (lambda: NormalRadiusSampler(1.0 * m, 0.5 * m, 2.0 * m, bins=4),
                      lambda e: reference_normal(e, 1.0, 0.5, 2.0, [0.0, 0.5, 1.0, 1.5, 2.0])),
    "normal sigma zero": (lambda: NormalRadiusSampler(1.0 * m, 0.0 * m, 5.0 * m),
                          lambda e: reference_normal(e, 1.0, 0.0, 5.0, [])),
    "normal sigma zero clipped": (lambda: NormalRadiusSampler(6.0 * m, 0.0 * m, 5.0 * m),
                                  lambda e: reference_normal(e, 6.0, 0.0, 5.0, [])),
    # median 100 nm and geometric deviation e: mu = ln(the median in metres), sigma = 1
    "log-normal": (lambda: LogNormalRadiusSampler(100 * ureg.nanometer, math.e, 5e-7 * m),
                   lambda e: reference_log_normal(
                       e, math.log((100 * ureg.nanometer).to(m).magnitude), 1.0, 5e-7, [])),
    "log-normal binned": (lambda: LogNormalRadiusSampler(1.0 * m, 1.5, 2.0 * m, bins=3),
                          lambda e: reference_log_normal(e, 0.0, math.log(1.5), 2.0, [i * (2.0 / 3) for i in range(4)])),
}


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("seed", [0, 12345, 2**64 - 1])
def test_draws_equal_the_reference_stream(name, seed):
    make, draw_one = CASES[name]
    sampler = make()
    radii, classes, consumed = native.draw(sampler, seed, 200)
    expected, expected_consumed = reference_draws(draw_one, seed, 200)
    assert radii == expected
    assert consumed == expected_consumed
    assert classes == [native.bin_index(sampler, r) for r in radii]


@pytest.mark.parametrize(
    "name, outputs_per_draw",
    [("uniform", 1), ("discrete", 1), ("constant", 0), ("normal sigma zero", 0)],
)
def test_outputs_consumed_per_draw(name, outputs_per_draw):
    _, _, consumed = native.draw(CASES[name][0](), 99, 50)
    assert consumed == 50 * outputs_per_draw


def test_normal_redraws_start_with_the_reserved_value():
    REDRAWS_FROM_RESERVE[0] = 0
    expected, _ = reference_draws(CASES["normal mean zero"][1], 12345, 200)
    assert REDRAWS_FROM_RESERVE[0] > 0  # the stream exercises the case
    radii, _, _ = native.draw(CASES["normal mean zero"][0](), 12345, 200)
    assert radii == expected
    assert min(radii) > 0.0


def test_normal_never_returns_a_non_positive_radius():
    radii, _, _ = native.draw(NormalRadiusSampler(0.0 * m, 1.0 * m, 10.0 * m), 5, 20000)
    assert min(radii) > 0.0


@pytest.mark.parametrize(
    "make, classes",
    [
        (lambda: UniformRadiusSampler(1.0 * m, 2.0 * m), {-1}),
        (lambda: NormalRadiusSampler(1.0 * m, 0.5 * m, 2.0 * m), {0}),
        (lambda: LogNormalRadiusSampler(1.0 * m, 1.5, 2.0 * m), {-1}),
        (lambda: DiscreteRadiusSampler([1.0 * m, 2.0 * m], [1, 1]), {0, 1}),
        (lambda: ConstantRadiusSampler(1.0 * m), {0}),
    ],
)
def test_classes_of_drawn_radii(make, classes):
    _, drawn_classes, _ = native.draw(make(), 8, 500)
    assert set(drawn_classes) == classes


def test_a_sampler_shared_with_native_code_sees_set_number_of_bins():
    sampler = UniformRadiusSampler(1.0 * m, 2.0 * m, bins=4)
    sampler.set_number_of_bins(0)
    radii, classes, _ = native.draw(sampler, 1, 10)
    expected, _ = reference_draws(lambda e: reference_uniform(e, 1.0, 2.0, []), 1, 10)
    assert radii == expected
    assert set(classes) == {-1}


def test_draw_refuses_a_missing_sampler():
    with pytest.raises(ValueError, match="sampler must be valid."):
        native.draw(None, 1, 1)


# Literal values, so that a change of the standard library's algorithms shows here
# even if it were mirrored in the reference above.
@pytest.mark.parametrize(
    "make, radii, consumed",
    [
        (lambda: UniformRadiusSampler(1.0 * m, 2.0 * m), [1.755155532954539, 1.6390313938546974, 1.7521452007480267], 3),
        (lambda: NormalRadiusSampler(0.0 * m, 1.0 * m, 10.0 * m),
         [0.7049882664208599, 0.39797739618378897, 1.1185550524574792], 8),
        (lambda: LogNormalRadiusSampler(1.0 * m, 2.0, 100.0 * m),
         [1.6301314067339951, 0.6717075701399865, 0.26670460776502125], 8),
    ],
)
def test_pinned_draws(make, radii, consumed):
    assert native.draw(make(), 42, 3)[::2] == (radii, consumed)
