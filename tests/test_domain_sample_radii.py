import bisect

import numpy as np
import pytest

from factories import Mt19937_64, make_percus_yevick_domain, ureg

def mt19937_64(seed):
    """The reference engine's outputs as an iterator."""
    engine = Mt19937_64(seed)
    while True:
        yield engine()


def reference_sample(radii, fractions, count, seed):
    """Renormalised cumulative weights, last set to 1, searched by lower bound for each uniform draw."""
    total = 0.0
    for weight in fractions:
        total += weight
    cumulative, running = [], 0.0
    for weight in fractions:
        running += weight / total
        cumulative.append(running)
    cumulative[-1] = 1.0
    engine = mt19937_64(seed)
    samples = []
    for _ in range(count):
        u = min(float(next(engine)) * 2.0**-64, 0.9999999999999999)
        samples.append(radii[bisect.bisect_left(cumulative, u)])
    return samples


def test_reference_engine_matches_the_standard_check_value():
    engine = mt19937_64(5489)
    for _ in range(9999):
        next(engine)
    assert next(engine) == 9981545732273789042


@pytest.mark.parametrize(
    "radii, fractions, seed",
    [
        ([1e-8, 2e-8, 3e-8], [0.2, 0.5, 0.3], 7),
        ([1.0, 2.0], [0.5, 0.5], 12345),
        ([3e-8, 1e-8, 2e-8, 5e-8], [1, 0, 3, 2], 2**64 - 1),
    ],
)
def test_draws_follow_the_cumulative_number_fractions(radii, fractions, seed):
    d = make_percus_yevick_domain(radii=radii, fractions=fractions)
    expected = reference_sample(radii, d.number_fractions.tolist(), 2000, seed)
    sample = d.sample_radii(2000, seed=seed)
    assert sample.units == ureg.meter
    assert sample.magnitude.dtype == np.float64
    assert sample.magnitude.tolist() == expected


def test_same_seed_same_radii_and_shorter_samples_are_prefixes():
    d = make_percus_yevick_domain()
    first = d.sample_radii(5, seed=7).magnitude
    assert d.sample_radii(5, seed=7).magnitude.tolist() == first.tolist()
    assert d.sample_radii(50, seed=7).magnitude[:5].tolist() == first.tolist()


@pytest.mark.parametrize("seed, same_as", [(7.9, 7), ("7", 7), (True, 1), (np.int64(3), 3), (np.uint64(2**63), 2**63)])
def test_seed_goes_through_int(seed, same_as):
    d = make_percus_yevick_domain()
    assert d.sample_radii(20, seed=seed).magnitude.tolist() == d.sample_radii(20, seed=same_as).magnitude.tolist()


@pytest.mark.parametrize(
    "arguments, keywords, error",
    [
        ((5,), {"seed": -1}, OverflowError),
        ((5,), {"seed": 2**64}, OverflowError),
        ((5,), {"seed": "seven"}, ValueError),
        ((5,), {"seed": [7]}, TypeError),
        ((2.0,), {"seed": 7}, TypeError),
        ((2**63,), {"seed": 7}, TypeError),
    ],
)
def test_bad_seeds_and_counts(arguments, keywords, error):
    with pytest.raises(error):
        make_percus_yevick_domain().sample_radii(*arguments, **keywords)


@pytest.mark.parametrize("count", [0, -5])
@pytest.mark.parametrize("seed", [None, 7])
def test_count_must_be_positive(count, seed):
    with pytest.raises(ValueError, match=r"^number_of_samples must be > 0\.$"):
        make_percus_yevick_domain().sample_radii(count, seed=seed)


def test_one_class_gives_its_radius_for_every_seed():
    d = make_percus_yevick_domain(radii=[2.5e-8])
    for seed in [None, 0, 7, 2**64 - 1]:
        assert d.sample_radii(10, seed=seed).magnitude.tolist() == [2.5e-8] * 10


def test_zero_fraction_class_is_never_drawn():
    d = make_percus_yevick_domain(radii=[1e-8, 2e-8], fractions=[0, 1])
    assert set(d.sample_radii(5000, seed=11).magnitude.tolist()) == {2e-8}


def test_without_seed_radii_come_from_the_classes():
    radii = [1e-8, 2e-8, 3e-8]
    sample = make_percus_yevick_domain(radii=radii).sample_radii(100).magnitude
    assert set(sample.tolist()) <= set(radii)
