"""Time per ensemble realisation, split into the RSA run and the g_ij(r) reduction.

A three-class population (radii 1, 1.5 and 2 in weights 3 : 2 : 2) fills a periodic
cube up to a packing fraction of 0.30; g_ij(r) takes 50 radial bins, over all
pairs (uncapped) or a uniform sample of them (capped). The last columns time whole
PackingEstimator.estimate calls per realisation beside the sum of the parts.
"""

import math
import time

from Korvane._unit_registry import get_ureg
from Korvane.monte_carlo import DiscreteRadiusSampler, PackingDomain, PackingEstimator, RSAOptions, RSASimulator

ureg = get_ureg()
RADII = [1.0, 1.5, 2.0]
WEIGHTS = [3.0, 2.0, 2.0]
FRACTION = 0.30
BINS = 50
SAMPLES = 3
SIZES = [1_000, 4_000, 16_000]
CAPS = [0, 1_000_000, 100_000]


def setup(n):
    mean_volume = sum(w * (4.0 / 3.0) * math.pi * r**3 for r, w in zip(RADII, WEIGHTS)) / sum(WEIGHTS)
    length = (n * mean_volume / FRACTION) ** (1.0 / 3.0) * ureg.meter
    domain = PackingDomain(length, length, length)
    sampler = DiscreteRadiusSampler([r * ureg.meter for r in RADII], WEIGHTS)
    options = RSAOptions(random_seed=3, target_sphere_count=n, maximum_consecutive_rejections=0,
                         maximum_iterations=10**9)
    return domain, sampler, options


def main():
    print("bench/estimator.py: seconds per realisation (the mean over a row's realisations), Korvane only")
    print(f"three-class RSA to packing fraction {FRACTION}, {BINS} radial bins, {SAMPLES} realisations per row")
    print("  RSA s, g_ij s  the RSA run and the g_ij(r) reduction of one realisation, timed apart")
    print("  g_ij/RSA       the ratio of the two; ns/pair is g_ij s per examined pair (cap 'all': every pair)")
    print("  estimate s     a whole PackingEstimator.estimate call, divided by its realisations")
    print("  parts s        RSA s + g_ij s, to set beside estimate s\n")
    header = (f"{'spheres':>8} {'pairs':>12} {'cap':>10} {'RSA s':>9} {'g_ij s':>9} {'g_ij/RSA':>9}"
              f" {'ns/pair':>8} {'estimate s':>11} {'parts s':>9}")
    print(header)
    print("-" * len(header))
    for n in SIZES:
        domain, sampler, options = setup(n)
        simulator = RSASimulator(domain, sampler, options)
        rsa_seconds, packings = 0.0, []
        for _ in range(SAMPLES):
            simulator.reset()
            started = time.perf_counter()
            packings.append(simulator.run().binding)
            rsa_seconds += time.perf_counter() - started
        rsa_seconds /= SAMPLES
        pairs = n * (n - 1) // 2
        for cap in CAPS:
            started = time.perf_counter()
            for packing in packings:
                packing.compute_partial_pair_correlation_function(BINS, cap, 0)
            g_seconds = (time.perf_counter() - started) / SAMPLES
            examined = pairs if cap == 0 or cap >= pairs else cap
            estimator = PackingEstimator(domain, sampler, options, BINS)
            started = time.perf_counter()
            estimator.estimate(SAMPLES, cap)
            estimate_seconds = (time.perf_counter() - started) / SAMPLES
            print(f"{n:>8} {pairs:>12} {cap if cap else 'all':>10} {rsa_seconds:>9.4f} {g_seconds:>9.4f}"
                  f" {g_seconds / rsa_seconds:>9.3f} {1e9 * g_seconds / examined:>8.2f} {estimate_seconds:>11.4f}"
                  f" {rsa_seconds + g_seconds:>9.4f}")


if __name__ == "__main__":
    main()
