"""Where the estimator's native output goes when threads, failing streams and Ctrl-C meet it.

Every case runs in a child interpreter, so that a fault which crashes or aborts
the process fails one test instead of the whole run."""

import os
import subprocess
import time

import pytest

from estimator_child import child, finished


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


# The main thread returns while the daemon thread's estimate is writing its
# progress. CPython's own buffered sys.stdout may abort such an exit by itself
# (its lock held by the daemon thread), so the estimate writes to streams
# without that lock: the text stream over descriptor 1 that PYTHONUNBUFFERED
# makes, and a stream of Python code that writes slowly.
@pytest.mark.parametrize(
    "stream",
    [
        "io.TextIOWrapper(io.FileIO(1, 'w', closefd=False), write_through=True)",
        "SlowWriter()",
    ],
    ids=["write-through text stream", "Python stream"],
)
def test_an_estimate_on_a_daemon_thread_at_interpreter_exit(stream):
    process = child(
        f"""
        import io, os

        class SlowWriter:
            def write(self, text):
                time.sleep(0.001)
                return os.write(1, text.encode())

            def flush(self):
                pass

        sys.stdout = {stream}
        estimator = make_estimator(options=make_rsa_options(maximum_consecutive_rejections=20000))
        thread = threading.Thread(target=estimator.estimate, args=(10**6,), kwargs={{"progress": True}}, daemon=True)
        thread.start()
        while estimator.statistics.completed_samples < 3:
            time.sleep(0.01)
        """,
        stdout=subprocess.PIPE,
    )
    with process:
        done = process.finish(timeout=60)
    assert (done.returncode, done.err) == (0, ""), done.err
    assert done.out.startswith("PackingEstimator progress\n"), done.out[:200]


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
