import gc
import sys

import pytest

from factories import Recorder, make_estimator
from Korvane._native import _testing as native
from Korvane._native.estimator import EstimatorStatistics

FIELDS = [
    "requested_samples",
    "completed_samples",
    "attempted_insertions",
    "accepted_insertions",
    "rejected_insertions",
    "total_spheres",
    "total_runtime_seconds",
    "mean_packing_fraction",
]


def expected_table(s):
    rows = [
        ("completed samples", f"{s.completed_samples}/{s.requested_samples}"),
        ("attempted insertions", str(s.attempted_insertions)),
        ("accepted insertions", str(s.accepted_insertions)),
        ("rejected insertions", str(s.rejected_insertions)),
        ("acceptance rate", f"{s.acceptance_rate:f}"),
        ("mean sphere count", f"{s.mean_sphere_count:f}"),
        ("mean packing fraction", f"{s.mean_packing_fraction:f}"),
        ("total runtime [seconds]", f"{s.total_runtime_seconds:f}"),
        ("mean runtime [seconds]", f"{s.mean_runtime_seconds:f}"),
    ]
    border = "+" + "-" * 33 + "+" + "-" * 18 + "+\n"
    return border + "".join(f"| {label:<31} | {value:>16} |\n" for label, value in rows) + border + "\n"


def printed(monkeypatch, call):
    recorder = Recorder()
    monkeypatch.setattr(sys, "stdout", recorder)
    call()
    monkeypatch.undo()
    return recorder.text


def test_new_estimator_has_zero_statistics(monkeypatch):
    estimator = make_estimator()
    s = estimator.statistics
    assert [getattr(s, name) for name in FIELDS] == [0] * 6 + [0.0, 0.0]
    assert (s.acceptance_rate, s.mean_sphere_count, s.mean_runtime_seconds) == (0.0, 0.0, 0.0)
    assert repr(s) == "<EstimatorStatistics completed_samples=0/0>"
    text = printed(monkeypatch, estimator.print_statistics)
    assert text == expected_table(s)
    assert "|              0/0 |" in text and text.count("0.000000") == 5


def test_totals_ratios_and_table_after_an_estimate(monkeypatch):
    estimator = make_estimator()
    estimator.estimate(4)
    s = estimator.statistics
    assert s.requested_samples == s.completed_samples == 4
    assert s.attempted_insertions == s.accepted_insertions + s.rejected_insertions
    assert s.acceptance_rate == s.accepted_insertions / s.attempted_insertions
    assert s.mean_sphere_count == s.total_spheres / 4 and s.mean_runtime_seconds == s.total_runtime_seconds / 4
    assert 0.2 < s.mean_packing_fraction < 0.4 and s.total_spheres == s.accepted_insertions
    assert repr(s) == "<EstimatorStatistics completed_samples=4/4>"
    table = printed(monkeypatch, estimator.print_statistics)
    assert table == expected_table(s) == printed(monkeypatch, s.print)


def test_statistics_view_follows_the_estimator_and_keeps_it_alive():
    estimator = make_estimator()
    estimator.estimate(1)
    s = estimator.statistics
    estimator.estimate(3)
    assert s.completed_samples == 3
    del estimator
    gc.collect()
    assert s.requested_samples == 3 and s.total_spheres > 0


@pytest.mark.parametrize("name", FIELDS + ["acceptance_rate", "mean_sphere_count", "mean_runtime_seconds"])
def test_read_only(name):
    with pytest.raises(AttributeError):
        setattr(make_estimator().statistics, name, 1)


def test_no_constructor():
    with pytest.raises(TypeError):
        EstimatorStatistics()


def test_long_values_widen_their_row(monkeypatch):
    text = printed(monkeypatch, lambda: native.print_table_row("a label longer than thirty-one chars", "12345678901234567890"))
    assert text == "| a label longer than thirty-one chars | 12345678901234567890 |\n"
