"""Argument conversions: a scalar length, target_packing_fraction, an array of
10^5 lengths, a list of 10^5 floats as weights and 10^6 number fractions and
weights of NumPy's scalars, each with real values and with NumPy complex ones
(which are refused).

Each conversion is timed as the best of a few rounds of many calls, in
microseconds per call. Prints figures only.

    python bench/conversions.py [--baseline DIR]

With --baseline, DIR holds another build of the Korvane package (for example a
copy of an earlier installed one); its timings of the same cases, taken in a
child process in the same run, stand beside this build's.
"""

import sys
import time

import numpy as np

import baseline
import pint
from Korvane._native.domain import PercusYevickDomain
from Korvane._native.packing import RSAOptions
from Korvane._native.samplers import ConstantRadiusSampler, DiscreteRadiusSampler

ROUNDS = 5
ureg = pint.get_application_registry()
nm = ureg.nanometer
N = 100_000


def set_target_packing_fraction(options, value):
    options.target_packing_fraction = value


# Refused calls, and calls that fail after their conversions (weights of another
# length than the radii).
def refused(call):
    def run():
        try:
            call()
        except (TypeError, ValueError):
            pass

    return run


def cases():
    """(name, calls per round, the call)."""
    options = RSAOptions()
    length, complex_length = 2 * nm, np.complex128(2) * nm
    radii = np.linspace(1, 2, N) * nm
    complex_radii = radii.astype(complex)
    fractions = np.ones(N)
    weights, complex_weights = [1.0] * N, [np.complex128(1)] * N
    weight_array = np.ones(N)
    two_radii = [1, 2] * nm
    float32_weights = [np.float32(1)] * 1_000_000
    object_fractions = np.ones(1_000_000, dtype=object)
    return [
        ("ConstantRadiusSampler, a scalar length", 20_000, lambda: ConstantRadiusSampler(length)),
        ("  a NumPy complex length", 20_000, refused(lambda: ConstantRadiusSampler(complex_length))),
        ("target_packing_fraction = 0.3", 100_000, lambda: set_target_packing_fraction(options, 0.3)),
        ("  a NumPy float32", 100_000, lambda: set_target_packing_fraction(options, np.float32(0.3))),
        ("  a NumPy complex", 100_000,
         refused(lambda: set_target_packing_fraction(options, np.complex128(0.3)))),
        ("PercusYevickDomain, 1e5 radii", 100, lambda: PercusYevickDomain(1e6 * nm, radii, 0.3, fractions)),
        ("  complex radii", 100,
         refused(lambda: PercusYevickDomain(1e6 * nm, complex_radii, 0.3, fractions))),
        ("DiscreteRadiusSampler, 1e5 weights", 100,
         refused(lambda: DiscreteRadiusSampler(two_radii, weights))),
        ("  1e5 weights as a float64 array", 100,
         refused(lambda: DiscreteRadiusSampler(two_radii, weight_array))),
        ("  NumPy complex weights", 10,
         refused(lambda: DiscreteRadiusSampler(two_radii, complex_weights))),
        ("  a 1e6 list of NumPy float32 weights", 3,
         refused(lambda: DiscreteRadiusSampler(two_radii, float32_weights))),
        ("PercusYevickDomain, a 1e6 object array of fractions", 3,
         refused(lambda: PercusYevickDomain(1e6 * nm, [1] * nm, 0.3, object_fractions))),
    ]


def timings():
    """{name: microseconds per call}."""
    rows = {}
    for name, calls, call in cases():
        best = float("inf")
        for _ in range(ROUNDS):
            start = time.perf_counter()
            for _ in range(calls):
                call()
            best = min(best, (time.perf_counter() - start) / calls)
        rows[name] = best * 1e6
    return rows


def main():
    arguments = baseline.parse_arguments(__doc__.split("\n\n")[0])
    if arguments.korvane_only:
        baseline.child_report(timings())
        return
    print(f"bench/conversions.py: Python {sys.version.split()[0]}, NumPy {np.__version__}, best of {ROUNDS}")
    before = baseline.timings(__file__, arguments.baseline) if arguments.baseline else {}
    if not before:
        print("  (no --baseline given: the before column is left out)")
    header = f"{'conversion':<42}" + (f" {'before µs':>11}" if before else "") + f" {'µs':>11}"
    print(header + (f" {'before/now':>10}" if before else ""))
    for name, now in timings().items():
        line = f"{name:<42}"
        if before:
            line += f" {before[name]:11.2f}"
        line += f" {now:11.2f}"
        if before:
            line += f" {before[name] / now:10.2f}"
        print(line)


if __name__ == "__main__":
    main()
