"""Ctrl-C during MetropolisSimulator.run(): a prompt KeyboardInterrupt and a simulator that still works."""

import json

import pytest

from child import Child

CHILD = """
import json, time
import numpy as np
import Korvane._native.result
from factories import lattice_configuration, make_configuration, make_domain, ureg
from Korvane._native import _testing
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator

if {n}:
    start, radius = lattice_configuration({n}, 0.3, seed=1)
else:
    start, radius = make_configuration(np.empty((0, 3)), []), 0.01
options = MetropolisOptions()
options.random_seed = 3
options.maximum_displacement = 0.3 * radius * ureg.meter
options.number_of_sweeps = 10**9
simulator = MetropolisSimulator(make_domain(1.0, periodic={periodic}), start, options)
_testing.metropolis_use_cell_list(simulator, {cells})
print("running", flush=True)
try:
    simulator.run()
    raise SystemExit("the run ended without an interrupt")
except KeyboardInterrupt:
    caught = time.monotonic()
s = simulator.statistics
record = dict(
    caught=caught,
    counts=[s.attempted_moves, s.accepted_moves, s.rejected_moves, s.completed_sweeps],
    runtime=s.total_runtime_seconds,
    moved=int(np.count_nonzero(np.any(simulator.cumulative_displacements.magnitude != 0.0, axis=1))),
)
# Every accepted move changed its position and its displacement together.
drift = simulator.sphere_configuration.positions.magnitude - start.positions.magnitude
drift = drift - simulator.cumulative_displacements.magnitude
record["drift"] = float(np.abs(drift - np.round(drift)).max(initial=0.0))
# The interrupted chain continues, and a reset starts the seeded chain afresh.
before = s.attempted_moves
simulator.run_sweeps(2)
record["continued"] = simulator.statistics.attempted_moves - before
simulator.reset()
simulator.run_sweeps(2)
fresh = MetropolisSimulator(make_domain(1.0, periodic={periodic}), start, options)
fresh.run_sweeps(2)
record["reset_reproduces"] = bool(
    np.array_equal(simulator.sphere_configuration.positions.magnitude, fresh.sphere_configuration.positions.magnitude)
)
print(json.dumps(record), flush=True)
"""


@pytest.mark.parametrize(
    "n, periodic, cells",
    [(4000, True, True), (4000, False, True), (3000, True, False), (0, True, True)],
    ids=["cells, periodic", "cells, walled", "full scan", "no spheres"],
)
def test_sigint_stops_a_long_run_promptly(n, periodic, cells):
    with Child(CHILD.format(n=n, periodic=periodic, cells=cells)) as child:
        sent = child.signal_after("running", 0.5)
        done = child.finish(timeout=30)
    assert done.returncode == 0, done.err
    record = json.loads(done.out)
    assert record["caught"] - sent < 1.0
    attempted, accepted, rejected, sweeps = record["counts"]
    assert attempted == accepted + rejected
    if n:
        # Interrupted between two moves: completed sweeps plus part of one.
        assert sweeps * n <= attempted < (sweeps + 1) * n
        assert 0 < record["moved"] <= n
    else:
        assert sweeps > 0
    assert record["drift"] < 1e-12
    assert record["runtime"] > 0.4
    assert record["continued"] == 2 * n
    assert record["reset_reproduces"]
