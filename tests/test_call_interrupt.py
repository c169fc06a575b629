"""Ctrl-C during the long calls outside the simulators' runs: KeyboardInterrupt
soon after the signal, and the objects involved as they were."""

import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

# The child reports on a copy of its stdout and sends fd 1 itself to /dev/null,
# where print_bins writes. `probe` reads the objects the call uses, before and after.
CHILD = """
import os, sys, time
sys.path.insert(0, {tests!r})
import numpy as np
{setup}
report = os.fdopen(os.dup(1), "w")
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
before = {probe}
print("start", file=report, flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), file=report, flush=True)
    print("unchanged" if {probe} == before else "changed", file=report, flush=True)
else:
    print("finished", file=report, flush=True)
"""

METROPOLIS = """
import Korvane._native.result
from factories import lattice_configuration, make_configuration, make_domain, ureg
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator
start, radius = lattice_configuration(60_000, 0.05, seed=1)
positions = start.positions.magnitude
radii = np.full(len(positions), radius)
options = MetropolisOptions()
options.maximum_displacement = radius * ureg.meter
"""

# One sphere so large that the cells would span a third of the box: the
# validation scans all 1.8e9 pairs.
LARGE_SPHERE = METROPOLIS + """
far = np.linalg.norm(positions - 0.5, axis=1) > 0.14
positions = np.vstack([[0.5, 0.5, 0.5], positions[far]])
radii = np.r_[0.13, radii[far]]
start = make_configuration(positions, radii)
"""

# Every centre a box length beyond x = 1, which a periodic box accepts: no
# centre lies on the cells, so each sphere is scanned against all later ones.
UNWRAPPED = METROPOLIS + """
start = make_configuration(positions + [1.0, 0.0, 0.0], radii)
"""

NEW_SIMULATOR = "MetropolisSimulator(make_domain(), start, options)"
START_POSITIONS = "start.positions.magnitude.tobytes()"

PACKING = """
from factories import make_domain, make_result, random_configuration
result = make_result(random_configuration(60_000, classes=2, seed=1), make_domain(), 2)
"""
PACKING_STATE = "result.compute_partial_pair_distances(5000, 3)[0].tobytes()"

# Half a million classes: a table of seven cells each.
MANY_CLASSES = """
from factories import make_percus_yevick_domain
domain = make_percus_yevick_domain(size=1e-4, radii=np.linspace(1e-8, 3e-8, 500_000))
"""
DOMAIN = """
from factories import make_percus_yevick_domain
domain = make_percus_yevick_domain()
"""
DOMAIN_STATE = "(repr(domain), domain.sample_radii(5, seed=7).magnitude.tobytes())"

# (id, setup, call, probe, seconds between the first line and the signal).
# The capped pair calls are kept to a few hundred megabytes, so they last about
# a second; the signal comes early.
CALLS = [
    ("Metropolis validation, scan of all pairs", LARGE_SPHERE, NEW_SIMULATOR, START_POSITIONS, 0.5),
    ("Metropolis validation, unwrapped start", UNWRAPPED, NEW_SIMULATOR, START_POSITIONS, 0.5),
    (
        "capped pair correlation",
        PACKING,
        "result.compute_partial_pair_correlation_function(100, 8_000_000, 3)",
        PACKING_STATE,
        0.1,
    ),
    ("capped pair distances", PACKING, "result.compute_partial_pair_distances(6_000_000, 3)", PACKING_STATE, 0.1),
    ("bins_table of many classes", MANY_CLASSES, "domain.bins_table()", DOMAIN_STATE, 0.3),
    ("print_bins of many classes", MANY_CLASSES, "domain.print_bins()", DOMAIN_STATE, 0.3),
    ("sample_radii", DOMAIN, "domain.sample_radii(10**8, seed=1)", DOMAIN_STATE, 0.5),
]


@pytest.mark.parametrize("setup, call, probe, delay", [pytest.param(*case[1:], id=case[0]) for case in CALLS])
def test_sigint_interrupts_the_call_within_a_second(setup, call, probe, delay):
    code = CHILD.format(tests=str(Path(__file__).parent), setup=textwrap.dedent(setup), call=call, probe=probe)
    # Unbuffered, so that readline takes no more than its line and communicate
    # sees the rest.
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    try:
        assert child.stdout.readline() == b"start\n"
        time.sleep(delay)
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        word, *caught = child.stdout.readline().split()
        rest, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert word == b"interrupted", err
    assert float(caught[0]) - sent < 1.0
    assert rest == b"unchanged\n" and child.returncode == 0, err
