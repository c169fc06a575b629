"""Metropolis sweeps: time per sweep and acceptance rate against the sphere count.

Equal spheres start on a jittered simple cubic lattice at packing fraction 0.3
in a periodic unit box; the trial displacement is half the radius. Every move
scans all other spheres, so a sweep should grow like N^2.
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

import Korvane._native.result  # noqa: E402,F401  (registers the native result that runs return)
from factories import lattice_configuration, make_domain, ureg  # noqa: E402
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator  # noqa: E402

PACKING_FRACTION = 0.3
SPHERE_COUNTS = (500, 1000, 2000, 4000)
# Enough sweeps for about two seconds at N = 4000 and more at small N.
PAIR_BUDGET = 1.6e8


def measure(n):
    start, radius = lattice_configuration(n, PACKING_FRACTION, seed=n)
    options = MetropolisOptions()
    options.random_seed = 1
    options.maximum_displacement = 0.5 * radius * ureg.meter
    simulator = MetropolisSimulator(make_domain(1.0, periodic=True), start, options)
    simulator.run_sweeps(1)  # leave the lattice before timing
    simulator.reset()
    sweeps = max(3, int(PAIR_BUDGET / n**2))
    wall = time.perf_counter()
    simulator.run_sweeps(sweeps)
    wall = time.perf_counter() - wall
    statistics = simulator.statistics
    per_sweep = statistics.total_runtime_seconds / statistics.completed_sweeps
    return sweeps, per_sweep, wall / sweeps, statistics.acceptance_rate


def main():
    print(f"Metropolis sweeps, periodic box, packing fraction {PACKING_FRACTION}, displacement 0.5 radius")
    header = f"{'N':>6} {'sweeps':>7} {'ms/sweep':>10} {'wall ms':>9} {'ns/pair':>8} {'acceptance':>11} {'x prev':>7}"
    print(header)
    print("-" * len(header))
    previous = None
    for n in SPHERE_COUNTS:
        sweeps, per_sweep, wall, acceptance = measure(n)
        growth = f"{per_sweep / previous:7.2f}" if previous else f"{'':>7}"
        pair_ns = per_sweep / (n * (n - 1)) * 1e9
        print(
            f"{n:>6} {sweeps:>7} {per_sweep * 1e3:>10.3f} {wall * 1e3:>9.3f} {pair_ns:>8.2f}"
            f" {acceptance:>11.4f} {growth}"
        )
        previous = per_sweep
    print("x prev: time per sweep over that of half as many spheres (4.00 for N^2 growth).")
    print("ns/pair: time per sweep over N(N-1), an upper bound per distance test (rejections stop early).")


if __name__ == "__main__":
    main()
