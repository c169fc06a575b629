"""Python code that runs in the middle of a native call (a signal handler at an
interrupt poll, the progress write of an estimate) may read every object the
call uses, but a call that would change one of them raises RuntimeError. The
running call ends with that error, its object consistent and usable.

Each case runs in a child interpreter, so that a fault which corrupts the heap
fails one test instead of the whole run."""

import json
import re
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
reads = []  # what the Python code inside the call reads of the objects its case built
{build}

record = dict(inside=False, reads=False)

def inside():
    record["inside"] = True
    for read in reads:
        read()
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

# What the cases build, each only what its call and its change use.
RSA = """
options = make_rsa_options(maximum_consecutive_rejections=2000)
rsa = RSASimulator(domain, sampler, options)
packing = rsa.run()
reads.append(lambda: (options.random_seed, options.minimum_gap, sampler.number_of_bins, sampler.to_bins(), repr(rsa),
                      packing.statistics.print()))

def long_rsa_run():
    rsa.reset()
    options.maximum_consecutive_rejections = 0
    options.maximum_iterations = 10**8

def rsa_consistent():
    options.maximum_iterations = 0  # no trial: the realisation as it stands
    now = rsa.run()
    s, n = now.statistics, len(now.radii)
    return (s.attempted_insertions == s.accepted_insertions + s.rejected_insertions
            and s.accepted_insertions == s.sphere_count == n == len(now.classes) > 0
            and not contact_violations(now.positions.magnitude, now.radii.magnitude, BOX, True))
"""

# Started from the RSA packing.
METROPOLIS = """
moves = MetropolisOptions()
moves.random_seed = 2
moves.number_of_sweeps = 3000
moves.maximum_displacement = 0.2e-9 * ureg.meter
ms = MetropolisSimulator(domain, packing.sphere_configuration, moves)
start = ms.sphere_configuration.positions.magnitude
reads.append(lambda: (ms.statistics.attempted_moves, ms.sphere_configuration.positions, ms.cumulative_displacements,
                      moves.random_seed, moves.number_of_sweeps, moves.maximum_displacement))

def metropolis_consistent():
    s = ms.statistics
    moved = ms.sphere_configuration.positions.magnitude - start
    shift = ms.cumulative_displacements.magnitude
    # Apart from whole box lengths of periodic wrapping, each sphere moved by its displacement.
    turns = (moved - shift) / BOX
    return (s.attempted_moves == s.accepted_moves + s.rejected_moves and s.accepted_moves > 0
            and float(np.abs(turns - np.round(turns)).max()) < 1e-6
            and np.array_equal(np.any(moved != 0, axis=1), np.any(shift != 0, axis=1)))
"""

ESTIMATOR = """
options = make_rsa_options(maximum_consecutive_rejections=2000)
estimator = make_estimator(options=options, sampler=sampler)
reads.append(lambda: (options.random_seed, options.minimum_gap, sampler.number_of_bins, sampler.to_bins(),
                      estimator.statistics.completed_samples, estimator.print_statistics()))

def estimator_consistent():
    s = estimator.statistics
    return (s.accepted_insertions + s.rejected_insertions == s.attempted_insertions
            and 0 < s.completed_samples < s.requested_samples)
"""

BIG_PACKING = """
big_options = make_rsa_options(target_sphere_count=60000)
big_rsa = RSASimulator(make_domain(150e-9), sampler, big_options)
big = big_rsa.run()
before = big.binding.compute_partial_pair_correlation_function(10, 5000, 3)[1].tobytes()
reads.append(lambda: (big_options.target_sphere_count, repr(big_rsa), big.binding.radii, big.binding.classes))
"""

MANY_BINS = """
from Korvane._native.samplers import NormalRadiusSampler
many = NormalRadiusSampler(2 * ureg.nm, 1 * ureg.nm, 5 * ureg.nm, 20_000_000)
reads.append(lambda: (many.number_of_bins, repr(many)))
"""

BUILDS = {"RSA": RSA, "Metropolis": RSA + METROPOLIS, "estimator": ESTIMATOR, "big packing": BIG_PACKING,
          "many bins": MANY_BINS}

# (what it builds, setup, the long call, True: a signal handler / False: a progress write, the change,
#  its message, the check)
CASES = {
    "Metropolis reset": (
        "Metropolis", "", "ms.run()", True, "ms.reset()",
        "MetropolisSimulator.reset() cannot be called while it is running.", "metropolis_consistent()"),
    "Metropolis run inside its run": (
        "Metropolis", "", "ms.run()", True, "ms.run_sweeps(1)",
        "MetropolisSimulator.run_sweeps() cannot be called while it is running.", "metropolis_consistent()"),
    "Metropolis displacement": (
        "Metropolis", "", "ms.run_sweeps(3000)", True, "moves.maximum_displacement = 1e-9 * ureg.meter",
        "MetropolisOptions.maximum_displacement cannot be changed while a call that uses it is running.",
        "metropolis_consistent()"),
    "Metropolis seed": (
        "Metropolis", "", "ms.run()", True, "moves.random_seed = 5",
        "MetropolisOptions.random_seed cannot be changed while a call that uses it is running.",
        "metropolis_consistent()"),
    "RSA reset": (
        "RSA", "long_rsa_run()", "rsa.run()", True, "rsa.reset()",
        "RSASimulator.reset() cannot be called while it is running.", "rsa_consistent()"),
    "RSA run inside its run": (
        "RSA", "long_rsa_run()", "rsa.run()", True, "rsa.run()",
        "RSASimulator.run() cannot be called while it is running.", "rsa_consistent()"),
    "RSA gap": (
        "RSA", "long_rsa_run()", "rsa.run()", True, "options.minimum_gap = 1e-10 * ureg.meter",
        "RSAOptions.minimum_gap cannot be changed while a call that uses it is running.", "rsa_consistent()"),
    "RSA sampler bins": (
        "RSA", "long_rsa_run()", "rsa.run()", True, "sampler.set_number_of_bins(3)",
        "RadiusSampler.set_number_of_bins() cannot be called while a call that uses it is running.",
        "rsa_consistent()"),
    "estimate inside its progress write": (
        "estimator", "", "estimator.estimate(6, progress=True)", False, "estimator.estimate(1)",
        "PackingEstimator.estimate() cannot be called while it is running.", "estimator_consistent()"),
    # Another estimator may use the same options meanwhile; they stay in use by the first.
    "RSA seed after a nested estimate": (
        "estimator", "", "estimator.estimate(6, progress=True)", False,
        "make_estimator(options=options, sampler=sampler).estimate(1); options.random_seed = 9",
        "RSAOptions.random_seed cannot be changed while a call that uses it is running.",
        "estimator_consistent()"),
    "RSA run under a pair correlation of its spheres": (
        "big packing", "", "big.binding.compute_partial_pair_correlation_function(100, 0)", True,
        "big_options.target_sphere_count += 1000; big_rsa.run()",
        "RSASimulator.run() cannot be called while a call that uses its configuration is running.",
        "len(big.radii) == 60000 and big.binding.compute_partial_pair_correlation_function(10, 5000, 3)[1].tobytes()"
        " == before"),
    "sampler bins under their to_bins": (
        "many bins", "", "many.to_bins()", True, "many.set_number_of_bins(3)",
        "RadiusSampler.set_number_of_bins() cannot be called while a call that uses it is running.",
        "many.number_of_bins == 20_000_000 and len(many.to_bins()[0]) == 20_000_000"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_change_from_inside_a_running_call_is_refused(case):
    build, setup, call, by_signal, change, message, consistent = CASES[case]
    code = CHILD.format(build=BUILDS[build], setup=setup, call=call, by_signal=by_signal, change=change,
                        consistent=consistent)
    done = run_child(code, timeout=120, stdout=subprocess.DEVNULL)
    assert done.returncode == 0, done.err
    record = json.loads(done.err.splitlines()[-1])
    assert record == {"inside": True, "reads": True, "outcome": message, "consistent": True}


# A reader's copy polls between slices; a handler at the first poll runs, sweeps
# or resets the simulator whose spheres it copies.
READER_CHILD = """
import functools, operator, signal, sys, threading
import numpy as np
import Korvane._native.result, Korvane._native.statistics
from factories import make_domain, make_rsa_options, ureg
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator
from Korvane._native.packing import RSASimulator
from Korvane._native.samplers import ConstantRadiusSampler

# More spheres than one slice of the copy, so that it polls before its end.
N = 2**18 + 1000
domain = make_domain(100.0)
options = make_rsa_options(target_sphere_count=N, maximum_consecutive_rejections=0)
rsa = RSASimulator(domain, ConstantRadiusSampler(0.5 * ureg.meter, 1), options)
rsa_result = rsa.run().binding
moves = MetropolisOptions()
moves.maximum_displacement = 0.1 * ureg.meter

def grow():
    # Past the capacity the realisation's sequences have now.
    options.target_sphere_count = 2 * N + 1

if {metropolis}:
    ms = MetropolisSimulator(domain, rsa_result.sphere_configuration, moves)
    ms_result = ms.run_sweeps(0).binding

def reading(source, name):
    return functools.partial(getattr, source, name)

outcome = []

def handler(*_):
    try:
        {inner}
        outcome.append("returned")
    except RuntimeError as error:
        outcome.append(str(error))

signal.signal(signal.SIGALRM, handler)
# Another thread sends the signal to itself while this one waits for a lock,
# and the reader is called right after from C, with no Python code in between,
# so the handler runs at the reader's first poll. Sent to that thread, the signal
# is taken before the lock is released; this thread blocks it, so that the wait
# is not interrupted.
go, sent = threading.Lock(), threading.Lock()
go.acquire()
sent.acquire()

def send():
    go.acquire()
    signal.pthread_kill(threading.get_ident(), signal.SIGALRM)
    sent.release()

threading.Thread(target=send).start()
signal.pthread_sigmask(signal.SIG_BLOCK, {{signal.SIGALRM}})
got = list(map(operator.call, [go.release, sent.acquire, {read}]))[2]
signal.pthread_sigmask(signal.SIG_UNBLOCK, {{signal.SIGALRM}})
magnitude = lambda values: np.asarray(getattr(values, "magnitude", values))
copy, now = magnitude({copy}), magnitude({now})
# The copy is of the spheres as the call began, a prefix of those the object holds now.
print(outcome, len(copy) == N, np.array_equal(copy, now[:N]), file=sys.stderr)
"""

RSA_REFUSED = "RSASimulator.run() cannot be called while a call that uses its configuration is running."
METROPOLIS_REFUSED = (
    "MetropolisSimulator.run_sweeps() cannot be called while a call that uses its configuration is running.")

# (a callable without Python code of its own, what it copied, the spheres the copy
#  was taken from as they are now, what the handler calls, the outcome of that call)
READERS = {
    "PackingResult.radii, RSA run": (
        'reading(rsa_result, "radii")', "got", "rsa_result.radii", "grow(); rsa.run()", RSA_REFUSED),
    "PackingResult.classes, Metropolis sweep": (
        'reading(ms_result, "classes")', "got", "ms_result.classes", "ms.run_sweeps(1)", METROPOLIS_REFUSED),
    "PackingConfiguration.radii, Metropolis sweep": (
        'reading(ms_result.sphere_configuration, "radii")', "got", "ms_result.radii", "ms.run_sweeps(1)",
        METROPOLIS_REFUSED),
    "PackingConfiguration.positions, RSA run": (
        'reading(rsa_result.sphere_configuration, "positions")', "got", "rsa_result.sphere_configuration.positions",
        "grow(); rsa.run()", RSA_REFUSED),
    "PackingConfiguration.positions, Metropolis sweep": (
        'reading(ms_result.sphere_configuration, "positions")', "got", "ms_result.sphere_configuration.positions",
        "ms.run_sweeps(1)", METROPOLIS_REFUSED),
    # The displacements are the simulator's own: its runs are refused as if it ran.
    "MetropolisSimulator.cumulative_displacements, Metropolis sweep": (
        'reading(ms, "cumulative_displacements")', "got", "ms.cumulative_displacements", "ms.run_sweeps(1)",
        "MetropolisSimulator.run_sweeps() cannot be called while it is running."),
    "PackingConfiguration.class_indices, RSA run": (
        'reading(rsa_result.sphere_configuration, "class_indices")', "got", "rsa_result.classes",
        "grow(); rsa.run()", RSA_REFUSED),
    "MetropolisSimulator start, RSA run": (
        "functools.partial(MetropolisSimulator, domain, rsa_result.sphere_configuration, moves)",
        "got.sphere_configuration.radii", "rsa_result.radii", "grow(); rsa.run()", RSA_REFUSED),
    # A reset starts a new configuration; the one being copied stays as it is.
    "PackingConfiguration.radii, RSA reset and run": (
        'reading(rsa_result.sphere_configuration, "radii")', "got", "rsa_result.radii",
        "rsa.reset(); options.target_sphere_count = 10; rsa.run()", "returned"),
    "PackingResult.classes, Metropolis reset and sweep": (
        'reading(ms_result, "classes")', "got", "ms_result.classes", "ms.reset(); ms.run_sweeps(1)", "returned"),
}


@pytest.mark.parametrize("case", list(READERS))
def test_a_reader_copies_the_spheres_as_its_call_began(case):
    read, copy, now, inner, outcome = READERS[case]
    metropolis = re.search(r"\bms(_result)?\b", read) is not None
    code = READER_CHILD.format(metropolis=metropolis, read=read, copy=copy, now=now, inner=inner)
    done = run_child(code, timeout=120, stdout=subprocess.DEVNULL)
    assert done.returncode == 0, done.err
    assert done.err.splitlines()[-1] == f"[{outcome!r}] True True"
