"""Metropolis moves per second against the sphere count, cell list and full scan.

Equal spheres start on a jittered simple cubic lattice at packing fraction 0.3
in a periodic unit box and are equilibrated for a few sweeps; the trial
displacement is 0.15 diameters, close to the step the comparison program tunes
itself to. The periodic moves are timed twice on the same chain: once with the cell list
the simulator uses, once forced onto the scan of all spheres (when the test-only
module is built), which is what every move cost before the cell list.

When the hand-written comparison program's source (`mc_rate.cpp`, looked up in
$KORVANE_ANCHORS, else in shared/anchors beside the repository) is present and
g++ is available, it is compiled into a temporary folder and its figure is
printed beside ours. Its figure includes its own O(N^2) pair sampling, which
dominates at large N, so it is run only up to N = 8000.
"""

import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

import comparison_programs  # noqa: E402
import Korvane._native.result  # noqa: E402,F401  (registers the native result that runs return)
from factories import lattice_configuration, make_domain, ureg  # noqa: E402
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator  # noqa: E402

try:
    from Korvane._native import _testing
except ImportError:
    _testing = None

PACKING_FRACTION = 0.3
SPHERE_COUNTS = (500, 2000, 4000, 8000, 32000)
DISPLACEMENT_IN_DIAMETERS = 0.15
EQUILIBRATION_SWEEPS = 20
# About a second of moves with the cell list, and of distance tests with the scan.
CELL_MOVE_BUDGET = 1.5e6
SCAN_PAIR_BUDGET = 2e8
ANCHOR_LARGEST_N = 8000


def equilibrated_simulator(n, periodic=True):
    start, radius = lattice_configuration(n, PACKING_FRACTION, seed=n)
    options = MetropolisOptions()
    options.random_seed = 1
    options.maximum_displacement = DISPLACEMENT_IN_DIAMETERS * 2.0 * radius * ureg.meter
    simulator = MetropolisSimulator(make_domain(1.0, periodic=periodic), start, options)
    simulator.run_sweeps(EQUILIBRATION_SWEEPS)
    return simulator


def moves_per_second(simulator, sweeps):
    before = simulator.statistics.attempted_moves
    wall = time.perf_counter()
    simulator.run_sweeps(sweeps)
    wall = time.perf_counter() - wall
    return (simulator.statistics.attempted_moves - before) / wall


def measure(n):
    simulator = equilibrated_simulator(n)
    accepted = simulator.statistics.accepted_moves
    attempted = simulator.statistics.attempted_moves
    cells = moves_per_second(simulator, max(3, int(CELL_MOVE_BUDGET / n)))
    acceptance = (simulator.statistics.accepted_moves - accepted) / (simulator.statistics.attempted_moves - attempted)
    scan = None
    if _testing is not None:
        _testing.metropolis_use_cell_list(simulator, False)
        scan = moves_per_second(simulator, max(1, int(SCAN_PAIR_BUDGET / n**2)))
    walled = moves_per_second(equilibrated_simulator(n, periodic=False), max(3, int(CELL_MOVE_BUDGET / n)))
    return cells, scan, walled, acceptance


def anchor_moves_per_second(program, n):
    if program is None or n > ANCHOR_LARGEST_N:
        return None
    output = subprocess.run(
        [str(program), f"{PACKING_FRACTION:.2f}", str(n), "200", "300"], capture_output=True, text=True
    ).stdout
    found = re.search(r"trial_moves_per_s=([0-9.eE+-]+)", output)
    return float(found.group(1)) if found else None


def figure(value, width=10):
    return f"{value:>{width}.3g}" if value is not None else f"{'-':>{width}}"


def main():
    print(
        f"bench/metropolis.py: Metropolis moves per second, periodic box, packing fraction {PACKING_FRACTION},"
        f" displacement {DISPLACEMENT_IN_DIAMETERS} diameters"
    )
    header = (
        f"{'N':>6} {'cells':>10} {'full scan':>10} {'speed-up':>9} {'hand C++':>10} {'vs C++':>7} {'acceptance':>11}"
        f" {'walled':>10}"
    )
    with tempfile.TemporaryDirectory() as folder:
        program, missing = comparison_programs.build("mc_rate.cpp", folder, "mc")
        if program is None:
            print(f"hand C++ comparison skipped: {missing}; its columns stay empty.")
        print(header)
        print("-" * len(header))
        for n in SPHERE_COUNTS:
            cells, scan, walled, acceptance = measure(n)
            anchor = anchor_moves_per_second(program, n)
            speed_up = f"{cells / scan:>9.1f}" if scan else f"{'-':>9}"
            versus = f"{cells / anchor:>7.2f}" if anchor else f"{'-':>7}"
            print(
                f"{n:>6} {figure(cells)} {figure(scan)} {speed_up} {figure(anchor)} {versus}"
                f" {acceptance:>11.4f} {figure(walled)}"
            )
    print("cells: the simulator as it runs; full scan: the same chain forced to test every other sphere.")
    print("walled: the cell list in the same box with hard walls.")
    print("hand C++: the comparison program at the same N and packing fraction (its own tuned step, RSA start).")


if __name__ == "__main__":
    main()
