"""PackingStatistics: a view of a native run record, its table and its repr."""

import contextlib
import errno
import io
import math
import os

import pytest

import Korvane._native.statistics as statistics_module
from child import run_child, stdout_environment
from Korvane._native import _testing

PROPERTIES = [
    "attempted_insertions",
    "accepted_insertions",
    "rejected_insertions",
    "consecutive_rejections",
    "sphere_count",
    "packing_fraction_geometry",
    "packing_fraction_simulator",
    "radius_min",
    "radius_max",
    "radius_mean",
    "radius_median",
    "radius_std",
    "total_runtime_seconds",
]

BORDER = "+" + "-" * 32 + "+" + "-" * 17 + "+\n"


def expected_table(rows):
    body = "".join(f"| {label:<30} | {value:>15} |\n" for label, value in rows)
    return BORDER + body + BORDER + "\n"


LABELS = [
    "sphere count",
    "packing fraction geometry",
    "packing fraction simulator",
    "attempted insertions",
    "accepted insertions",
    "rejected insertions",
    "consecutive rejections",
    "radius min",
    "radius max",
    "radius mean",
    "radius median",
    "radius std",
    "total_runtime [seconds]",
]
# The rows of a zeroed record: five integer rows, the others floating.
ZEROED_ROWS = [(label, "0" if k in {0, 3, 4, 5, 6} else "0.000000") for k, label in enumerate(LABELS)]


def test_record_from_another_module_arrives_as_packing_statistics():
    stats = _testing.make_statistics(sphere_count=3)
    assert type(stats) is statistics_module.PackingStatistics


def test_properties_in_order_and_values():
    fields = {name: (k + 1 if k < 5 else (k + 1) / 8) for k, name in enumerate(PROPERTIES)}
    stats = _testing.make_statistics(**fields, benchmark_start_seconds=1.0, benchmark_end_seconds=2.0)
    members = [name for name in vars(statistics_module.PackingStatistics) if name in PROPERTIES]
    assert members == PROPERTIES
    for name, value in fields.items():
        assert getattr(stats, name) == value
        assert type(getattr(stats, name)) is type(value)
    assert not hasattr(stats, "benchmark_start_seconds")


@pytest.mark.parametrize("name", PROPERTIES)
def test_properties_are_read_only(name):
    stats = _testing.make_statistics()
    with pytest.raises(AttributeError):
        setattr(stats, name, 1)


def test_no_python_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        statistics_module.PackingStatistics()


@pytest.mark.parametrize(
    "fields, text",
    [
        ({"sphere_count": 250, "packing_fraction_geometry": 0.3812345}, "<PackingStatistics spheres=250, packing_fraction=0.381234>"),
        ({}, "<PackingStatistics spheres=0, packing_fraction=0>"),
        ({"packing_fraction_geometry": 1e-7}, "<PackingStatistics spheres=0, packing_fraction=1e-07>"),
        ({"sphere_count": 2**64 - 1, "packing_fraction_geometry": 123456789.0}, f"<PackingStatistics spheres={2**64 - 1}, packing_fraction=1.23457e+08>"),
    ],
)
def test_repr(fields, text):
    assert repr(_testing.make_statistics(**fields)) == text


def test_repr_of_nan():
    assert repr(_testing.make_statistics(packing_fraction_geometry=math.nan)).endswith(("packing_fraction=nan>", "packing_fraction=-nan>"))


def test_print_writes_the_table_to_native_stdout(capfd):
    stats = _testing.make_statistics(
        sphere_count=123,
        packing_fraction_geometry=0.3812345,
        packing_fraction_simulator=1e20,
        attempted_insertions=1000,
        accepted_insertions=123,
        rejected_insertions=877,
        consecutive_rejections=4,
        radius_min=2e-9,
        radius_max=0.5,
        radius_mean=math.inf,
        radius_median=-math.inf,
        radius_std=math.nan,
        total_runtime_seconds=1.25,
    )
    stats.print()
    out, _ = capfd.readouterr()
    rows = [
        ("sphere count", "123"),
        ("packing fraction geometry", "0.381234"),
        ("packing fraction simulator", "100000000000000000000.000000"),
        ("attempted insertions", "1000"),
        ("accepted insertions", "123"),
        ("rejected insertions", "877"),
        ("consecutive rejections", "4"),
        ("radius min", "0.000000"),
        ("radius max", "0.500000"),
        ("radius mean", "inf"),
        ("radius median", "-inf"),
        ("radius std", "nan"),
        ("total_runtime [seconds]", "1.250000"),
    ]
    assert out == expected_table(rows)
    assert "             123 |" in out
    assert "        0.381234 |" in out


def test_zeroed_record_table(capfd):
    # Written to the native stream, past any replacement of sys.stdout.
    with contextlib.redirect_stdout(io.StringIO()) as python_stdout:
        _testing.make_statistics().print()
    assert python_stdout.getvalue() == ""
    out, _ = capfd.readouterr()
    assert out == expected_table(ZEROED_ROWS)
    # Read off the output itself: every line of the table, borders included, is 52 characters wide.
    assert {len(line) for line in out.splitlines()[:-1]} == {52}


# A failed write raises, and leaves std::cout to write the next table whole.
@pytest.mark.parametrize("buffered", [True, False], ids=["stdout buffered", "stdout unbuffered"])
def test_a_failed_print_raises_os_error_and_the_next_print_writes_the_table(tmp_path, buffered):
    code = f"""
        import os
        import Korvane._native.statistics
        from Korvane._native import _testing
        stats = _testing.make_statistics(sphere_count=123)
        os.dup2(os.open("/dev/full", os.O_WRONLY), 1)
        try:
            stats.print()
            print("returned", file=sys.stderr)
        except OSError as error:
            print(type(error).__name__, error.errno, error.strerror, file=sys.stderr)
        os.dup2(os.open({str(tmp_path / "table")!r}, os.O_WRONLY | os.O_CREAT), 1)
        stats.print()
        """
    done = run_child(code, env=stdout_environment(buffered))
    assert done.err.splitlines() == [f"OSError {errno.ENOSPC} {os.strerror(errno.ENOSPC)}"], done.err
    assert (tmp_path / "table").read_text() == expected_table([("sphere count", "123"), *ZEROED_ROWS[1:]])


def test_print_docstring_and_class_docstring():
    cls = statistics_module.PackingStatistics
    assert cls.print.__doc__ == (
        "print(self: Korvane._native.statistics.PackingStatistics) -> None\n\nPrint a human-readable statistics summary.\n"
    )
    assert cls.__doc__ == (
        "\nSummary statistics from an RSA simulation.\n\nAttributes\n----------\n"
        "sphere_count : int\n    Number of accepted spheres.\n"
        "packing_fraction_geometry : float\n    Packing fraction calculated from accepted sphere volumes.\n"
        "total_runtime_seconds : float\n    Wall-clock runtime of the simulation.\n"
    )


def test_benchmark_stamps():
    import time

    now = time.time()
    start, end, runtime = _testing.benchmark_stamps(0.0, False)
    # A start stamp still at zero gives the whole time since the epoch.
    assert start == 0.0 and runtime == end and abs(end - now) < 60
    start, end, runtime = _testing.benchmark_stamps(0.0, True)
    assert 0.0 <= runtime < 60 and runtime == end - start and abs(start - now) < 60
