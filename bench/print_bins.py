"""PercusYevickDomain.print_bins of a 60,000-class table (about 7 MB) into a
regular file, into a pipe that another process reads, and into a pipe that a
thread of the same process reads, as a notebook kernel reads descriptor 1.

Each case runs in a child interpreter with a deadline, since a build that keeps
the interpreter lock while it waits for the pipe never finishes the last one.
Prints the best of a few calls, in milliseconds and MB/s. Prints figures only.

    python bench/print_bins.py [--baseline DIR]

With --baseline, DIR holds another build of the Korvane package (for example a
copy of an earlier installed one); its timings of the same cases stand beside
this build's.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import baseline

TESTS = str(Path(__file__).resolve().parent.parent / "tests")
CLASSES = 60_000
REPEATS = 5
DEADLINE = 20.0
TARGETS = {"file": "a regular file", "process": "a pipe read by another process", "thread": "a pipe read by a thread"}

CHILD = """
import json, os, subprocess, sys, tempfile, threading, time
import numpy as np
sys.path.insert(0, {tests!r})
from factories import make_percus_yevick_domain

d = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, {classes}))
size = len(d.bins_table())
target = {target!r}
if target == "file":
    file = tempfile.TemporaryFile()
    given = file.fileno()
elif target == "process":
    reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    given = reader.stdin.fileno()
else:
    taken, given = os.pipe()
    threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(taken, 1 << 16), b"")], daemon=True).start()
os.dup2(given, 1)
best = float("inf")
for _ in range({repeats}):
    start = time.perf_counter()
    d.print_bins()
    best = min(best, time.perf_counter() - start)
print(json.dumps([best, size]), file=sys.stderr)
"""


def time_case(target, directory):
    """(seconds, bytes) of the best call, or None when the child did not finish in time."""
    environment = dict(os.environ)
    if directory is not None:
        environment["PYTHONPATH"] = os.path.abspath(directory)
    code = CHILD.format(tests=TESTS, classes=CLASSES, target=target, repeats=REPEATS)
    try:
        done = subprocess.run([sys.executable, "-c", code], env=environment, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        sys.exit(done.stderr)
    return json.loads(done.stderr.splitlines()[-1])


def cell(timing):
    if timing is None:
        return f"{'no end in ' + format(DEADLINE, 'g') + ' s':>24}"
    seconds, size = timing
    return f"{seconds * 1e3:>10.1f} ms {size / seconds / 1e6:>7.0f} MB/s"


def main():
    arguments = baseline.parse_arguments(__doc__.splitlines()[0])
    builds = {"this build": None}
    if arguments.baseline:
        builds["baseline"] = arguments.baseline
    print(f"print_bins, {CLASSES} classes, best of {REPEATS}")
    print(f"{'into':<34}" + "".join(f"{name:>25}" for name in builds))
    for target, label in TARGETS.items():
        print(f"{label:<34}" + "".join(f" {cell(time_case(target, directory))}" for directory in builds.values()))


if __name__ == "__main__":
    main()
