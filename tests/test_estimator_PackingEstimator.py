import sys

import numpy as np
import pytest

import Korvane._native.result  # noqa: F401
import Korvane._native.statistics  # noqa: F401
from factories import Recorder, make_domain, make_estimator, make_rsa_options, ureg
from Korvane._native.estimator import PackingEstimator
from Korvane._native.packing import RSASimulator
from Korvane._native.samplers import ConstantRadiusSampler, DiscreteRadiusSampler, UniformRadiusSampler


def independent_realisations(count, number_of_bins=20, box=10e-9, maximum_pairs=0, **settings):
    """The realisations one estimate makes, rebuilt with the package's RSA simulator."""
    simulator = RSASimulator(make_domain(box), ConstantRadiusSampler(1e-9 * ureg.meter), make_rsa_options(**settings))
    runs = []
    for _ in range(count):
        simulator.reset()
        result = simulator.run()
        runs.append((result.statistics, result.pair_correlation(number_of_bins, maximum_pairs, 0)[1]))
    return runs


def captured(monkeypatch, call):
    recorder = Recorder()
    monkeypatch.setattr(sys, "stdout", recorder)
    call()
    return recorder


def test_repr_and_empty_pointers_fail_in_estimate():
    estimator = PackingEstimator(None, None, None, 0)
    assert repr(estimator) == "<PackingEstimator>"
    with pytest.raises(ValueError, match="^domain must be valid.$"):
        estimator.estimate(2)
    assert (estimator.statistics.requested_samples, estimator.statistics.completed_samples) == (2, 0)
    partial = PackingEstimator(make_domain(), None, make_rsa_options(), 5)
    with pytest.raises(ValueError, match="^radius_sampler must be valid.$"):
        partial.estimate(1)


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ((-1,), TypeError, None),
        ((2.0,), TypeError, None),
        ((1, 0, "yes"), TypeError, None),
        ((0,), ValueError, "number_of_samples must be > 0"),
        ((0, 0, False, 0), ValueError, "number_of_samples must be > 0"),
        ((2, 0, False, 0), ValueError, "progress_interval must be > 0."),
        ((2, 0, True, 0), ValueError, "progress_interval must be > 0."),
    ],
)
def test_refused_arguments_leave_the_statistics(arguments, error, message):
    estimator = make_estimator()
    estimator.estimate(2)
    before = estimator.statistics.attempted_insertions
    with pytest.raises(error, match=None if message is None else f"^{message}$"):
        estimator.estimate(*arguments)
    assert estimator.statistics.requested_samples == 2 and estimator.statistics.attempted_insertions == before


def test_mean_and_deviation_of_the_realisations():
    runs = independent_realisations(3)
    estimator = make_estimator()
    estimate = estimator.estimate(3)
    g = np.array([run[1] for run in runs])
    s = estimator.statistics
    counters = ["attempted_insertions", "accepted_insertions", "rejected_insertions"]
    assert [getattr(s, name) for name in counters] == [sum(getattr(run[0], name) for run in runs) for name in counters]
    assert s.total_spheres == sum(run[0].sphere_count for run in runs)
    running_mean = 0.0
    for k, (statistics, _) in enumerate(runs, start=1):
        running_mean += (statistics.packing_fraction_geometry - running_mean) / k
    assert s.mean_packing_fraction == running_mean
    np.testing.assert_allclose(estimate.mean_g, g.mean(axis=0), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(estimate.std_g, g.std(axis=0, ddof=1), rtol=1e-9, atol=1e-12)
    single = make_estimator().estimate(1)
    assert np.array_equal(single.mean_g, runs[0][1]) and not single.std_g.any()


def test_capped_pairs_reach_the_correlation():
    runs = independent_realisations(1, maximum_pairs=500)
    assert np.array_equal(make_estimator().estimate(1, 500).mean_g, runs[0][1])


def test_seeded_estimates_repeat_and_seed_zero_does_not():
    estimator = make_estimator()
    first, second = estimator.estimate(3), estimator.estimate(3)
    assert np.array_equal(first.mean_g, second.mean_g) and np.array_equal(first.std_g, second.std_g)
    other = make_estimator().estimate(3)
    assert np.array_equal(first.mean_g, other.mean_g)
    unseeded = make_estimator(options=make_rsa_options(random_seed=0))
    assert not np.array_equal(unseeded.estimate(2).mean_g, unseeded.estimate(2).mean_g)


def test_options_are_shared_not_copied():
    options = make_rsa_options()
    estimator = make_estimator(options=options)
    options.target_sphere_count = 10
    estimator.estimate(3)
    assert estimator.statistics.total_spheres == 30


def progress_row(k, n, statistics):
    rate = 100.0 * statistics.accepted_insertions / statistics.attempted_insertions
    return (
        f"  {f'{k}/{n}':>10}  {statistics.accepted_insertions:>10}  {statistics.attempted_insertions:>10}"
        f"  {rate:>14.3f}%  {statistics.packing_fraction_geometry:>16.6f}\n"
    )


HEADER = "PackingEstimator progress\n      sample    accepted   attempted  acceptance rate  packing fraction\n"


@pytest.mark.parametrize("interval, rows", [(3, [1, 3, 6, 7]), (1, [1, 2, 3, 4, 5, 6, 7]), (10, [1, 7])])
def test_progress_rows(monkeypatch, interval, rows):
    runs = independent_realisations(7)
    estimator = make_estimator()
    recorder = captured(monkeypatch, lambda: estimator.estimate(7, 0, True, interval))
    assert recorder.text == HEADER + "".join(progress_row(k, 7, runs[k - 1][0]) for k in rows)
    # Every line ends with a flush, so each is delivered on its own.
    assert recorder.writes == [HEADER.splitlines(True)[0] + HEADER.splitlines(True)[1]] + [
        progress_row(k, 7, runs[k - 1][0]) for k in rows
    ]


@pytest.mark.parametrize("progress", [False, None, 0])
def test_quiet_without_progress(monkeypatch, progress):
    estimator = make_estimator()
    assert captured(monkeypatch, lambda: estimator.estimate(2, 0, progress)).text == ""


def test_output_goes_to_the_stdout_of_the_call(monkeypatch):
    later = Recorder()

    class Swapping(Recorder):
        def write(self, text):
            sys.stdout = later  # replaced while the call runs
            return super().write(text)

    first = Swapping()
    monkeypatch.setattr(sys, "stdout", first)
    make_estimator().estimate(3, 0, True)
    assert first.text.count("\n") == 5 and later.text == ""


def test_failing_estimate_still_delivers_its_lines(monkeypatch):
    estimator = make_estimator(options=make_rsa_options(maximum_iterations=0))
    recorder = Recorder()
    monkeypatch.setattr(sys, "stdout", recorder)
    with pytest.raises(RuntimeError, match="^Need at least two particles to compute partial pair correlation.$"):
        estimator.estimate(4, 0, True)
    assert recorder.text == HEADER + f"  {'1/4':>10}  {0:>10}  {0:>10}  {'0.000':>14}%  {'0.000000':>16}\n"
    assert estimator.statistics.completed_samples == 1


@pytest.mark.parametrize(
    "make, error, message, completed",
    [
        (lambda: make_estimator(number_of_bins=0), RuntimeError, "number_of_distance_bins must be > 0.", 1),
        (
            lambda: make_estimator(sampler=UniformRadiusSampler(0.5e-9 * ureg.meter, 1e-9 * ureg.meter)),
            RuntimeError,
            "Radius sampler produced a negative class index.",
            0,
        ),
        (
            lambda: make_estimator(periodic=False, options=make_rsa_options(wall_clearance=5e-9 * ureg.meter)),
            ValueError,
            "Margin is too large for the domain size.",
            0,
        ),
    ],
)
def test_failures_keep_what_was_counted(make, error, message, completed):
    estimator = make()
    with pytest.raises(error, match=f"^{message}$"):
        estimator.estimate(3)
    assert estimator.statistics.completed_samples == completed and estimator.statistics.requested_samples == 3


# 2^59 bins fit a vector but no address space, so even an attempt would fail at once.
@pytest.mark.parametrize(
    "number_of_bins, error, message",
    [
        (2**59, MemoryError, "^pair-correlation tables for 1 class and 576460752303423488 bins need "),
        (2**62, ValueError, "^vector::_M_default_append$"),
    ],
)
def test_an_oversized_correlation_fails_after_the_first_realisation_was_counted(
    monkeypatch, number_of_bins, error, message
):
    first = independent_realisations(1)[0][0]
    estimator = make_estimator(number_of_bins=number_of_bins)
    recorder = Recorder()
    monkeypatch.setattr(sys, "stdout", recorder)
    with pytest.raises(error, match=message):
        estimator.estimate(3, 0, True)
    assert recorder.text == HEADER + progress_row(1, 3, first)
    assert (estimator.statistics.completed_samples, estimator.statistics.requested_samples) == (1, 3)
    assert estimator.statistics.accepted_insertions == first.accepted_insertions


def test_polydisperse_classes_and_large_distance_limit():
    sampler = DiscreteRadiusSampler([0.6e-9 * ureg.meter, 1.0e-9 * ureg.meter, 1.4e-9 * ureg.meter], [2, 1, 1])
    options = make_rsa_options(maximum_consecutive_rejections=2000)
    estimate = make_estimator(box=16e-9, sampler=sampler, options=options, number_of_bins=16).estimate(6)
    assert estimate.number_of_species == 3 and estimate.mean_g.shape == (3, 3, 16)
    np.testing.assert_allclose(estimate.mean_g, np.swapaxes(estimate.mean_g, 0, 1), rtol=1e-12)
    # Far from contact the packing is uncorrelated.
    assert abs(estimate.mean_g[0, 0, -4:].mean() - 1.0) < 0.1
    # No two spheres closer than contact: the first bin (0.25 nm) is empty.
    assert not estimate.mean_g[:, :, 0].any()


def test_a_stdout_without_write_fails_before_any_work(monkeypatch):
    estimator = make_estimator()
    estimator.estimate(1)
    monkeypatch.setattr(sys, "stdout", object())
    with pytest.raises(AttributeError):
        estimator.estimate(3, 0, True)
    with pytest.raises(AttributeError):
        estimator.print_statistics()
    assert estimator.statistics.requested_samples == 1


class WithoutFlush:
    """A stream with write but no flush, which print writes to."""

    def __init__(self):
        self.writes = []

    def write(self, text):
        self.writes.append(text)
        return len(text)


# Each call writes to it what it writes to a stream that has flush.
@pytest.mark.parametrize(
    "call, writes",
    [
        (lambda estimator: estimator.estimate(3, progress=True), True),
        (lambda estimator: estimator.estimate(3), False),
        (lambda estimator: estimator.print_statistics(), True),
        (lambda estimator: estimator.statistics.print(), True),
    ],
    ids=["estimate with progress", "estimate", "print_statistics", "EstimatorStatistics.print"],
)
def test_a_stdout_without_flush_takes_the_same_text(monkeypatch, call, writes):
    def lines_written_to(stream):
        estimator = make_estimator()
        estimator.estimate(2)
        with monkeypatch.context() as patch:
            patch.setattr(sys, "stdout", stream)
            call(estimator)
        # The runtimes differ from call to call.
        return [line for line in "".join(stream.writes).splitlines() if "runtime" not in line]

    unflushed = lines_written_to(WithoutFlush())
    assert unflushed == lines_written_to(Recorder())
    assert bool(unflushed) == writes


def test_stdout_none_discards_the_text_and_does_the_work(monkeypatch):
    # As print does under pythonw or with descriptor 1 closed.
    def run(stdout, progress):
        monkeypatch.setattr(sys, "stdout", stdout)
        estimator = make_estimator()
        estimate = estimator.estimate(4, progress=progress, progress_interval=2)
        estimator.print_statistics()
        estimator.statistics.print()
        s = estimator.statistics
        counts = (s.requested_samples, s.completed_samples, s.attempted_insertions, s.accepted_insertions,
                  s.rejected_insertions, s.total_spheres, s.mean_packing_fraction.hex())
        return estimate.mean_g.tobytes(), estimate.std_g.tobytes(), estimate.centers.magnitude.tobytes(), counts

    for progress in (False, True):
        assert run(None, progress) == run(Recorder(), progress)


@pytest.mark.parametrize(
    "arguments",
    [
        ("box", None, None, 4),
        (None, None, None, 2.5),
        (None, None, None, -1),
    ],
)
def test_constructor_refuses_wrong_types(arguments):
    with pytest.raises(TypeError):
        PackingEstimator(*arguments)
