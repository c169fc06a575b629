"""Ctrl-C during the long calls outside the simulators' runs: KeyboardInterrupt
soon after the signal, and the objects involved as they were."""

import pytest

from child import interrupt_call

METROPOLIS = """
import Korvane._native.result
from factories import lattice_configuration, make_configuration, make_domain, ureg
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator
start, radius = lattice_configuration(60_000, 0.05, seed=1)
positions = start.positions.magnitude
radii = np.full(len(positions), radius)
options = MetropolisOptions()
options.maximum_displacement = radius * ureg.meter
"""

# One sphere so large that the cells would span a third of the box: the
# validation scans all 1.8e9 pairs.
LARGE_SPHERE = METROPOLIS + """
far = np.linalg.norm(positions - 0.5, axis=1) > 0.14
positions = np.vstack([[0.5, 0.5, 0.5], positions[far]])
radii = np.r_[0.13, radii[far]]
start = make_configuration(positions, radii)
"""

# Every centre a box length beyond x = 1, which a periodic box accepts: no
# centre lies on the cells, so each sphere is scanned against all later ones.
UNWRAPPED = METROPOLIS + """
start = make_configuration(positions + [1.0, 0.0, 0.0], radii)
"""

NEW_SIMULATOR = "MetropolisSimulator(make_domain(), start, options)"
START_POSITIONS = "start.positions.magnitude.tobytes()"

# Twenty million classes: a second of counting, several of formatting. Waiting
# for the end of such a call would take gigabytes; the signal comes early.
MANY_CLASSES = """
from factories import make_percus_yevick_domain
domain = make_percus_yevick_domain(size=1e-4, radii=np.linspace(1e-8, 3e-8, 20_000_000))
"""
# A hundred thousand classes (13 MB of table) into a pipe read at about 6 MB/s:
# the signal comes while the table is written.
SLOWLY_READ_STDOUT = """
import subprocess
from factories import make_percus_yevick_domain
domain = make_percus_yevick_domain(size=1e-5, radii=np.linspace(1e-8, 3e-8, 100_000))
reader = subprocess.Popen([sys.executable, "-c", "import os, time\\nwhile os.read(0, 1 << 16): time.sleep(0.01)"],
                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
"""
DOMAIN = """
from factories import make_percus_yevick_domain
domain = make_percus_yevick_domain()
"""
DOMAIN_STATE = "(repr(domain), domain.sample_radii(5, seed=7).magnitude.tobytes())"

# 60 000 spheres: about 1.8e9 pairs, seconds of work uncapped. The capped calls
# are kept to a few hundred megabytes, so they last about a second; the signal
# comes early.
PACKING = """
from factories import make_domain, make_result, random_configuration
result = make_result(random_configuration(60_000, classes=2, seed=1), make_domain(), 2)
"""
PAIR_CORRELATION = "result.compute_partial_pair_correlation_function(10, 5000, 3)[1].tobytes()"
PAIR_DISTANCES = "result.compute_partial_pair_distances(5000, 3)[0].tobytes()"

MANY_BINS = """
from factories import ureg
from Korvane._native.samplers import NormalRadiusSampler
sampler = NormalRadiusSampler(2 * ureg.nm, 1 * ureg.nm, 5 * ureg.nm, 20_000_000)
"""
SAMPLER_STATE = "(repr(sampler), sampler.number_of_bins)"

# (id, setup, call, probe, seconds between the start of the call and the signal).
CALLS = [
    ("Metropolis validation, scan of all pairs", LARGE_SPHERE, NEW_SIMULATOR, START_POSITIONS, 0.5),
    ("Metropolis validation, unwrapped start", UNWRAPPED, NEW_SIMULATOR, START_POSITIONS, 0.5),
    ("bins_table of many classes", MANY_CLASSES, "domain.bins_table()", DOMAIN_STATE, 0.2),
    ("print_bins of many classes", MANY_CLASSES, "domain.print_bins()", DOMAIN_STATE, 0.2),
    ("print_bins writing to a slow reader", SLOWLY_READ_STDOUT, "os.dup2(reader.stdin.fileno(), 1); domain.print_bins()",
     DOMAIN_STATE, 0.5),
    ("particle counts of many classes", MANY_CLASSES, "domain.number_of_particles_per_radius", DOMAIN_STATE, 0.2),
    ("volume fractions of many classes", MANY_CLASSES, "domain.volume_fraction_per_radius", DOMAIN_STATE, 0.2),
    ("sample_radii", DOMAIN, "domain.sample_radii(10**8, seed=1)", DOMAIN_STATE, 0.5),
    ("uncapped pair correlation", PACKING, "result.compute_partial_pair_correlation_function(100, 0)",
     PAIR_CORRELATION, 0.5),
    ("capped pair correlation", PACKING, "result.compute_partial_pair_correlation_function(100, 8_000_000, 3)",
     PAIR_DISTANCES, 0.1),
    ("capped pair distances", PACKING, "result.compute_partial_pair_distances(6_000_000, 3)", PAIR_DISTANCES, 0.1),
    # The samplers module polls through its own copy of the interrupt check.
    ("to_bins of many bins", MANY_BINS, "sampler.to_bins()", SAMPLER_STATE, 0.2),
]


@pytest.mark.parametrize("setup, call, probe, delay", [pytest.param(*case[1:], id=case[0]) for case in CALLS])
def test_sigint_interrupts_the_call_within_a_second(setup, call, probe, delay):
    elapsed, rest = interrupt_call(setup, call, probe, delay)
    assert elapsed < 1.0
    assert rest == "unchanged\n"
