"""Box operations: wrapping, minimum image and uniform position draws."""

import math

import pytest

from factories import make_domain
from Korvane._native import _testing

LARGEST_BELOW_ONE = 0.9999999999999999


def test_mt19937_64_stream_is_libstdcpp_standard():
    # The 10000th output of a default-seeded engine is fixed by the C++ standard;
    # the first outputs for seed 42 pin the seeding on this toolchain.
    assert _testing.mt19937_64_outputs(5489, 10000)[-1] == 9981545732273789042
    assert _testing.mt19937_64_outputs(42, 3) == [13930160852258120406, 11788048577503494824, 13874630024467741450]


@pytest.mark.parametrize(
    "output, expected",
    [
        (0, 0.0),
        (1, 2.0**-64),
        (2**63, 0.5),
        (2**64 - 1, LARGEST_BELOW_ONE),  # rounds to 2^64 as a double
        (2**64 - 2**10, LARGEST_BELOW_ONE),
        (2**64 - 2**11, 1.0 - 2.0**-53),
    ],
)
def test_uniform_unit_rule(output, expected):
    assert _testing.uniform_unit_from_output(output) == expected


def reference_positions(outputs, lower, uppers):
    positions = []
    for k in range(0, len(outputs), 3):
        coordinate = []
        for w, upper in zip(outputs[k : k + 3], uppers):
            u = float(w) * 2.0**-64
            if u >= 1.0:
                u = LARGEST_BELOW_ONE
            coordinate.append((upper - lower) * u + lower)
        positions.append(tuple(coordinate))
    return positions


@pytest.mark.parametrize(
    "periodic, margin, lower",
    [(False, 0.1, 0.1), (False, -1.0, 0.0), (False, math.nan, 0.0), (True, 5.0, 0.0)],
)
def test_sample_uniform_position_matches_reference(periodic, margin, lower):
    lengths = (1.0, 2.0, 3.0)
    domain = make_domain(*lengths, periodic=periodic)
    positions, next_output = _testing.sample_uniform_positions(domain, 7, margin, 4)
    outputs = _testing.mt19937_64_outputs(7, 13)
    uppers = lengths if periodic else tuple(length - lower for length in lengths)
    assert positions == reference_positions(outputs[:12], lower, uppers)
    # Exactly three engine outputs per position.
    assert next_output == outputs[12]


def test_margin_too_large_leaves_engine_untouched():
    domain = make_domain(1.0, periodic=False)
    with pytest.raises(ValueError, match=r"^Margin is too large for the domain size\.$"):
        _testing.sample_uniform_positions(domain, 3, 0.5, 1)
    assert _testing.next_output_after_refused_sample(domain, 3, 0.5) == _testing.mt19937_64_outputs(3, 1)[0]
    positions, _ = _testing.sample_uniform_positions(domain, 3, 0.4999, 200)
    assert all(0.4999 <= c < 0.5001 for p in positions for c in p)


def test_margin_checked_on_each_axis():
    domain = make_domain(4.0, 4.0, 1.0, periodic=False)
    with pytest.raises(ValueError, match="Margin is too large"):
        _testing.sample_uniform_positions(domain, 3, 0.6, 1)
    # z is refused after x and y pass, still before any draw.
    assert _testing.next_output_after_refused_sample(domain, 3, 0.6) == _testing.mt19937_64_outputs(3, 1)[0]


@pytest.mark.parametrize(
    "point, expected",
    [((-0.25, 2.5, 0.5), (0.75, 0.5, 0.5)), ((1.0, -1.0, 3.25), (0.0, 0.0, 0.25))],
)
def test_wrap_periodic(point, expected):
    assert _testing.wrap_position_if_periodic(make_domain(1.0), point) == expected


def test_wrap_hair_below_zero_can_reach_the_edge():
    assert _testing.wrap_position_if_periodic(make_domain(1.0), (-1e-17, 0.0, 0.0))[0] == 1.0


def test_wrap_walls_and_zero_length():
    assert _testing.wrap_position_if_periodic(make_domain(1.0, periodic=False), (-0.25, 2.5, 7.0)) == (-0.25, 2.5, 7.0)
    zero = _testing.make_raw_domain(0.0, 1.0, 1.0, 0.0, True)
    assert math.isnan(_testing.wrap_position_if_periodic(zero, (0.5, 0.5, 0.5))[0])


@pytest.mark.parametrize(
    "d, expected",
    [(0.5, -0.5), (-0.5, 0.5), (0.7, -0.3), (0.2, 0.2), (1.5, -0.5)],
)
def test_minimum_image(d, expected):
    assert _testing.minimum_image_displacement(make_domain(1.0), d, 1.0) == pytest.approx(expected, abs=1e-15)
    assert _testing.minimum_image_displacement(make_domain(1.0, periodic=False), d, 1.0) == d
