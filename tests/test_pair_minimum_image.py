"""The division-free minimum image and the library-free round: bit for bit equal
to d - L * std::round(d / L) and to std::round, on edge cases and many random
values; and the RSA overlap test's squared distance equal to the box's."""

import math
import struct

import numpy as np
import pytest

import Korvane._native.packing  # noqa: F401  (registers the box type the raw domains are)
from Korvane._native import _testing


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def neighbours(x, steps=3):
    """x and the doubles up to `steps` ulps on either side, as bit patterns (x finite)."""
    out = [float(x)]
    up = down = float(x)
    for _ in range(steps):
        with np.errstate(over="ignore"):
            up, down = float(np.nextafter(up, np.inf)), float(np.nextafter(down, -np.inf))
        out += [up, down]
    return [bits(v) for v in out]


EDGE_VALUES = [
    0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
    2.0**52, 2.0**52 - 0.5, 2.0**52 - 1.5, 2.0**52 + 1, 2.0**53, 2.0**53 + 2, 2.0**63, 1e300, -1e300,
    5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308,
    float("inf"), float("-inf"),
]  # fmt: skip
NAN_PATTERNS = [
    0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000000123, 0xFFFC00000000BEEF,  # quiet
    0x7FF0000000000001, 0xFFF4000000000000, 0x7FF00000DEADBEEF,  # signalling
]  # fmt: skip


def edge_patterns():
    patterns = list(NAN_PATTERNS)
    for x in EDGE_VALUES:
        patterns += neighbours(x) if np.isfinite(x) else [bits(x)]
    # Every half-integer and integer up to 20, both signs, with their neighbours.
    for k in range(-40, 41):
        patterns += neighbours(k / 2)
    return patterns


def random_patterns(count, seed):
    """Random bit patterns (every exponent, NaNs now and then) and random doubles of modest size."""
    rng = np.random.default_rng(seed)
    raw = rng.integers(0, 2**64, count, dtype=np.uint64, endpoint=False).tolist()
    modest = (rng.standard_normal(count) * 10.0 ** rng.integers(-3, 17, count)).tolist()
    halves = (rng.integers(-(2**40), 2**40, count) + 0.5).tolist()
    return raw + [bits(v) for v in modest + halves]


@pytest.mark.parametrize("patterns", [edge_patterns(), random_patterns(50_000, 1)], ids=["edges", "random"])
def test_round_half_away_from_zero_is_std_round_to_the_bit(patterns):
    assert _testing.round_half_away_from_zero_bits(patterns) == _testing.std_round_bits(patterns)


def displacement_patterns(length, seed):
    """Displacements around every place where the image changes (the half and one and a
    half lengths, both signs, a few ulps either way), zeros, non-finite ones, and random
    ones inside and well outside the near range."""
    rng = np.random.default_rng(seed)
    patterns = list(NAN_PATTERNS) + [bits(v) for v in (0.0, -0.0, float("inf"), float("-inf"))]
    if np.isfinite(length) and length != 0.0:
        for h in (0.5, 1.5, 2.5, 1.0, 2.0):
            for sign in (1.0, -1.0):
                patterns += neighbours(sign * h * length, steps=4)
                patterns += neighbours(sign * np.nextafter(h, 0) * length, steps=2)
        scale = abs(length)
        patterns += [bits(v) for v in (rng.random(2000) * 2 - 1) * scale]
        patterns += [bits(v) for v in (rng.random(2000) * 2 - 1) * (1.5 * scale)]
        patterns += [bits(v) for v in (rng.random(500) * 2 - 1) * (1e6 * scale)]
    patterns += [bits(v) for v in rng.standard_normal(500)]
    return patterns


LENGTHS = [
    1.0, 2.0, 0.5, 3.0, 10.0, 0.1, 1.2, 0.9, 7.3e-9, 1e-300, 1e300, 2.0**-1000, 2.0**1000,
    5e-324, 0.0, -0.0, -1.0, float("inf"), float("nan"),
]  # fmt: skip


def axis_images(length):
    """PeriodicAxis's image and the box's minimum image, each beside the plain formula."""
    axis, box, plain = _testing.minimum_image_bits(length, displacement_patterns(length, seed=bits(length) % 2**32))
    return [(box, plain), (axis, plain)]


SHIFTS = [0.0, -0.0, 0.25, -0.25, 0.5, -0.5, 0.75, 1.0, -1.0, 1.5, -1.5, 2.5, 0.4999999999999999, 1e-320,
          math.inf, -math.inf, math.nan]  # fmt: skip


def overlap_distances(length):
    """The RSA overlap test's squared centre distance beside the box's own, with the
    length along x and 1 along y and z, for displacements of multiples of it; any
    NaN matches any NaN."""
    domain = _testing.make_raw_domain(length, 1.0, 1.0, 1.0, True)
    pairs = []
    for shift in SHIFTS:
        d = shift * length if math.isfinite(length) and length != 0.0 and math.isfinite(shift) else shift
        for a, b in [((d, 0.2, -0.3), (0.0, 0.0, 0.0)), ((0.7, d, 0.0), (0.1, -d, 0.4))]:
            pairs.append([bits(v) if v == v else "NaN" for v in _testing.overlap_distances_squared(domain, a, b)])
    fast, box = zip(*pairs)
    return [(fast, box)]


@pytest.mark.parametrize("image", [axis_images, overlap_distances], ids=["periodic axis", "overlap test"])
@pytest.mark.parametrize("length", LENGTHS + np.random.default_rng(4).lognormal(0.0, 3.0, 12).tolist())
def test_division_free_image_is_the_plain_formula_to_the_bit(image, length):
    for fast, plain in image(length):
        assert fast == plain
