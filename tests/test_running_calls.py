"""Python code that runs in the middle of a native call (a signal handler at an
interrupt poll, the progress write of an estimate) may read every object the
call uses, but a call that would change one of them raises RuntimeError. The
running call ends with that error, its object consistent and usable.

Each case runs in a child interpreter, so that a fault which corrupts the heap
fails one test instead of the whole run."""

import json
import subprocess

import pytest

from child import run_child

CHILD = """
import json, signal, sys
import numpy as np
import Korvane._native.result, Korvane._native.statistics
from factories import Recorder, contact_violations, make_domain, make_estimator, make_rsa_options, ureg
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator
from Korvane._native.packing import RSASimulator
from Korvane._native.samplers import ConstantRadiusSampler

BOX = 40e-9
domain = make_domain(BOX)
sampler = ConstantRadiusSampler(1e-9 * ureg.meter)
options = make_rsa_options(maximum_consecutive_rejections=2000)
rsa = RSASimulator(domain, sampler, options)
packing = rsa.run()
moves = MetropolisOptions()
moves.random_seed = 2
moves.number_of_sweeps = 3000
moves.maximum_displacement = 0.2e-9 * ureg.meter
ms = MetropolisSimulator(domain, packing.sphere_configuration, moves)
start = ms.sphere_configuration.positions.magnitude
estimator = make_estimator(options=options, sampler=sampler)

def long_rsa_run():
    rsa.reset()
    options.maximum_consecutive_rejections = 0
    options.maximum_iterations = 10**8

def read_everything():
    ms.statistics.attempted_moves, ms.sphere_configuration.positions, ms.cumulative_displacements
    moves.random_seed, moves.number_of_sweeps, moves.maximum_displacement
    options.random_seed, options.minimum_gap, sampler.number_of_bins, sampler.to_bins(), repr(rsa)
    estimator.statistics.completed_samples
    estimator.print_statistics()
    packing.statistics.print()

def metropolis_consistent():
    s = ms.statistics
    moved = ms.sphere_configuration.positions.magnitude - start
    shift = ms.cumulative_displacements.magnitude
    # Apart from whole box lengths of periodic wrapping, each sphere moved by its displacement.
    turns = (moved - shift) / BOX
    return (s.attempted_moves == s.accepted_moves + s.rejected_moves and s.accepted_moves > 0
            and float(np.abs(turns - np.round(turns)).max()) < 1e-6
            and np.array_equal(np.any(moved != 0, axis=1), np.any(shift != 0, axis=1)))

def rsa_consistent():
    options.maximum_iterations = 0  # no trial: the realisation as it stands
    now = rsa.run()
    s, n = now.statistics, len(now.radii)
    return (s.attempted_insertions == s.accepted_insertions + s.rejected_insertions
            and s.accepted_insertions == s.sphere_count == n == len(now.classes) > 0
            and not contact_violations(now.positions.magnitude, now.radii.magnitude, BOX, True))

def estimator_consistent():
    s = estimator.statistics
    return (s.accepted_insertions + s.rejected_insertions == s.attempted_insertions
            and 0 < s.completed_samples < s.requested_samples)

record = dict(inside=False, reads=False)

def inside():
    record["inside"] = True
    read_everything()
    record["reads"] = True
    {change}

class ChangingWrite(Recorder):
    def write(self, text):
        if "1/" in text and not record["inside"]:
            inside()
        return super().write(text)

{setup}
if {by_signal}:
    signal.signal(signal.SIGALRM, lambda *_: inside())
    signal.setitimer(signal.ITIMER_REAL, 0.3)
else:
    sys.stdout = ChangingWrite()
try:
    {call}
    record["outcome"] = "returned"
except RuntimeError as error:
    record["outcome"] = str(error)
sys.stdout = sys.__stdout__
record["consistent"] = bool({consistent})
# Nothing stays marked: the refused change is accepted now.
{change}
print(json.dumps(record), file=sys.stderr)
"""

BIG_PACKING = """
big_options = make_rsa_options(target_sphere_count=60000)
big_rsa = RSASimulator(make_domain(150e-9), sampler, big_options)
big = big_rsa.run()
before = big.binding.compute_partial_pair_correlation_function(10, 5000, 3)[1].tobytes()
"""

# (setup, the long call, True: a signal handler / False: a progress write, the change, its message, the check)
CASES = {
    "Metropolis reset": (
        "", "ms.run()", True, "ms.reset()",
        "MetropolisSimulator.reset() cannot be called while it is running.", "metropolis_consistent()"),
    "Metropolis run inside its run": (
        "", "ms.run()", True, "ms.run_sweeps(1)",
        "MetropolisSimulator.run_sweeps() cannot be called while it is running.", "metropolis_consistent()"),
    "Metropolis displacement": (
        "", "ms.run_sweeps(3000)", True, "moves.maximum_displacement = 1e-9 * ureg.meter",
        "MetropolisOptions.maximum_displacement cannot be changed while a call that uses it is running.",
        "metropolis_consistent()"),
    "Metropolis seed": (
        "", "ms.run()", True, "moves.random_seed = 5",
        "MetropolisOptions.random_seed cannot be changed while a call that uses it is running.",
        "metropolis_consistent()"),
    "RSA reset": (
        "long_rsa_run()", "rsa.run()", True, "rsa.reset()",
        "RSASimulator.reset() cannot be called while it is running.", "rsa_consistent()"),
    "RSA run inside its run": (
        "long_rsa_run()", "rsa.run()", True, "rsa.run()",
        "RSASimulator.run() cannot be called while it is running.", "rsa_consistent()"),
    "RSA gap": (
        "long_rsa_run()", "rsa.run()", True, "options.minimum_gap = 1e-10 * ureg.meter",
        "RSAOptions.minimum_gap cannot be changed while a call that uses it is running.", "rsa_consistent()"),
    "RSA sampler bins": (
        "long_rsa_run()", "rsa.run()", True, "sampler.set_number_of_bins(3)",
        "RadiusSampler.set_number_of_bins() cannot be called while a call that uses it is running.",
        "rsa_consistent()"),
    "estimate inside its progress write": (
        "", "estimator.estimate(6, progress=True)", False, "estimator.estimate(1)",
        "PackingEstimator.estimate() cannot be called while it is running.", "estimator_consistent()"),
    # Another estimator may use the same options meanwhile; they stay in use by the first.
    "RSA seed after a nested estimate": (
        "", "estimator.estimate(6, progress=True)", False,
        "make_estimator(options=options, sampler=sampler).estimate(1); options.random_seed = 9",
        "RSAOptions.random_seed cannot be changed while a call that uses it is running.",
        "estimator_consistent()"),
    "RSA run under a pair correlation of its spheres": (
        BIG_PACKING, "big.binding.compute_partial_pair_correlation_function(100, 0)", True,
        "big_options.target_sphere_count += 1000; big_rsa.run()",
        "RSASimulator.run() cannot be called while a call that uses its configuration is running.",
        "len(big.radii) == 60000 and big.binding.compute_partial_pair_correlation_function(10, 5000, 3)[1].tobytes()"
        " == before"),
    "sampler bins under their to_bins": (
        "from Korvane._native.samplers import NormalRadiusSampler\n"
        "many = NormalRadiusSampler(2 * ureg.nm, 1 * ureg.nm, 5 * ureg.nm, 20_000_000)",
        "many.to_bins()", True, "many.set_number_of_bins(3)",
        "RadiusSampler.set_number_of_bins() cannot be called while a call that uses it is running.",
        "many.number_of_bins == 20_000_000 and len(many.to_bins()[0]) == 20_000_000"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_change_from_inside_a_running_call_is_refused(case):
    setup, call, by_signal, change, message, consistent = CASES[case]
    code = CHILD.format(setup=setup, call=call, by_signal=by_signal, change=change, consistent=consistent)
    done = run_child(code, timeout=120, stdout=subprocess.DEVNULL)
    assert done.returncode == 0, done.err
    record = json.loads(done.err.splitlines()[-1])
    assert record == {"inside": True, "reads": True, "outcome": message, "consistent": True}
