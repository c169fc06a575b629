"""A signal during an RSA run: KeyboardInterrupt soon after it, between two
trials, and a realisation that a later run continues and reset empties."""

import json
import signal

import pytest

from child import Child

# Each round prints "ready" just before run(); the parent sends the signal and
# the child answers with the time it caught KeyboardInterrupt and the state of
# the realisation.
CHILD = """
import json, time
{setup}
for _ in range(2):
    print("ready", flush=True)
    try:
        simulator.run()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), json.dumps(state()), flush=True)
start_over()
print(json.dumps(state()), flush=True)
"""

# A run far too long to finish: a big box, no rejection limit, endless iterations.
PUBLIC = """
from factories import make_domain, ureg
from Korvane.monte_carlo import ConstantRadiusSampler, RSAOptions, RSASimulator

options = RSAOptions(random_seed=3, maximum_iterations=10**15, maximum_consecutive_rejections=0,
                     fixed_radius_retry={retry}, grid_cell_size={cell!r} * ureg.meter)
simulator = RSASimulator(make_domain({box!r}), ConstantRadiusSampler(1e-9 * ureg.meter), options)

def state():
    shown = repr(simulator)
    # A run of no trials hands back the realisation as it stands.
    options.maximum_iterations = 0
    result = simulator.run()
    options.maximum_iterations = 10**15
    s = result.statistics
    spheres = int(shown.removeprefix("<RSASimulator spheres=").removesuffix(">"))
    return dict(spheres=spheres, attempted=s.attempted_insertions,
                consistent=s.attempted_insertions == s.accepted_insertions + s.rejected_insertions
                and s.accepted_insertions == s.sphere_count == spheres == len(result.radii))

def start_over():
    simulator.reset()
"""

# The engine itself, with a signal handler that raises as Ctrl-C does.
NATIVE = """
import signal
import Korvane._native.packing, Korvane._native.result, Korvane._native.statistics
from factories import make_domain
from Korvane._native import _testing as native

def interrupt(*_):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, interrupt)
options = native.make_raw_options(maximum_iterations=10**15, fixed_radius_retry={retry}, grid_cell_size={cell!r})
simulator = native.Simulator(make_domain({box!r}), native.SequenceRadiusSampler([0.01], [], 0.01, 1), options)

def state():
    stats = simulator.statistics
    n = len(simulator.radii)
    return dict(spheres=n, attempted=stats["attempted_insertions"],
                consistent=stats["attempted_insertions"] == stats["accepted_insertions"] + stats["rejected_insertions"]
                and stats["sphere_count"] == n == len(simulator.positions) == len(simulator.labels)
                == stats["accepted_insertions"])

def start_over():
    simulator.attempt_single_insertion()
    simulator.reset()
"""

# (setup, retry, fixed cell size, box, signal, seconds between "ready" and the signal)
CASES = {
    "public": (PUBLIC, False, 0.0, 1e-6, signal.SIGINT, 0.5),
    # One radius retried against every sphere (the cells are far too small for a
    # window), with a million retries allowed: the retry loop must notice too.
    "public, retry with tiny cells": (PUBLIC, True, 1e-12, 60e-9, signal.SIGINT, 0.5),
    "native, a raising handler": (NATIVE, False, 1e-4, 1.0, signal.SIGALRM, 0.3),
    "native, a raising handler, retry": (NATIVE, True, 1e-4, 1.0, signal.SIGALRM, 0.3),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_signal_interrupts_a_long_run_and_leaves_a_usable_simulator(case):
    setup, retry, cell, box, signum, delay = CASES[case]
    code = CHILD.format(setup=setup.format(retry=retry, cell=cell, box=box))
    with Child(code) as child:
        rounds = []
        for _ in range(2):
            sent = child.signal_after("ready", delay, signum)
            word, caught, shown = child.line().split(maxsplit=2)
            assert word == "interrupted"
            assert float(caught) - sent < 1.0
            rounds.append(json.loads(shown))
        done = child.finish(timeout=30)
    assert done.returncode == 0, done.err
    first, second = rounds
    assert first["consistent"] and second["consistent"]
    # The second run continued the first one's realisation; reset empties it.
    assert 0 < first["spheres"] <= second["spheres"]
    assert 0 < first["attempted"] < second["attempted"]
    assert json.loads(done.out) == {"spheres": 0, "attempted": 0, "consistent": True}
