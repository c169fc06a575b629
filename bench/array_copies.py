"""The large copies into NumPy arrays: a packing's radii and positions, a
Metropolis simulator's cumulative displacements, an estimate's mean_g.

Each reader is timed on fresh output (best of a few reads), as milliseconds per
read and nanoseconds per copied double, at 10^7 and 10^8 doubles where memory
allows. Prints figures only.

    python bench/array_copies.py [--baseline DIR]

With --baseline, DIR holds another build of the Korvane package (for example a
copy of an earlier installed one); its timings of the same cases, taken in a
child process in the same run, stand beside this build's.
"""

import gc
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

import baseline  # noqa: E402
import Korvane._native.result  # noqa: E402,F401  (registers PackingResult)
import Korvane._native.statistics  # noqa: E402,F401
from factories import lattice_configuration, make_configuration, make_domain, make_estimator, ureg  # noqa: E402
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator  # noqa: E402

# No simulator makes results of a given configuration: they are built through the test-only module.
from Korvane._native import _testing  # noqa: E402

REPEATS = 5
# Spheres per configuration: 10^7 and 10^8 position doubles.
SPHERES = (3_333_334, 33_333_334)
# Spheres of the Metropolis start (its validation takes seconds per million).
METROPOLIS_SPHERES = (3_333_334,)
# Bins of a one-species estimate: mean_g holds that many doubles.
BINS = (10_000_000, 30_000_000)


def best_time(read):
    best = float("inf")
    for _ in range(REPEATS):
        gc.collect()
        start = time.perf_counter()
        value = read()
        best = min(best, time.perf_counter() - start)
        del value
    return best


def cases():
    """(name, doubles copied, seconds) for every reader and size."""
    rows = []
    for n in SPHERES:
        rng = np.random.default_rng(n)
        configuration = make_configuration(rng.random((n, 3)), np.full(n, 1e-3), np.zeros(n, dtype=np.int32))
        result = _testing.make_result(configuration, make_domain(1.0), 1)
        rows.append(("PackingResult.radii", n, best_time(lambda: result.radii)))
        rows.append(("PackingConfiguration.positions", 3 * n, best_time(lambda: configuration.positions)))
        del configuration, result
    for n in METROPOLIS_SPHERES:
        start, radius = lattice_configuration(n, 0.05, seed=1)
        options = MetropolisOptions()
        options.maximum_displacement = radius * ureg.meter
        simulator = MetropolisSimulator(make_domain(1.0), start, options)
        del start
        rows.append(("MetropolisSimulator.cumulative_displacements", 3 * n,
                     best_time(lambda: simulator.cumulative_displacements)))
        del simulator
    for bins in BINS:
        estimate = make_estimator(number_of_bins=bins).estimate(1)
        rows.append(("PackingEstimate.mean_g", bins, best_time(lambda: estimate.mean_g)))
        del estimate
    return rows


def baseline_cases(directory):
    return {(name, size): seconds for name, size, seconds in baseline.timings(__file__, directory)}


def main():
    arguments = baseline.parse_arguments(__doc__.split("\n\n")[0])
    if arguments.korvane_only:
        baseline.child_report(cases())
        return
    print(f"bench/array_copies.py: Python {sys.version.split()[0]}, NumPy {np.__version__}, best of {REPEATS}")
    before = baseline_cases(arguments.baseline) if arguments.baseline else {}
    if not before:
        print("  (no --baseline given: the before columns are left out)")
    header = f"{'reader':<45} {'doubles':>11}"
    if before:
        header += f" {'before ms':>10} {'ns/double':>9}"
    print(header + f" {'ms':>10} {'ns/double':>9}" + (f" {'before/now':>10}" if before else ""))
    for name, size, seconds in cases():
        line = f"{name:<45} {size:>11}"
        if before:
            then = before[(name, size)]
            line += f" {then * 1e3:10.1f} {then / size * 1e9:9.2f}"
        line += f" {seconds * 1e3:10.1f} {seconds / size * 1e9:9.2f}"
        if before:
            line += f" {before[(name, size)] / seconds:10.2f}"
        print(line)


if __name__ == "__main__":
    main()
