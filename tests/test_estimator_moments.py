import math

import pytest

from Korvane._native import _testing as native


def test_mean_and_sample_deviation_of_three_realisations():
    centers = [0.5, 1.5]
    realisations = [(centers, [[[x, 0.0]]]) for x in (1.0, 2.0, 4.0)]
    got_centers, mean, std, species, bins = native.pair_correlation_moments(realisations, 3)
    assert got_centers == centers and (species, bins) == (1, 2)
    assert mean[0][0][0] == pytest.approx(7 / 3, rel=1e-15)
    assert std[0][0][0] == pytest.approx(math.sqrt(7 / 3), rel=1e-15)
    assert mean[0][0][1] == 0.0 and std[0][0][1] == 0.0


def test_welford_steps_reproduce_bit_for_bit():
    values = [0.3, 1.7, 2.9, 0.1, 5.5]
    mean, m2 = values[0], 0.0
    for k, x in enumerate(values[1:], start=2):
        delta = x - mean
        mean = (1.0 / k) * delta + mean
        m2 = (x - mean) * delta + m2
    _, got_mean, got_std, _, _ = native.pair_correlation_moments([([1.0], [[[x]]]) for x in values], len(values))
    assert got_mean[0][0][0] == mean
    assert got_std[0][0][0] == math.sqrt(m2 * (1.0 / (len(values) - 1)))


def test_one_sample_keeps_g_and_zero_deviation():
    g = [[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]]
    _, mean, std, species, bins = native.pair_correlation_moments([([0.1, 0.2], g)], 1)
    assert mean == g and (species, bins) == (2, 2)
    assert std == [[[0.0, 0.0], [0.0, 0.0]], [[0.0, 0.0], [0.0, 0.0]]]


GOOD = ([0.1, 0.2], [[[1.0, 1.0], [1.0, 1.0]], [[1.0, 1.0], [1.0, 1.0]]])


@pytest.mark.parametrize(
    "realisations, message",
    [
        ([([], [[[1.0]]])], "compute_partial_pair_correlation_function returned empty centers"),
        ([([0.1], [])], "compute_partial_pair_correlation_function returned empty g_matrix"),
        ([([0.1], [[[1.0], [1.0]], [[1.0]]])], "g_matrix is not K x K along the first two dimensions"),
        ([([0.1, 0.2], [[[1.0, 1.0]]]), ([0.1, 0.2], [[[1.0]]])], "g_matrix bin dimension changed across samples"),
        ([([0.1, 0.2], [[[1.0]]])], "g_matrix bin dimension does not match centers size"),
        ([GOOD, ([0.1], GOOD[1])], "centers size changed across samples"),
        ([GOOD, (GOOD[0], [[[1.0, 1.0]]])], "g_matrix K dimension changed across samples"),
        ([GOOD, (GOOD[0], [[[1.0, 1.0]], [[1.0, 1.0], [1.0, 1.0]]])], "g_matrix second dimension changed across samples"),
        ([GOOD, (GOOD[0], [[[1.0, 1.0], [1.0]], [[1.0, 1.0], [1.0, 1.0]]])], "g_matrix bin dimension changed across samples"),
    ],
)
def test_shape_checks(realisations, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        native.pair_correlation_moments(realisations, len(realisations))


def test_make_zero_tensor_like_keeps_ragged_shape():
    assert native.make_zero_tensor_like([[[1.0, 2.0], []], [[3.0]]]) == [[[0.0, 0.0], []], [[0.0]]]
    assert native.make_zero_tensor_like([]) == []
