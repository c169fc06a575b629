"""The pair loop against a direct evaluation with the same floating-point steps
(d / L, round half away from zero, d - L * that, sqrt((dx*dx + dy*dy) + dz*dz),
trunc(d / bin_width)): histograms to the count and distances to the bit, on many
random cases, lattices whose distances fall on bin edges and r_max, and
positions far outside the box."""

import numpy as np
import pytest

import Korvane._native.packing  # noqa: F401  (raw configurations come back as PackingConfiguration)
from factories import make_result
from Korvane._native import _testing


def round_half_away(q):
    a = np.abs(q)
    t = np.trunc(a)
    # a - trunc(a) is exact, so halves are seen as halves.
    return np.copysign(t + np.where(a - t >= 0.5, 1.0, 0.0), q)


def direct_distances(positions, box, periodic, pairs):
    i, j = pairs
    with np.errstate(invalid="ignore"):  # infinite coordinates give NaN
        d = positions[j] - positions[i]
        if periodic:
            d = d - box * round_half_away(d / box)
        return np.sqrt((d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2])


def direct_histogram(positions, labels, classes, box, periodic, n_bins, pairs):
    r = direct_distances(positions, box, periodic, pairs)
    r_max = min(box[2], min(box[1], box[0])) * 0.5
    width = r_max / n_bins
    with np.errstate(invalid="ignore"):
        inside = r < r_max
    bins = np.trunc(r[inside] / width)
    kept = bins < n_bins
    i, j = pairs[0][inside][kept], pairs[1][inside][kept]
    bins = bins[kept].astype(np.int64)
    histogram = np.zeros((classes, classes, n_bins), dtype=np.int64)
    np.add.at(histogram, (labels[i], labels[j], bins), 1)
    np.add.at(histogram, (labels[j], labels[i], bins), 1)
    return histogram


def case(seed):
    """A random box (cube or not), class count, sphere count, boundary and spread of positions,
    now and then with non-finite coordinates."""
    rng = np.random.default_rng(seed)
    box = rng.uniform(0.3, 3.0, 3) if seed % 3 else np.full(3, rng.uniform(0.3, 3.0))
    n = int(rng.integers(2, 400))
    classes = int(rng.integers(1, 5))
    periodic = bool(seed % 2 == 0)
    spread = [(0.0, 1.0), (-0.2, 1.2), (-3.0, 4.0)][seed % 5 % 3]  # inside, near, far outside the box
    positions = rng.uniform(*spread, (n, 3)) * box
    if seed % 10 == 9:
        positions[::13, seed % 3] = [np.nan, np.inf, -np.inf][seed % 4 % 3]  # examined, never binned
    labels = rng.integers(0, classes, n).astype(np.int32)
    n_bins = int(rng.integers(1, 60))
    return positions, labels, classes, box, periodic, n_bins


def lattice_case(box, spacing, periodic, classes, n_bins, nudge, seed):
    """Centres on a lattice of the bin width's multiples, so that many distances fall
    exactly on bin edges and on r_max; `nudge` moves some by one ulp either way."""
    rng = np.random.default_rng(seed)
    box = np.asarray(box, dtype=float)
    axes = [np.arange(0.0, length, spacing) for length in box]
    positions = np.stack(np.meshgrid(*axes, indexing="ij"), axis=-1).reshape(-1, 3)
    if nudge:
        chosen = rng.random(positions.shape) < 0.3
        direction = np.where(rng.random(positions.shape) < 0.5, np.inf, -np.inf)
        positions = np.where(chosen, np.nextafter(positions, direction), positions)
    labels = rng.integers(0, classes, len(positions)).astype(np.int32)
    return positions, labels, classes, box, periodic, n_bins


def native_result(positions, labels, classes, box, periodic):
    configuration = _testing.make_raw_configuration([tuple(p) for p in positions], [0.01] * len(positions),
                                                    labels.tolist())
    return make_result(configuration, _testing.make_raw_domain(*box, box.prod(), periodic), classes)


def check_histograms(positions, labels, classes, box, periodic, n_bins, seed):
    result = native_result(positions, labels, classes, box, periodic)
    n = len(positions)
    everything = np.triu_indices(n, 1)
    histogram, examined = _testing.build_partial_histogram_ordered(result, n_bins, 0, 0)
    assert examined == len(everything[0])
    assert (np.array(histogram) == direct_histogram(positions, labels, classes, box, periodic, n_bins,
                                                    everything)).all()
    # A capped sample of the same pairs.
    maximum_pairs = max(1, len(everything[0]) // 3)
    if maximum_pairs < len(everything[0]):
        sample = np.array(_testing.sample_pair_indices(len(everything[0]), maximum_pairs, seed), dtype=np.int64)
        capped, examined = _testing.build_partial_histogram_ordered(result, n_bins, maximum_pairs, seed)
        assert examined == maximum_pairs
        pairs = (everything[0][sample], everything[1][sample])
        assert (np.array(capped) == direct_histogram(positions, labels, classes, box, periodic, n_bins,
                                                     pairs)).all()
    return np.array(histogram)


@pytest.mark.parametrize("seed", range(60))
def test_histogram_counts_equal_a_direct_evaluation(seed):
    check_histograms(*case(seed), seed)


@pytest.mark.parametrize(
    "box, spacing, periodic, classes, n_bins, nudge",
    [
        ((2.0, 2.0, 2.0), 0.25, True, 1, 4, False),  # distances on every edge and at r_max = 1
        ((2.0, 2.0, 2.0), 0.25, True, 2, 4, True),
        ((2.0, 2.0, 2.0), 0.25, False, 3, 8, True),
        ((1.2, 1.5, 0.9), 0.15, True, 2, 3, False),  # bin width 0.15 is not a binary fraction
        ((1.2, 1.5, 0.9), 0.15, True, 2, 6, True),
        ((1.2, 1.5, 0.9), 0.15, False, 1, 12, True),
        ((0.7, 0.7, 0.7), 0.0875, True, 1, 8, True),  # halves of the box: images right at -L/2 and L/2
    ],
)
def test_histograms_on_bin_edges_and_r_max(box, spacing, periodic, classes, n_bins, nudge):
    histogram = check_histograms(*lattice_case(box, spacing, periodic, classes, n_bins, nudge, seed=3), 3)
    assert histogram.sum() > 0


@pytest.mark.parametrize("seed", range(0, 60, 7))
def test_pair_distances_equal_a_direct_evaluation_to_the_bit(seed):
    positions, labels, classes, box, periodic, _ = case(seed)
    positions[::17] = np.nan  # NaN distances are kept
    result = native_result(positions, labels, classes, box, periodic)
    everything = np.triu_indices(len(positions), 1)
    distances, classes_i, classes_j = result.compute_partial_pair_distances(0)
    r = direct_distances(positions, box, periodic, everything)
    r_max = min(box[2], min(box[1], box[0])) * 0.5
    kept = ~(r >= r_max)
    assert np.asarray(distances).tobytes() == r[kept].tobytes()
    assert (np.asarray(classes_i) == labels[everything[0][kept]]).all()
    assert (np.asarray(classes_j) == labels[everything[1][kept]]).all()
