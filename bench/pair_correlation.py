"""Partial pair correlation of one packing, side by side with freud and scipy.

For random configurations in a periodic cube, times the uncapped
compute_partial_pair_correlation_function(100, 0) against freud.density.RDF
(one thread) and scipy.spatial.cKDTree.count_neighbors on the same points,
r_max and bins; then the capped mode at M = 10^6 for several N, whose cost
should not depend on N. Prints figures only.
"""

import sys
import time

import numpy as np
import pint

import Korvane._native.packing as packing
import Korvane._native.result  # noqa: F401  (registers PackingResult)

# No simulator makes results yet: they are built through the test-only module.
from Korvane._native import _testing

ureg = pint.get_application_registry()
BINS = 100
BOX = 1.0


def best_time(function, repeats):
    best = float("inf")
    value = None
    for _ in range(repeats):
        start = time.perf_counter()
        value = function()
        best = min(best, time.perf_counter() - start)
    return best, value


def make_result(points):
    n = len(points)
    configuration = packing.PackingConfiguration(
        points * ureg.meter, np.full(n, 1e-3) * ureg.meter, np.zeros(n, dtype=np.int32)
    )
    domain = packing.PackingDomain(BOX * ureg.meter, BOX * ureg.meter, BOX * ureg.meter, periodic=True)
    return _testing.make_result(configuration, domain, 1)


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


def uncapped(rng):
    freud = load_freud()
    # freud needs r_max below half the box (in single precision); 1e-7 relative is far below a bin.
    r_max = BOX / 2 * (1 - 1e-7)
    print(f"uncapped, {BINS} bins, periodic cube, one class, best of repeats (seconds)")
    header = f"{'N':>7} {'Korvane':>9} {'freud':>9} {'cKDTree':>9} {'freud/K':>8} {'cKDTree/K':>10} {'max|g_K - g_tree|':>18}"
    print(header)
    for n, repeats in ((5_000, 3), (20_000, 1)):
        points = rng.random((n, 3)) * BOX
        result = make_result(points)
        ours, (_, g) = best_time(lambda: result.compute_partial_pair_correlation_function(BINS, 0), repeats)
        tree, g_tree = best_time(lambda: ckdtree_rdf(points, r_max), repeats)
        if freud is not None:
            theirs, _ = best_time(lambda: freud_rdf(freud, points, r_max), repeats)
            freud_text, ratio_text = f"{theirs:9.3f}", f"{theirs / ours:8.2f}"
        else:
            freud_text, ratio_text = f"{'-':>9}", f"{'-':>8}"
        difference = np.max(np.abs(g[0, 0] - g_tree))
        print(f"{n:>7} {ours:9.3f} {freud_text} {tree:9.3f} {ratio_text} {tree / ours:10.2f} {difference:18.2e}")


def capped(rng):
    maximum_pairs = 1_000_000
    print(f"\ncapped at M = {maximum_pairs}, {BINS} bins (seconds)")
    print(f"{'N':>9} {'Korvane':>9}")
    for n in (10_000, 100_000, 1_000_000):
        result = make_result(rng.random((n, 3)) * BOX)
        seconds, _ = best_time(lambda: result.compute_partial_pair_correlation_function(BINS, maximum_pairs, 1), 3)
        print(f"{n:>9} {seconds:9.3f}")


def main():
    rng = np.random.default_rng(2026)
    print(f"Python {sys.version.split()[0]}, NumPy {np.__version__}")
    uncapped(rng)
    capped(rng)


if __name__ == "__main__":
    main()
