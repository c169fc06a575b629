"""Pair selection (all pairs, or a seeded uniform sample), the sampling scale
and the pair distances of a packing result."""

import numpy as np
import pytest

import Korvane._native.packing  # noqa: F401  (raw configurations come back as PackingConfiguration)
from factories import make_configuration, make_domain, make_result, random_configuration
from Korvane._native import _testing

MASK64 = 2**64 - 1


def floyd_sample(pairs, maximum_pairs, seed):
    """Floyd's sampling with libstdc++'s 64-bit uniform integer draw, from raw engine outputs."""
    outputs = iter(_testing.mt19937_64_outputs(seed, 4 * maximum_pairs + 64))

    def draw(upper):
        r = upper + 1
        product = next(outputs) * r
        if product & MASK64 < r:
            threshold = (2**64 - r) % r
            while product & MASK64 < threshold:
                product = next(outputs) * r
        return product >> 64

    chosen = set()
    for j in range(pairs - maximum_pairs, pairs):
        t = draw(j)
        chosen.add(j if t in chosen else t)
    return sorted(chosen)


def all_pairs(n):
    return [(i, j) for i in range(n - 1) for j in range(i + 1, n)]


@pytest.mark.parametrize("n", [2, 3, 4, 7, 10])
def test_pair_index_decoding_round_trips(n):
    assert [tuple(p) for p in _testing.decode_pair_indices(list(range(n * (n - 1) // 2)), n)] == all_pairs(n)


@pytest.mark.parametrize("n", [5, 100, 10**6])
def test_pair_index_decoding_landmarks(n):
    p = n * (n - 1) // 2
    landmarks = {0: (0, 1), n - 2: (0, n - 1), n - 1: (1, 2), p - 1: (n - 2, n - 1)}
    decoded = _testing.decode_pair_indices(sorted(landmarks), n)
    assert {k: tuple(pair) for k, pair in zip(sorted(landmarks), decoded)} == landmarks


@pytest.mark.parametrize(
    "n, maximum_pairs",
    [(0, 0), (1, 0), (1, 5), (2, 0), (2, 1), (2, 7), (5, 0), (100, 4950), (100, 10**9)],
)
def test_uncapped_selection_visits_every_pair_in_order(n, maximum_pairs):
    assert [tuple(p) for p in _testing.visited_pairs(n, maximum_pairs, 123)] == all_pairs(n)


@pytest.mark.parametrize("n", [2, 257, 258, 600])
def test_uncapped_runs_stay_in_one_row_and_fit_a_block(n):
    # Each run's distances fill one buffer of pair_run_length doubles.
    runs = _testing.visited_pair_runs(n)
    assert all(0 < count <= _testing.pair_run_length for _, _, count in runs)
    assert [(i, first + t) for i, first, count in runs for t in range(count)] == all_pairs(n)


@pytest.mark.parametrize(
    "pairs, maximum_pairs, seed",
    [
        (4950, 4949, 0),
        (4950, 10, 0),
        (4950, 1000, 7),
        (10**12, 500, 2**64 - 1),
        (2**63 + 12345, 60, 3),  # ranges just above 2^63: about half the engine outputs are rejected
    ],
)
def test_capped_sample_is_floyds_with_the_libstdcpp_draw(pairs, maximum_pairs, seed):
    sample = _testing.sample_pair_indices(pairs, maximum_pairs, seed)
    assert sample == floyd_sample(pairs, maximum_pairs, seed)
    assert len(set(sample)) == maximum_pairs and sample == sorted(sample)
    assert 0 <= sample[0] and sample[-1] < pairs


def test_capped_selection_visits_distinct_pairs_in_increasing_order():
    visited = [tuple(p) for p in _testing.visited_pairs(100, 4949, 0)]
    assert len(visited) == 4949 == len(set(visited))
    assert visited == sorted(visited)
    triangle = all_pairs(100)
    assert visited == [triangle[k] for k in _testing.sample_pair_indices(4950, 4949, 0)]


def test_seeds_fix_the_sample():
    assert _testing.visited_pairs(100, 50, 0) == _testing.visited_pairs(100, 50, 0)
    assert _testing.visited_pairs(100, 50, 0) != _testing.visited_pairs(100, 50, 1)


@pytest.mark.parametrize(
    "n, examined, scale",
    [(100, 4950, 1.0), (100, 495, 10.0), (100, 0, 1.0), (1, 0, 1.0), (0, 0, 1.0), (100, 5000, 1.0), (100, 7, 4950 / 7)],
)
def test_pair_sampling_scale(n, examined, scale):
    result = make_result(make_configuration([[0, 0, 0]], [0.1], [0]), make_domain())
    assert _testing.compute_pair_sampling_scale(result, n, examined) == scale


def test_pair_distances_in_periodic_and_walled_boxes():
    configuration = make_configuration([[0.5, 1, 1], [9.5, 1, 1]], [0.1, 0.1], [0, 1])
    distances, class_i, class_j = make_result(configuration, make_domain(10.0), 2).compute_partial_pair_distances(0)
    assert distances.tolist() == [1.0] and class_i.tolist() == [0] and class_j.tolist() == [1]
    # With walls the pair is 9 m apart, beyond r_max = 5 m.
    walled = make_result(configuration, make_domain(10.0, periodic=False), 2).compute_partial_pair_distances(0)
    assert [a.tolist() for a in walled] == [[], [], []]


def test_pair_at_exactly_r_max_is_dropped():
    configuration = make_configuration([[0, 0, 0], [1.0, 0, 0], [0.25, 0, 0]], [0.1] * 3, [0, 0, 0])
    distances, _, _ = make_result(configuration, make_domain(2.0)).compute_partial_pair_distances(0)
    assert distances.tolist() == [0.25, 0.75]


def numpy_pair_distances(positions, box, periodic=True):
    """Minimum-image centre distances of all pairs (i < j) in pair order."""
    i, j = np.triu_indices(len(positions), 1)
    d = positions[j] - positions[i]
    if periodic:
        # |d / L| < 1 here, so rounding half away from zero is a comparison with 0.5.
        d = d - box * np.where(np.abs(d / box) >= 0.5, np.sign(d / box), 0.0)
    return i, j, np.sqrt((d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2])


@pytest.mark.parametrize("periodic", [True, False])
def test_pair_distances_match_numpy_in_pair_order(periodic):
    n, box = 60, np.array([1.0, 1.3, 0.8])
    configuration = random_configuration(n, box=tuple(box), classes=3, seed=4)
    result = make_result(configuration, make_domain(*box, periodic=periodic), 3)
    labels = configuration.class_indices
    i, j, r = numpy_pair_distances(configuration.positions.magnitude, box, periodic)
    keep = r < 0.4
    distances, class_i, class_j = result.compute_partial_pair_distances(0)
    assert distances.tolist() == r[keep].tolist()
    assert class_i.tolist() == labels[i][keep].tolist()
    assert class_j.tolist() == labels[j][keep].tolist()


def test_capped_pair_distances_are_those_of_the_sampled_pairs():
    n, box = 40, np.array([1.0, 1.0, 1.0])
    configuration = random_configuration(n, classes=2, seed=1)
    result = make_result(configuration, make_domain(), 2)
    first = result.compute_partial_pair_distances(100, 9)
    assert [a.tolist() for a in first] == [a.tolist() for a in result.compute_partial_pair_distances(100, 9)]
    assert first[0].tolist() != result.compute_partial_pair_distances(100, 10)[0].tolist()
    _, _, r = numpy_pair_distances(configuration.positions.magnitude, box)
    sampled = r[_testing.sample_pair_indices(n * (n - 1) // 2, 100, 9)]
    assert first[0].tolist() == sampled[sampled < 0.5].tolist()


@pytest.mark.parametrize(
    "positions, labels",
    [([], []), ([(0, 0, 0)], []), ([(0, 0, 0)], [5])],
)
def test_fewer_than_two_spheres_give_empty_distances(positions, labels):
    configuration = make_configuration(np.reshape(positions, (-1, 3)), [0.1] * len(positions))
    result = make_result(configuration, make_domain(), 1)
    _testing.refill_configuration(configuration, positions, [0.1] * len(positions), labels)
    distances, class_i, class_j = result.compute_partial_pair_distances(0)
    assert (distances.dtype, class_i.dtype, class_j.dtype) == (np.float64, np.uint64, np.uint64)
    assert len(distances) == len(class_i) == len(class_j) == 0


@pytest.mark.parametrize(
    "labels, message",
    [
        ([], "compute_partial_pair_distances requires sphere_configuration->class_index_values to be set."),
        ([0], "class_index_values and center_positions must have the same length."),
        ([0, 0, 0], "class_index_values and center_positions must have the same length."),
    ],
)
def test_pair_distances_need_one_label_per_sphere(labels, message):
    positions = [(0, 0, 0), (0.1, 0, 0)]
    configuration = make_configuration(positions, [0.1, 0.1], [0, 0])
    result = make_result(configuration, make_domain(), 1)
    _testing.refill_configuration(configuration, positions, [0.1, 0.1], labels)
    before = (repr(result), result.partial_volumes, result.radii.tolist(), result.classes.tolist())
    for maximum_pairs in (0, 1):
        with pytest.raises(RuntimeError) as excinfo:
            result.compute_partial_pair_distances(maximum_pairs)
        assert str(excinfo.value) == message
    assert (repr(result), result.partial_volumes, result.radii.tolist(), result.classes.tolist()) == before


def test_labels_are_copied_unchecked_and_widened_with_their_sign():
    positions = [(0, 0, 0), (0.1, 0, 0)]
    configuration = make_configuration(positions, [0.1, 0.1], [0, 0])
    result = make_result(configuration, make_domain(), 1)
    _testing.refill_configuration(configuration, positions, [0.1, 0.1], [-1, 7])
    _, class_i, class_j = result.compute_partial_pair_distances(0)
    assert class_i.tolist() == [2**64 - 1] and class_j.tolist() == [7]
