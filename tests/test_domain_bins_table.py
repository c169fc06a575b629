import errno
import io
import os
import sys

import numpy as np
import pytest

from child import run_child
from factories import make_percus_yevick_domain, native_stdout

# 1 µm cube, fractions 1:3, volume fraction 3e-4: T / m = 11.46, so 11 particles,
# expected 2.75 and 8.25, and the one left over goes to class 0.
SMALL_TABLE_PRECISION_3 = (
    "+-----+------------+-----------------------+-----------------+-----------------+----------------+------------------------+\n"
    "| bin | radius (m) | particle_volume (m^3) | number_fraction | volume_fraction | particle_count | number_density (1/m^3) |\n"
    "+-----+------------+-----------------------+-----------------+-----------------+----------------+------------------------+\n"
    "|   0 |      1e-08 |              4.19e-24 |            0.25 |        1.26e-05 |              3 |                  3e+18 |\n"
    "|   1 |      2e-08 |              3.35e-23 |            0.75 |        0.000268 |              8 |                  8e+18 |\n"
    "+-----+------------+-----------------------+-----------------+-----------------+----------------+------------------------+\n"
)


def small_domain():
    return make_percus_yevick_domain(1e-6, [1e-8, 2e-8], 3e-4, [1, 3])


def cells(table, line):
    return [cell.strip() for cell in table.splitlines()[line].split("|")[1:-1]]


def test_table_text():
    assert small_domain().bins_table(3) == SMALL_TABLE_PRECISION_3


def test_print_bins_writes_the_table_to_native_stdout(capfd, monkeypatch):
    d = small_domain()
    native_stdout(capfd)
    python_stdout = io.StringIO()
    monkeypatch.setattr(sys, "stdout", python_stdout)
    assert d.print_bins(3) is None
    assert native_stdout(capfd) == SMALL_TABLE_PRECISION_3
    d.print_bins()
    assert native_stdout(capfd) == d.bins_table() == d.bins_table(6)
    assert python_stdout.getvalue() == ""


# Several thousand classes make a table of a few megabytes, written in many slices.
@pytest.mark.parametrize("precision", [6, 767])
def test_print_bins_writes_a_long_table_whole(capfd, precision):
    d = make_percus_yevick_domain(size=1e-5, radii=np.geomspace(1e-9, 3e-8, 7001), fractions=np.arange(7001.0))
    native_stdout(capfd)
    d.print_bins(precision)
    assert native_stdout(capfd) == d.bins_table(precision)


# A short table stays in stdout's buffer, unflushed, so its write cannot fail yet
# (stdout is buffered unless PYTHONUNBUFFERED is set).
@pytest.mark.parametrize("classes, raised", [(3, "None"), (7001, f"OSError {errno.ENOSPC} {os.strerror(errno.ENOSPC)}")])
def test_a_failed_write_raises_os_error_with_its_errno(classes, raised):
    code = f"""
        import numpy as np
        from factories import make_percus_yevick_domain
        d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, {classes}))
        try:
            print(d.print_bins(), file=sys.stderr)
        except OSError as error:
            print(type(error).__name__, error.errno, error.strerror, file=sys.stderr)
        """
    buffered = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
    with open("/dev/full", "wb") as full:
        done = run_child(code, stdout=full, env=buffered)
    assert done.err.splitlines()[0] == raised


# A pipe read slowly keeps each write waiting, and a signal every 2 ms arrives during the writes; its
# handler does nothing, so the whole table must come out.
def test_print_bins_writes_the_whole_table_while_signals_arrive(tmp_path):
    code = f"""
        import ctypes, os, signal, subprocess
        import numpy as np
        from factories import make_percus_yevick_domain
        d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, 20_000))
        read = "import os, sys, time\\nout = open(sys.argv[1], 'wb')\\nwhile chunk := os.read(0, 1 << 16):\\n"
        read += "    out.write(chunk)\\n    time.sleep(0.005)"
        reader = subprocess.Popen([sys.executable, "-c", read, {str(tmp_path / "table")!r}], stdin=subprocess.PIPE)
        os.dup2(reader.stdin.fileno(), 1)
        signal.signal(signal.SIGALRM, lambda *_: None)
        signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
        try:
            d.print_bins(17)
            ctypes.CDLL(None).fflush(None)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            reader.stdin.close()
            reader.wait()
        with open({str(tmp_path / "table")!r}) as table:
            print(table.read() == d.bins_table(17), file=sys.stderr)
        """
    done = run_child(code)
    assert done.err.splitlines()[-1] == "True", done.err


# A pipe that nobody reads makes the write wait for ever: Ctrl-C must still end it.
def test_ctrl_c_ends_print_bins_into_a_pipe_nobody_reads():
    code = """
        import os, subprocess
        import numpy as np
        from factories import make_percus_yevick_domain
        d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, 20_000))
        unread, stalled = os.pipe()
        os.dup2(stalled, 1)
        # From another process, as a terminal sends it: the call holds the GIL while it waits.
        subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
        try:
            d.print_bins()
        except KeyboardInterrupt:
            print("interrupted", file=sys.stderr)
        """
    done = run_child(code, timeout=30)
    assert done.err.splitlines()[-1] == "interrupted", done.err


def test_one_class_has_one_row():
    table = make_percus_yevick_domain(radii=[1e-8], fractions=[4]).bins_table()
    assert len(table.splitlines()) == 5
    row = cells(table, 3)
    assert row[0] == "0"
    assert row[3] == "1"


@pytest.mark.parametrize("precision, reference", [(3, 3), (0, 0), (-1, 6), (6, 6), (12, 12)])
def test_precision_is_the_number_of_significant_digits(precision, reference):
    radius = 1.23456789012345e-08
    table = make_percus_yevick_domain(radii=[radius]).bins_table(precision)
    assert cells(table, 3)[1] == f"%.{reference}g" % radius


# The largest subnormal has 767 significant digits, the most of any double; a
# larger precision writes that exact expansion, as %g does (Python's own
# formatting stops at 10^8 digits).
@pytest.mark.parametrize("precision", [766, 767, 10**8, 2**31 - 1])
def test_a_huge_precision_writes_the_exact_expansion(precision):
    radius = 2.2250738585072009e-308
    table = make_percus_yevick_domain(radii=[radius, 1e-8]).bins_table(precision)
    digits = min(precision, 10**8)
    assert cells(table, 3)[1] == "%.*g" % (digits, radius)
    assert cells(table, 4)[2] == "%.*g" % (digits, 4.1887902047863905 * 1e-8 * 1e-8 * 1e-8)


def test_a_long_cell_widens_its_whole_column():
    table = make_percus_yevick_domain(radii=[1.23456789012345e-08, 2e-08]).bins_table(15)
    lines = table.splitlines()
    width = len("1.23456789012345e-08")
    assert lines[0].split("+")[2] == "-" * (width + 2)
    assert lines[0] == lines[2] == lines[5]
    assert lines[1].split("|")[2] == " " + "radius (m)".ljust(width) + " "
    assert lines[4].split("|")[2] == " " + "2e-08".rjust(width) + " "


def test_short_cells_keep_the_header_widths():
    separator = "+" + "+".join("-" * n for n in [5, 12, 23, 17, 17, 16, 24]) + "+"
    table = small_domain().bins_table(3)
    assert table.splitlines()[0] == separator
    assert table.endswith(separator + "\n")


# Each cell is printf's %g of its value: the notation is chosen after rounding
# (9.9999996e-05 becomes 0.0001, 999999.5 becomes 1e+06), ties of the decimal
# digits follow the exact binary value, and subnormals print their digits.
BOUNDARY_RADII = [1e-4, 9.9999996e-05, 1e-05, 0.00012345, 999999.5, 123456.5, 0.5, 2.5e-7, 5e-324,
                  2.2250738585072014e-308]


@pytest.mark.parametrize("precision", [1, 2, 6, 17, 30])
def test_cells_are_the_g_conversion_of_their_values(precision):
    d = make_percus_yevick_domain(size=1e7, radii=BOUNDARY_RADII)
    lines = d.bins_table(precision).splitlines()[3:-1]
    columns = [d.radii.magnitude, d.particle_volumes.magnitude, d.number_fractions, d.volume_fraction_per_radius,
               d.particle_densities_per_radius.magnitude]
    for row, line in enumerate(lines):
        cell = [text.strip() for text in line.split("|")[1:-1]]
        assert [cell[1], cell[2], cell[3], cell[4], cell[6]] == ["%.*g" % (precision, c[row]) for c in columns]
        assert (cell[0], cell[5]) == (str(row), str(d.number_of_particles_per_radius[row]))
