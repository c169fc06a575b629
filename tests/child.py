"""A child interpreter for the tests that must not share the test run's process:
interrupted calls, faults that could crash or hang, threads at interpreter exit.

The pipes are read unbuffered into buffers of our own, so that no line the
child wrote at once is lost between reading a line and collecting the rest, and
every read has a deadline. Used as a context manager, the child is killed on
every way out of the block."""

import ctypes
import os
import select
import signal
import struct
import subprocess
import sys
import textwrap
import time
from pathlib import Path
from typing import NamedTuple

TESTS = str(Path(__file__).resolve().parent)


class Finished(NamedTuple):
    returncode: int
    out: str
    err: str


# A child inherits an ignored SIGINT (a background job of a shell script runs
# so), and Python then leaves it ignored: Ctrl-C is made to raise in every child.
PRELUDE = f"""\
import signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path.insert(0, {TESTS!r})
"""


class Child:
    """Runs `code` (dedented) in a fresh interpreter with the tests folder on
    sys.path and Python's own SIGINT handler. `line` reads from the stream named
    by `reading`; both pipes are drained meanwhile, so a chatty other stream
    cannot block the child."""

    def __init__(self, code, *, reading="stdout", **popen):
        popen = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **popen}
        script = PRELUDE + textwrap.dedent(code)
        self.process = subprocess.Popen([sys.executable, "-c", script], bufsize=0, **popen)
        self._pipes = {name: getattr(self.process, name) for name in ("stdout", "stderr")}
        self._reading = reading
        self._received = {name: bytearray() for name in self._pipes}

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for pipe in self._pipes.values():
            if pipe is not None:
                pipe.close()

    def _open_pipes(self):
        return [pipe for pipe in self._pipes.values() if pipe is not None and not pipe.closed]

    def _read(self, deadline):
        """Takes what the child has written, waiting for something until the deadline."""
        pipes = self._open_pipes()
        ready, _, _ = select.select(pipes, [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            raise TimeoutError(f"the child wrote nothing more in time; so far: {self._so_far()}")
        for name, pipe in self._pipes.items():
            if pipe in ready:
                chunk = os.read(pipe.fileno(), 1 << 16)
                if chunk:
                    self._received[name] += chunk
                else:
                    pipe.close()

    def _so_far(self):
        return {name: bytes(data).decode(errors="replace") for name, data in self._received.items()}

    def line(self, timeout=60.0):
        """The next line of the stream read, without its newline."""
        deadline = time.monotonic() + timeout
        pipe, buffer = self._pipes[self._reading], self._received[self._reading]
        if pipe is None:
            raise ValueError(f"the child's {self._reading} is not a pipe")
        while b"\n" not in buffer:
            if pipe.closed:
                raise AssertionError(f"the child closed its {self._reading} before a whole line: {self._so_far()}")
            self._read(deadline)
        end = buffer.index(b"\n")
        text = bytes(buffer[:end]).decode()
        del buffer[: end + 1]
        return text

    def signal_after(self, marker, delay=0.5, signum=signal.SIGINT):
        """Waits for the line `marker`, sleeps `delay` seconds and sends `signum`;
        returns the time of sending, on the clock of time.monotonic()."""
        line = self.line()
        assert line == marker, (line, self._so_far())
        time.sleep(delay)
        sent = time.monotonic()
        self.process.send_signal(signum)
        return sent

    def finish(self, timeout=60.0):
        """Waits for the child to exit; what it wrote and `line` did not take."""
        deadline = time.monotonic() + timeout
        while self._open_pipes():
            self._read(deadline)
        returncode = self.process.wait(timeout=max(0.0, deadline - time.monotonic()))
        out, err = (bytes(self._received[name]).decode() for name in ("stdout", "stderr"))
        return Finished(returncode, out, err)


def stdout_environment(buffered):
    """The test run's environment for a child whose C stdout is fully buffered
    into a pipe or file, as on a user's machine where PYTHONUNBUFFERED is unset,
    or unbuffered, as the variable makes it."""
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
    return environment if buffered else {**environment, "PYTHONUNBUFFERED": "1"}


def run_child(code, timeout=60.0, **popen):
    """Runs `code` in a child to its end."""
    with Child(code, **popen) as child:
        return child.finish(timeout)


# Reports on a copy of its stdout and sends fd 1 itself to /dev/null, where
# calls that print write. `probe` reads the objects the call uses.
INTERRUPTED_CALL = """
import os, sys
import numpy as np
{setup}
report = os.fdopen(os.dup(1), "w")
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
before = {probe}
print("start", file=report, flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", file=report, flush=True)
    print("unchanged" if {probe} == before else "changed", file=report, flush=True)
else:
    print("finished", file=report, flush=True)
"""


def interrupt_call(setup, call, probe, delay):
    """Runs `call` after `setup` in a child and sends SIGINT `delay` seconds after
    the call starts. Returns the seconds until the child answered, and the rest
    of its output: a line "unchanged" when `probe` reads as before the call."""
    code = INTERRUPTED_CALL.format(setup=textwrap.dedent(setup), call=call, probe=probe)
    with Child(code) as child:
        sent = child.signal_after("start", delay)
        answer = child.line()
        elapsed = time.monotonic() - sent
        done = child.finish()
    assert answer == "interrupted" and done.returncode == 0, done
    return elapsed, done.out


def make_writes_to_stdout_take_nothing():
    """Installs a seccomp filter on the calling process (x86_64 only) that makes
    every write() to descriptor 1 return 0 without writing, so that descriptor
    takes nothing and names no error. False when the filter cannot be installed."""

    def instruction(code, k, true=0, false=0):
        return struct.pack("HBBI", code, true, false, k)

    load, equals, answer = 0x20, 0x15, 0x06
    program = b"".join(
        [
            instruction(load, 4), instruction(equals, 0xC000003E, 0, 5),  # seccomp_data.arch: x86_64
            instruction(load, 0), instruction(equals, 1, 0, 3),  # nr: write
            instruction(load, 16), instruction(equals, 1, 0, 1),  # args[0]: descriptor 1
            instruction(answer, 0x00050000),  # SECCOMP_RET_ERRNO, errno 0: the call returns 0
            instruction(answer, 0x7FFF0000),  # SECCOMP_RET_ALLOW
        ]
    )

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]

    libc = ctypes.CDLL(None)
    pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2
    filter_program = Program(len(program) // 8, program)
    return (libc.prctl(pr_set_no_new_privs, 1, 0, 0, 0) == 0
            and libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.byref(filter_program), 0, 0) == 0)
