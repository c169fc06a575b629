"""Where the estimator's native output goes when threads, failing streams and Ctrl-C meet it.

Every case runs in a child interpreter, so that a fault which crashes or aborts
the process fails one test instead of the whole run."""

import os
import subprocess
import textwrap
import time

import pytest

from child import Child

PRELUDE = """
import sys, threading, time
import Korvane._native.result, Korvane._native.statistics
from factories import Recorder, make_estimator, make_rsa_options
from Korvane._native import _testing

def consistent(statistics):
    s = statistics
    return (s.accepted_insertions + s.rejected_insertions == s.attempted_insertions
            and s.completed_samples <= s.requested_samples
            and (s.completed_samples > 0 or s.attempted_insertions == 0))
"""


def child(code, stdout=None, before_prelude=""):
    """A child running `code` after the prelude, and `before_prelude` before it,
    reporting on its standard error; its standard output is the test run's unless given."""
    return Child(before_prelude + PRELUDE + textwrap.dedent(code), reading="stderr", stdout=stdout, cwd="/")


def finished(process, timeout=60):
    """The child's standard error, once it has exited cleanly; killed when it hangs."""
    with process:
        done = process.finish(timeout)
    assert done.returncode == 0, done.err
    return done.err


def progress_blocks(text):
    """The sample column of the progress rows, one list per call, told apart by
    the requested count: rows of calls on several threads interleave line by line."""
    blocks = {}
    for line in text.splitlines():
        if line.startswith("  ") and "/" in line:
            fields = line.split()
            assert len(fields) == 5, line  # each row arrives whole
            blocks.setdefault(fields[0].split("/")[1], []).append(fields[0])
    return list(blocks.values())


def test_concurrent_estimates_deliver_their_rows_whole_and_leave_std_cout_sound():
    # Long realisations, so that each thread's flush into Python lets the
    # others start their own estimate in the middle of it.
    process = child(
        """
        sizes = (10, 8, 5)
        estimators = [make_estimator(options=make_rsa_options(random_seed=k + 1, maximum_consecutive_rejections=20000))
                      for k in range(len(sizes))]
        threads = [threading.Thread(target=e.estimate, args=(n,), kwargs={"progress": True})
                   for e, n in zip(estimators, sizes)]
        for thread in threads:
            thread.start()
            time.sleep(0.05)
        for thread in threads:
            thread.join()
        _testing.make_statistics().print()
        """,
        stdout=subprocess.PIPE,
    )
    with process:
        done = process.finish(timeout=60)
    assert done.returncode == 0, done.err
    out = done.out
    blocks = progress_blocks(out)
    assert sorted(blocks) == sorted([[f"{k}/{n}" for k in range(1, n + 1)] for n in (10, 8, 5)])
    assert out.count("PackingEstimator progress\n") == 3
    assert out.endswith("| total_runtime [seconds]        |        0.000000 |\n+" + "-" * 32 + "+" + "-" * 17 + "+\n\n")


def test_each_call_writes_to_the_stdout_it_started_with():
    # B replaces sys.stdout and starts while A is inside a write; A keeps its stream.
    err = finished(
        child(
            """
            inside_write = threading.Event()

            class Slow(Recorder):
                def write(self, text):
                    inside_write.set()
                    time.sleep(0.02)
                    return super().write(text)

            first, second = Slow(), Slow()

            def b():
                inside_write.wait()
                sys.stdout = second
                make_estimator().estimate(3, progress=True)
                make_estimator().print_statistics()

            thread = threading.Thread(target=b)
            thread.start()
            sys.stdout = first
            estimator = make_estimator()
            make_estimator().estimate(6, progress=True)
            thread.join()
            sys.stdout = sys.__stdout__
            print(first.text.count("/6 "), first.text.count("/3 "), second.text.count("/6 "), second.text.count("/3 "),
                  second.text.count("completed samples"), file=sys.stderr)
            """
        )
    )
    assert err.split() == ["6", "0", "0", "3", "1"]


STREAMS = """
class FailingOnce(Recorder):
    def __init__(self, error, at):
        super().__init__()
        self.error, self.at = error, at

    def write(self, text):
        if len(self.writes) == self.at:
            self.writes.append(None)
            raise self.error
        return super().write(text)

def closed_file():
    stream = open("/dev/null", "w")
    stream.close()
    return stream
"""


# Each stream fails at one write; `completed` counts the samples of the failed call.
@pytest.mark.parametrize(
    "stream, call, error, completed",
    [
        ("closed_file()", "estimator.estimate(6, progress=True)", "ValueError", 0),
        ("closed_file()", "estimator.print_statistics()", "ValueError", 2),
        ("closed_file()", "estimator.statistics.print()", "ValueError", 2),
        # Header, rows 1 and 2: the third write fails and realisation 3 never starts.
        ("FailingOnce(ValueError(), 2)", "estimator.estimate(6, progress=True)", "ValueError", 2),
        # The last row fails: nothing polls after it, so the call raises at its end.
        ("FailingOnce(ValueError(), 2)", "estimator.estimate(2, progress=True)", "ValueError", 2),
        ("FailingOnce(ValueError(), 0)", "estimator.print_statistics()", "ValueError", 2),
        # The work fails on its own, then so does the delivery of what it left: the work's error is the cause.
        ("FailingOnce(ValueError(), 0)", "_testing.write_then_fail('left')", "RuntimeError", 2),
        # Ctrl-C while Python runs the write.
        ("FailingOnce(KeyboardInterrupt(), 1)", "estimator.estimate(6, progress=True)", "KeyboardInterrupt", 1),
        ("FailingOnce(KeyboardInterrupt(), 3)", "estimator.estimate(6, progress=True, progress_interval=2)", "KeyboardInterrupt", 4),
    ],
)
def test_a_failing_stdout_raises_once_from_the_call(stream, call, error, completed):
    err = finished(
        child(
            STREAMS
            + f"""
estimator = make_estimator()
estimator.estimate(2)
sys.stdout = stream = {stream}
try:
    {call}
    outcome = "returned"
except BaseException as raised:
    outcome = type(raised).__name__
s = estimator.statistics
failed_call = (outcome, s.completed_samples, consistent(s))
# The error is spent and the estimator usable: the same stream takes the next call.
recorded = isinstance(stream, Recorder)
writes = len(stream.writes) if recorded else 0
estimator.estimate(3, progress=recorded)
grew = len(stream.writes) > writes if recorded else True
sys.stdout = sys.__stdout__
print(*failed_call, estimator.statistics.completed_samples, grew, file=sys.stderr)
"""
        )
    )
    assert err.split() == [error, str(completed), "True", "3", "True"]


def test_broken_pipe_raises_from_the_estimate():
    # As in `python script.py | head -1`: the reader is gone before the first line.
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        process = child(
            """
            estimator = make_estimator()
            try:
                estimator.estimate(4, progress=True)
            except BrokenPipeError:
                print("BrokenPipeError", estimator.statistics.completed_samples, file=sys.stderr)
            # What stays buffered for the dead pipe is flushed into /dev/null at exit.
            import os
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            """,
            stdout=write_end,
        )
    finally:
        os.close(write_end)
    assert finished(process).split() == ["BrokenPipeError", "0"]


def test_sigint_interrupts_an_estimate_and_leaves_it_usable():
    # Realisations of well under a millisecond: the poll between them must see the
    # signal. Uninterrupted, the estimate would take some 20 s.
    process = child(
        """
        estimator = make_estimator()
        print("started", file=sys.stderr, flush=True)
        try:
            estimator.estimate(40000)
            print("not interrupted", file=sys.stderr)
        except KeyboardInterrupt:
            print("interrupted", file=sys.stderr, flush=True)
        s = estimator.statistics
        print(s.requested_samples, 0 < s.completed_samples < s.requested_samples, consistent(s), file=sys.stderr)
        estimate = estimator.estimate(2)
        print(estimator.statistics.completed_samples, estimate.mean_g.shape, file=sys.stderr)
        """
    )
    with process:
        sent = process.signal_after("started", 0.5)
        assert process.line() == "interrupted"
        assert time.monotonic() - sent < 1.0
        done = process.finish()
    assert done.returncode == 0, done.err
    assert done.err.splitlines() == ["40000 True True", "2 (1, 1, 20)"]


def test_an_estimate_on_a_daemon_thread_at_interpreter_exit():
    # The main thread returns while the daemon thread's estimate is writing its progress.
    finished(
        child(
            """
            estimator = make_estimator(options=make_rsa_options(maximum_consecutive_rejections=20000))
            thread = threading.Thread(target=estimator.estimate, args=(10**6,), kwargs={"progress": True}, daemon=True)
            thread.start()
            while estimator.statistics.completed_samples < 3:
                time.sleep(0.01)
            """,
            stdout=subprocess.PIPE,
        )
    )


def test_a_native_print_on_another_thread_leaves_the_failed_write_to_its_call():
    # Row 1 of the estimate fails while a native print on another thread is inside
    # its own write: the estimate's next poll raises its error, not that of the
    # print's stream, and the print's table arrives whole.
    err = finished(
        child(
            """
            printing, release = threading.Event(), threading.Event()

            class Failing(Recorder):
                def write(self, text):
                    if threading.current_thread() is printer:
                        printing.set()
                        release.wait()
                    elif "1/" in text:
                        printer.start()
                        printing.wait()
                        raise ValueError("row 1")
                    return super().write(text)

            printer = threading.Thread(target=lambda: make_estimator().print_statistics())
            sys.stdout = stream = Failing()
            estimator = make_estimator()
            try:
                estimator.estimate(6, progress=True)
            except ValueError as error:
                print(error, estimator.statistics.completed_samples, end=" ", file=sys.stderr)
            release.set()
            printer.join()
            sys.stdout = sys.__stdout__
            table = [line for line in stream.text.splitlines() if line.startswith(("|", "+"))]
            print(len(table), table[0] == table[-1], file=sys.stderr)
            """
        ),
        timeout=30,
    )
    assert err.split() == ["row", "1", "1", "11", "True"]


def test_the_rows_keep_the_classic_locale_under_another_global_locale():
    err = finished(
        child(
            """
            sys.stdout = stream = Recorder()
            make_estimator().estimate(1, progress=True)
            _testing.set_global_locale_with_digit_groups()
            estimator = make_estimator()
            estimator.estimate(1, progress=True)
            estimator.print_statistics()
            sys.stdout = sys.__stdout__
            rows = [line for line in stream.text.splitlines() if "1/1" in line]
            print(rows[0] == rows[1], "," in stream.text, file=sys.stderr)
            """
        )
    )
    assert err.split() == ["True", "False"]


# The child forks in the middle of an estimate's progress write: on the
# estimate's own thread, whose call goes on in the child, or on another thread,
# whose call the child does not contain. The child prints natively and tries
# the calls that the running estimate would refuse, after what an after-fork
# hook changed.
FORK = """
import os, warnings
from factories import ureg
from Korvane._native.samplers import ConstantRadiusSampler

warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads
options, sampler = make_rsa_options(), ConstantRadiusSampler(1e-9 * ureg.meter)
estimator = make_estimator(options=options, sampler=sampler)
paused, resume = threading.Event(), threading.Event()
status, changed_by_hook = [], []

def in_child():
    make_estimator().print_statistics()
    outcomes = []
    for call in (lambda: estimator.estimate(1), lambda: setattr(options, "random_seed", 3),
                 lambda: sampler.set_number_of_bins(2)):
        try:
            call()
            outcomes.append("accepted")
        except RuntimeError:
            outcomes.append("refused")
    print(*changed_by_hook, *outcomes, file=sys.stderr, flush=True)

def fork():
    pid = os.fork()
    if pid == 0:
        in_child()
        os._exit(0)
    deadline = time.monotonic() + 20
    while (ended := os.waitpid(pid, os.WNOHANG)) == (0, 0) and time.monotonic() < deadline:
        time.sleep(0.01)
    if ended == (0, 0):
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    status.append("hung" if ended == (0, 0) else os.waitstatus_to_exitcode(ended[1]))

class Pausing(Recorder):
    def write(self, text):
        if "1/" in text and not paused.is_set():
            paused.set()
            {in_write}
        return super().write(text)

sys.stdout = stream = Pausing()
{run}
sys.stdout = sys.__stdout__
print(*status, stream.text.count("/3 "), file=sys.stderr)
"""

# Registered before anything of the package is imported. Python runs
# after-fork hooks in the order they were registered, so this one runs before
# any hook the package could register of its own.
HOOK_BEFORE_THE_IMPORT = """
import os

def change_in_child():
    try:
        options.random_seed = 3
        changed_by_hook.append("accepted")
    except RuntimeError:
        changed_by_hook.append("refused")

os.register_at_fork(after_in_child=change_in_child)
"""

OTHER_THREAD = """
worker = threading.Thread(target=estimator.estimate, args=(3,), kwargs={"progress": True})
worker.start()
paused.wait()
fork()
resume.set()
worker.join()
"""


@pytest.mark.parametrize(
    "hook, in_write, run, in_the_child",
    [
        # The estimate's marks stay: it goes on in the child.
        ("", "fork()", "estimator.estimate(3, progress=True)", "refused refused refused"),
        # The worker's estimate does not exist in the child, nor do its marks.
        ("", "resume.wait()", OTHER_THREAD, "accepted accepted accepted"),
        # Not even for the first hook to run in the child.
        (HOOK_BEFORE_THE_IMPORT, "resume.wait()", OTHER_THREAD, "accepted accepted accepted accepted"),
    ],
    ids=["on the estimate's thread", "on another thread", "a hook registered before the import, another thread"],
)
def test_a_fork_during_a_progress_write(hook, in_write, run, in_the_child):
    err = finished(child(FORK.format(in_write=in_write, run=run), before_prelude=hook), timeout=60)
    assert err.splitlines() == [in_the_child, "0 3"]
