import errno
import io
import os
import platform
import sys

import numpy as np
import pytest

from child import run_child, stdout_environment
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


# A child's C stdout into a pipe or file, as on a user's machine or as PYTHONUNBUFFERED makes it.
BUFFERING = pytest.mark.parametrize("buffered", [True, False], ids=["stdout buffered", "stdout unbuffered"])


# A short table would fit stdout's buffer: it is flushed, so its failed write is raised too.
@BUFFERING
@pytest.mark.parametrize("classes", [3, 7001])
def test_a_failed_write_raises_os_error_with_its_errno(classes, buffered):
    code = f"""
        import numpy as np
        from factories import make_percus_yevick_domain
        d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, {classes}))
        try:
            print(d.print_bins(), file=sys.stderr)
        except OSError as error:
            print(type(error).__name__, error.errno, error.strerror, file=sys.stderr)
        """
    with open("/dev/full", "wb") as full:
        done = run_child(code, stdout=full, env=stdout_environment(buffered))
    assert done.err.splitlines()[0] == f"OSError {errno.ENOSPC} {os.strerror(errno.ENOSPC)}"


# A descriptor whose write() takes nothing and names no error must not keep the call trying for ever.
@pytest.mark.skipif(platform.machine() != "x86_64", reason="the filter names x86_64's system calls")
def test_a_write_that_takes_nothing_raises_os_error():
    code = f"""
        import numpy as np
        from factories import make_percus_yevick_domain
        d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, 3))
        from child import make_writes_to_stdout_take_nothing
        if not make_writes_to_stdout_take_nothing():
            print("no seccomp", file=sys.stderr)
            sys.exit()
        try:
            d.print_bins()
        except OSError as error:
            print(type(error).__name__, error.errno, file=sys.stderr)
        """
    done = run_child(code, timeout=30)
    if done.err.strip() == "no seccomp":
        pytest.skip("seccomp filters cannot be installed here")
    assert done.err.split() == ["OSError", str(errno.EIO)], done.err


# A notebook kernel reads descriptor 1 on a thread of its own process, which
# needs the interpreter lock to read. What that thread has read when the call
# returns is the text written earlier through C stdout, the whole table, and
# what a signal handler wrote to C stdout during the call (the reader signals
# once it has the first piece, so the handler runs inside the call).
@BUFFERING
@pytest.mark.parametrize("classes", [2_000, 60_000])
def test_a_pipe_read_by_a_thread_of_the_process_gets_the_whole_table(classes, buffered):
    code = f"""
        import ctypes, os, signal, threading
        import numpy as np
        from factories import make_percus_yevick_domain
        d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, {classes}))
        libc = ctypes.CDLL(None)
        signal.signal(signal.SIGUSR1, lambda *_: libc.printf(b"#"))
        taken, given = os.pipe()
        arrived = bytearray()

        def read():
            arrived.extend(os.read(taken, 1 << 16))
            os.kill(os.getpid(), signal.SIGUSR1)
            while chunk := os.read(taken, 1 << 16):
                arrived.extend(chunk)

        reader = threading.Thread(target=read)
        reader.start()
        os.dup2(given, 1)
        os.close(given)
        libc.printf(b"earlier text, still in stdout's buffer")
        d.print_bins()
        # What the call wrote, and nothing flushed after it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        reader.join()
        expected = b"earlier text, still in stdout's buffer" + d.bins_table().encode()
        print(arrived.replace(b"#", b"") == expected, arrived.count(b"#"), len(arrived), file=sys.stderr)
        """
    done = run_child(code, timeout=30, env=stdout_environment(buffered))
    assert done.err.split()[:2] == ["True", "1"], done.err


# Reads a pipe or a terminal slowly into the file named by its argument, until
# the end of the file or, from a terminal whose last writer has closed it, EIO.
SLOW_READER = """
import os, sys, time
with open(sys.argv[1], "wb") as out:
    while True:
        try:
            chunk = os.read(0, 1 << 16)
        except OSError:
            break
        if not chunk:
            break
        out.write(chunk)
        time.sleep(0.005)
"""


def open_reader(reader):
    """Code that opens a pipe or a terminal: `taken` is read, `given` written."""
    if reader == "pipe":
        return "taken, given = os.pipe()"
    # Raw, so that no carriage return is added to the newlines.
    return "import pty, tty; taken, given = pty.openpty(); tty.setraw(given)"


# A slow reader keeps the writes waiting, and a signal every 2 ms arrives during
# them; its handler returns, so the whole table must come out, nothing twice. A
# terminal passes on a few kilobytes a read: its table is shorter.
@BUFFERING
@pytest.mark.parametrize("reader, classes", [("pipe", 20_000), ("terminal", 2_000)])
def test_print_bins_writes_the_whole_table_while_signals_arrive(tmp_path, reader, classes, buffered):
    code = f"""
        import os, signal, subprocess
        import numpy as np
        from factories import make_percus_yevick_domain
        d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, {classes}))
        {open_reader(reader)}
        reader = subprocess.Popen([sys.executable, "-c", {SLOW_READER!r}, {str(tmp_path / "table")!r}], stdin=taken)
        os.close(taken)
        os.dup2(given, 1)
        os.close(given)
        signal.signal(signal.SIGALRM, lambda *_: None)
        signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
        try:
            d.print_bins(17)
            outcome = "returned"
        except OSError as error:
            outcome = repr(error)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            reader.wait()
        with open({str(tmp_path / "table")!r}) as table:
            arrived = table.read()
        print(outcome, len(arrived), arrived == d.bins_table(17), file=sys.stderr)
        """
    done = run_child(code, env=stdout_environment(buffered))
    size = len(make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, classes)).bins_table(17))
    assert done.err.splitlines()[-1] == f"returned {size} True", done.err


# Ways to end a call: Ctrl-C from another process, as a terminal sends it, and a
# timer's handler that raises while a thread of the process waits, as a
# notebook kernel's threads do.
STOPS = {
    "Ctrl-C": 'subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])',
    "raising handler": "threading.Thread(target=threading.Event().wait, daemon=True).start(); "
    "signal.signal(signal.SIGALRM, signal.default_int_handler); signal.setitimer(signal.ITIMER_REAL, 0.3)",
}


# A pipe or terminal that nobody reads makes the write wait for ever: the call must still end.
@BUFFERING
@pytest.mark.parametrize("reader", ["pipe", "terminal"])
@pytest.mark.parametrize("stop", STOPS)
def test_a_signal_ends_print_bins_into_a_reader_that_never_reads(reader, stop, buffered):
    code = f"""
        import os, signal, subprocess, threading
        import numpy as np
        from factories import make_percus_yevick_domain
        d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, 20_000))
        {open_reader(reader)}
        os.dup2(given, 1)
        {STOPS[stop]}
        try:
            d.print_bins()
        except KeyboardInterrupt:
            print("interrupted", file=sys.stderr)
        """
    done = run_child(code, timeout=30, env=stdout_environment(buffered))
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
