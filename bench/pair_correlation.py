"""Partial pair correlation of one packing, side by side with freud and scipy.

For random configurations in a periodic cube, times the uncapped
compute_partial_pair_correlation_function(100, 0) against freud.density.RDF
(one thread) and scipy.spatial.cKDTree.count_neighbors on the same points,
r_max and bins; then the capped mode at M = 10^6 for several N, whose cost
should not depend on N. Prints figures only.

    python bench/pair_correlation.py [--baseline DIR]

With --baseline, DIR holds another build of the Korvane package (for example a
copy of an earlier installed one); its timings of the same cases, taken in a
child process in the same run, stand beside this build's.
"""

import sys
import time

import numpy as np
import pint

import baseline
import Korvane._native.packing as packing
import Korvane._native.result  # noqa: F401  (registers PackingResult)

# No simulator makes results yet: they are built through the test-only module.
from Korvane._native import _testing

ureg = pint.get_application_registry()
BINS = 100
BOX = 1.0
UNCAPPED = ((5_000, 3), (20_000, 1))  # (N, repeats)
MAXIMUM_PAIRS = 1_000_000
CAPPED = (10_000, 100_000, 1_000_000)


def best_time(function, repeats):
    best = float("inf")
    value = None
    for _ in range(repeats):
        start = time.perf_counter()
        value = function()
        best = min(best, time.perf_counter() - start)
    return best, value


def points_for(n, salt):
    # The same points in this process and in a baseline's.
    return np.random.default_rng([2026, n, salt]).random((n, 3)) * BOX


def make_result(points):
    n = len(points)
    configuration = packing.PackingConfiguration(
        points * ureg.meter, np.full(n, 1e-3) * ureg.meter, np.zeros(n, dtype=np.int32)
    )
    domain = packing.PackingDomain(BOX * ureg.meter, BOX * ureg.meter, BOX * ureg.meter, periodic=True)
    return _testing.make_result(configuration, domain, 1)


def korvane_times():
    """Seconds per case, and the uncapped g's for comparison."""
    uncapped, g = {}, {}
    for n, repeats in UNCAPPED:
        result = make_result(points_for(n, 0))
        uncapped[n], (_, g[n]) = best_time(lambda: result.compute_partial_pair_correlation_function(BINS, 0), repeats)
    capped = {}
    for n in CAPPED:
        result = make_result(points_for(n, 1))
        capped[n], _ = best_time(lambda: result.compute_partial_pair_correlation_function(BINS, MAXIMUM_PAIRS, 1), 3)
    return uncapped, capped, g


def baseline_times(directory):
    """The same cases timed by another build, in a child process."""
    times = baseline.timings(__file__, directory)
    return {int(n): t for n, t in times["uncapped"].items()}, {int(n): t for n, t in times["capped"].items()}


def load_freud():
    try:
        import freud
    except ImportError as error:
        print(f"freud-analysis is not available ({error}); comparing with cKDTree only")
        return None
    freud.parallel.set_num_threads(1)
    return freud


def freud_rdf(freud, points, r_max):
    box = freud.box.Box.cube(BOX)
    rdf = freud.density.RDF(bins=BINS, r_max=r_max)
    # freud's box is centred on the origin.
    rdf.compute(system=(box, points - BOX / 2))
    return rdf.rdf


def ckdtree_rdf(points, r_max):
    from scipy.spatial import cKDTree

    tree = cKDTree(points, boxsize=BOX)
    edges = np.linspace(0.0, r_max, BINS + 1)
    # Ordered pairs within each edge, self pairs (distance 0) included.
    cumulative = tree.count_neighbors(tree, edges).astype(float)
    counts = np.diff(cumulative)
    n = len(points)
    shells = 4 * np.pi / 3 * (edges[1:] ** 3 - edges[:-1] ** 3)
    return counts / (n * (n - 1) / BOX**3 * shells)


def print_uncapped(ours, g, before):
    freud = load_freud()
    # freud needs r_max below half the box (in single precision); 1e-7 relative is far below a bin.
    r_max = BOX / 2 * (1 - 1e-7)
    print(f"uncapped g_ij(r), {BINS} bins, periodic cube, one class: best of repeats in seconds, ns per pair,")
    print("and the other programs' times over Korvane's (above 1: Korvane is faster)")
    if not before:
        print("  (no --baseline given: the before columns are left out)")
    columns = [("N", 7), *([("before", 9)] if before else []), ("Korvane", 9), ("ns/pair", 8),
               *([("freud", 9)] if freud else []), ("cKDTree", 9), *([("before/K", 9)] if before else []),
               *([("freud/K", 8)] if freud else []), ("cKDTree/K", 10), ("max|g_K - g_tree|", 18)]
    print(" ".join(f"{name:>{width}}" for name, width in columns))
    for n, repeats in UNCAPPED:
        points = points_for(n, 0)
        tree, g_tree = best_time(lambda: ckdtree_rdf(points, r_max), repeats)
        theirs = best_time(lambda: freud_rdf(freud, points, r_max), repeats)[0] if freud is not None else None
        per_pair = ours[n] / (n * (n - 1) / 2) * 1e9
        cells = [f"{n:>7}", *([f"{before[n]:9.3f}"] if before else []), f"{ours[n]:9.3f}", f"{per_pair:8.2f}",
                 *([f"{theirs:9.3f}"] if freud else []), f"{tree:9.3f}",
                 *([f"{before[n] / ours[n]:9.2f}"] if before else []),
                 *([f"{theirs / ours[n]:8.2f}"] if freud else []), f"{tree / ours[n]:10.2f}",
                 f"{np.max(np.abs(g[n][0, 0] - g_tree)):18.2e}"]
        print(" ".join(cells))


def print_capped(ours, before):
    print(f"\ncapped g_ij(r) at M = {MAXIMUM_PAIRS} sampled pairs, {BINS} bins: best of 3 in seconds")
    if not before:
        print("  (no --baseline given: Korvane only)")
        print(f"{'N':>9} {'Korvane':>9}")
        for n in CAPPED:
            print(f"{n:>9} {ours[n]:9.3f}")
        return
    print(f"{'N':>9} {'before':>9} {'Korvane':>9} {'before/K':>9}")
    for n in CAPPED:
        print(f"{n:>9} {before[n]:9.3f} {ours[n]:9.3f} {before[n] / ours[n]:9.2f}")


def main():
    arguments = baseline.parse_arguments(__doc__.split("\n\n")[0])
    if arguments.korvane_only:
        uncapped, capped, _ = korvane_times()
        baseline.child_report({"uncapped": uncapped, "capped": capped})
        return
    print(f"bench/pair_correlation.py: Python {sys.version.split()[0]}, NumPy {np.__version__}")
    before_uncapped, before_capped = baseline_times(arguments.baseline) if arguments.baseline else ({}, {})
    uncapped, capped, g = korvane_times()
    print_uncapped(uncapped, g, before_uncapped)
    print_capped(capped, before_capped)


if __name__ == "__main__":
    main()
