"""Partial pair-correlation functions: validation, ordered histogram, expected
counts with the finite-particle normalisation, sampling scale and g."""

import math

import numpy as np
import pytest

import Korvane._native.packing  # noqa: F401  (raw configurations come back as PackingConfiguration)
from factories import make_configuration, make_domain, make_result, random_configuration
from Korvane._native import _testing


def reference_g(positions, labels, classes, box, periodic, volume, n_bins, pairs=None):
    """g_ij(r_k) = H_ij[k] * (P / examined) / (N_i (N_j - delta_ij) / V * dV_k), 0 where the denominator is not positive."""
    n = len(positions)
    i, j = np.triu_indices(n, 1)
    total = len(i)
    if pairs is not None:
        i, j = i[pairs], j[pairs]
    d = positions[j] - positions[i]
    if periodic:
        d = d - box * np.where(np.abs(d / box) >= 0.5, np.sign(d / box), 0.0)
    r = np.sqrt((d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2])
    r_max = box.min() * 0.5
    width = r_max / n_bins
    inside = r < r_max
    bins = np.floor(r[inside] / width).astype(int)
    ok = bins < n_bins
    ci, cj, bins = labels[i][inside][ok], labels[j][inside][ok], bins[ok]
    histogram = np.zeros((classes, classes, n_bins))
    np.add.at(histogram, (ci, cj, bins), 1)
    np.add.at(histogram, (cj, ci, bins), 1)
    counts = np.bincount(labels, minlength=classes).astype(float)
    k = np.arange(n_bins)
    shells = 4 * np.pi / 3 * ((k + 1) ** 3 - k**3) * width**3
    denominator = counts[:, None, None] * (counts[None, :, None] - np.eye(classes)[:, :, None]) / volume * shells
    scale = total / len(i)
    with np.errstate(divide="ignore", invalid="ignore"):
        g = np.where(denominator > 0, histogram * scale / denominator, 0.0)
    return (k + 0.5) * width, g


@pytest.mark.parametrize("periodic", [True, False])
def test_g_matches_an_independent_numpy_evaluation(periodic):
    box = np.array([1.0, 1.2, 0.9])
    configuration = random_configuration(300, box=tuple(box), classes=3, seed=11)
    result = make_result(configuration, make_domain(*box, periodic=periodic), 3)
    centers, g = result.compute_partial_pair_correlation_function(25, 0)
    expected_centers, expected_g = reference_g(
        configuration.positions.magnitude, configuration.class_indices, 3, box, periodic, box.prod(), 25
    )
    assert g.shape == (3, 3, 25) and centers.shape == (25,)
    np.testing.assert_allclose(centers, expected_centers, rtol=1e-12)
    np.testing.assert_allclose(g, expected_g, rtol=1e-12, atol=0)
    assert np.count_nonzero(g) > 100


def test_capped_g_is_the_scaled_g_of_the_sampled_pairs():
    box = np.array([1.0, 1.0, 1.0])
    configuration = random_configuration(200, classes=2, seed=5)
    result = make_result(configuration, make_domain(), 2)
    pairs = 200 * 199 // 2
    _, first = result.compute_partial_pair_correlation_function(10, 5000, 3)
    _, again = result.compute_partial_pair_correlation_function(10, 5000, 3)
    _, other = result.compute_partial_pair_correlation_function(10, 5000, 4)
    assert first.tobytes() == again.tobytes()
    assert first.tobytes() != other.tobytes()
    sample = np.array(_testing.sample_pair_indices(pairs, 5000, 3))
    _, expected = reference_g(
        configuration.positions.magnitude, configuration.class_indices, 2, box, True, 1.0, 10, pairs=sample
    )
    np.testing.assert_allclose(first, expected, rtol=1e-12, atol=0)


def test_two_spheres_in_a_periodic_two_metre_cube():
    result = make_result(make_configuration([[0.1, 0.2, 0.3], [0.4, 0.2, 0.3]], [0.01, 0.01], [0, 0]), make_domain(2.0))
    histogram, examined = _testing.build_partial_histogram_ordered(result, 2, 0, 0)
    assert histogram == [[[2, 0]]] and examined == 1
    _, expected = _testing.get_uncorrelated_Cij(result, 2)
    _, _, _, shells = _testing.get_radial_grid(result, 2)
    assert expected == [[[shell * ((1 / 8) * 2) for shell in shells]]]
    centers, g = result.compute_partial_pair_correlation_function(2)
    assert centers.tolist() == [0.25, 0.75]
    assert g.tolist() == [[[15.278874536821954, 0.0]]]
    assert g[0, 0, 0] == 2 / (0.5235987755982988 * 0.25)


def test_histogram_counts_both_orders_of_every_pair():
    configuration = random_configuration(80, classes=3, seed=2)
    histogram, examined = _testing.build_partial_histogram_ordered(make_result(configuration, make_domain(), 3), 8, 0, 0)
    h = np.array(histogram)
    assert examined == 80 * 79 // 2
    assert (h == h.transpose(1, 0, 2)).all()
    assert (np.diagonal(h, axis1=0, axis2=1) % 2 == 0).all()


def test_pairs_at_or_beyond_r_max_are_examined_but_not_counted():
    # 1 m apart in a 2 m periodic cube: exactly r_max; the third pair is 0.5 m.
    configuration = make_configuration([[0, 0, 0], [1.0, 0, 0], [0.5, 0, 0]], [0.01] * 3, [0, 0, 0])
    histogram, examined = _testing.build_partial_histogram_ordered(make_result(configuration, make_domain(2.0)), 4, 0, 0)
    assert examined == 3
    assert histogram == [[[0, 0, 4, 0]]]


def test_a_cap_scales_counts_by_all_pairs_over_examined():
    configuration = random_configuration(50, classes=1, seed=8)
    result = make_result(configuration, make_domain(), 1)
    histogram, examined = _testing.build_partial_histogram_ordered(result, 5, 100, 6)
    _, expected = _testing.get_uncorrelated_Cij(result, 5)
    _, g = result.compute_partial_pair_correlation_function(5, 100, 6)
    assert examined == 100
    scale = (50 * 49 // 2) / 100
    assert g.tolist() == [[[(h * scale) / e for h, e in zip(histogram[0][0], expected[0][0])]]]


def test_expected_counts_and_g_to_the_bit():
    # Uneven counts and a volume apart from the edges, so that every rounding
    # of shell * ((n_j / V) * N_i) and of (H * scale) / E shows.
    labels = [0, 1, 1, 0, 1, 1, 0, 1]
    rng = np.random.default_rng(9)
    positions = rng.random((len(labels), 3)) * [1.0, 1.3, 0.9]
    configuration = _testing.make_raw_configuration([tuple(p) for p in positions], [0.01] * len(labels), labels)
    result = make_result(configuration, _testing.make_raw_domain(1.0, 1.3, 0.9, 0.7, True), 3)
    n_bins = 6
    width = min(0.9, min(1.3, 1.0)) * 0.5 / n_bins
    shells = [(((k + 1) * width) ** 3.0 - (k * width) ** 3.0) * 4.1887902047863905 for k in range(n_bins)]
    counts = [3, 5, 0]
    reference = [
        [
            [shell * (((counts[j] - (i == j)) / 0.7) * counts[i]) if counts[i] and counts[j] else 0.0 for shell in shells]
            for j in range(3)
        ]
        for i in range(3)
    ]
    centers, expected = _testing.get_uncorrelated_Cij(result, n_bins)
    assert expected == reference
    assert centers == [(0.5 + k) * width for k in range(n_bins)]
    histogram, _ = _testing.build_partial_histogram_ordered(result, n_bins, 0, 0)
    _, g = result.compute_partial_pair_correlation_function(n_bins, 0)
    assert g.tolist() == [
        [[(h * 1.0) / e if e > 0 else 0.0 for h, e in zip(hs, es)] for hs, es in zip(hrow, erow)]
        for hrow, erow in zip(histogram, reference)
    ]
    assert np.count_nonzero(g) > 5


@pytest.mark.parametrize(
    "labels, classes, zero_cells",
    [
        ([0, 1], 2, [(0, 0), (1, 1)]),  # one sphere per class: N_c - 1 = 0
        ([0, 1, 0, 1, 1, 0], 3, [(0, 2), (1, 2), (2, 0), (2, 1), (2, 2)]),  # no sphere of class 2
    ],
)
def test_cells_without_partners_are_zero(labels, classes, zero_cells):
    rng = np.random.default_rng(3)
    positions = rng.random((len(labels), 3)) * 0.4
    result = make_result(make_configuration(positions, [0.01] * len(labels), labels), make_domain(), classes)
    _, expected = _testing.get_uncorrelated_Cij(result, 4)
    _, g = result.compute_partial_pair_correlation_function(4, 0)
    for i, j in zero_cells:
        assert expected[i][j] == [0.0] * 4
        assert g[i, j].tolist() == [0.0] * 4
    assert (g[0, 1] == g[1, 0]).all() and g[0, 1].any()


def test_nan_volume_passes_validation_and_gives_zero_g():
    configuration = make_configuration([[0, 0, 0], [0.1, 0, 0]], [0.01, 0.01], [0, 0])
    result = make_result(configuration, _testing.make_raw_domain(1.0, 1.0, 1.0, math.nan, True))
    _, g = result.compute_partial_pair_correlation_function(3, 0)
    assert g.tolist() == [[[0.0, 0.0, 0.0]]]


def refilled_result(positions, labels, classes=2, volume=1.0):
    """A valid result whose shared configuration is then refilled, as a simulator sharing it may do."""
    configuration = _testing.make_raw_configuration([], [], [])
    result = make_result(configuration, _testing.make_raw_domain(1.0, 1.0, 1.0, volume, True), classes)
    _testing.refill_configuration(configuration, positions, [0.01] * len(positions), labels)
    return result


TWO = [(0, 0, 0), (0.1, 0, 0)]
FOUR = [(0, 0, 0), (0.1, 0, 0), (0.2, 0, 0), (0.3, 0, 0)]


@pytest.mark.parametrize(
    "positions, labels, classes, volume, n_bins, message",
    [
        ([], [], 2, 1.0, 4, "Need at least two particles to compute partial pair correlation."),
        ([(0, 0, 0)], [0], 2, 1.0, 0, "Need at least two particles to compute partial pair correlation."),
        (TWO, [0, 0], 2, 1.0, 0, "number_of_distance_bins must be > 0."),
        (TWO, [], 2, 1.0, 4, "class_index_values must be set for partial pair correlation."),
        (FOUR, [0, 0, 1], 2, 1.0, 4, "class_index_values {3} and center_positions {4} must have the same length."),
        (TWO, [0, 0, 0], 2, 1.0, 4, "class_index_values {3} and center_positions {2} must have the same length."),
        (TWO, [0, 0], 0, 1.0, 4, "number_of_classes must be > 0."),
        (TWO, [0, 0], 2, 0.0, 4, "domain->volume must be > 0."),
        (TWO, [0, 0], 2, -8.0, 4, "domain->volume must be > 0."),
        (TWO, [0, 2], 2, 1.0, 4, "Invalid class index in class_index_values."),
        (TWO, [-1, 0], 2, 1.0, 4, "Invalid class index in class_index_values."),
    ],
)
def test_validation_messages_in_order(positions, labels, classes, volume, n_bins, message):
    result = refilled_result(positions, labels, classes, volume)
    before = (repr(result), result.partial_volumes, result.radii.tolist(), result.classes.tolist())
    for maximum_pairs in (0, 1):
        with pytest.raises(RuntimeError) as excinfo:
            result.compute_partial_pair_correlation_function(n_bins, maximum_pairs)
        assert str(excinfo.value) == message
    assert (repr(result), result.partial_volumes, result.radii.tolist(), result.classes.tolist()) == before


def test_oversized_bin_count_is_a_value_error():
    result = make_result(make_configuration(TWO, [0.01, 0.01], [0, 0]), make_domain())
    with pytest.raises(ValueError, match="^vector::_M_default_append$"):
        result.compute_partial_pair_correlation_function(2**62)
