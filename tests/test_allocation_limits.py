"""Counts that no machine can hold raise MemoryError at once, naming the quantity, before anything is allocated;
counts beyond a vector's max_size() raise that vector's own length error, ValueError, just as quickly.

Every case runs in one child process whose address space is capped at 4 GiB, so that a regression fails there
instead of growing until the system kills it. Whether a count fits depends on the machine: a request larger than
its physical memory must be refused with the message; a smaller one (16 GiB of bin edges on a large machine) is
still attempted and meets the cap, which raises a plain MemoryError just as quickly.
"""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

PHYSICAL_MEMORY = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
# AddressSanitizer reserves far more address space than the cap allows, so under it
# the child runs uncapped and only the requests that no memory of this machine can
# hold (refused before anything is allocated) are made.
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
SATURATED = "need more than 18446744073709551615 bytes"

N_SPHERES = 100_000
PAIRS = N_SPHERES * (N_SPHERES - 1) // 2
# max_size() of a std::vector<double>: PTRDIFF_MAX / 8.
LONGEST = 2**60 - 1


def table(classes, bins):
    return 8 * classes * classes * bins


# name: (call in the child, bytes the call must hold at least, start of the message)
CASES = {
    "a class label of 10^6": (
        "metropolis_result([0, 10**6]).pair_correlation(5)",
        3 * table(10**6 + 1, 5), "pair-correlation tables for 1000001 classes and 5 bins"),
    "10^9 radial bins": (
        "metropolis_result([0, 0]).pair_correlation(10**9)",
        3 * table(1, 10**9) + 2 * 16 * 10**9, "pair-correlation tables for 1 class and 1000000000 bins"),
    "max_size() radial bins": (
        "metropolis_result([0, 0]).pair_correlation(LONGEST)",
        2**66, f"pair-correlation tables for 1 class and {LONGEST} bins"),
    "a class label of 2^31 - 1": (
        "metropolis_result([0, 2**31 - 1])",
        16 * 2**31, "partial volumes for 2147483648 classes"),
    "max_size() sampler bins in a run": (
        "rsa_run_with_sampler_bins(LONGEST)",
        16 * LONGEST, f"partial volumes for {LONGEST} classes"),
    "all pair distances of 10^5 spheres": (
        "spheres_result().compute_partial_pair_distances(0)",
        16 * PAIRS, f"pair distances for {PAIRS} pairs"),
    "a pair sample of P - 1 pairs": (
        f"spheres_result().compute_partial_pair_correlation_function(5, {PAIRS - 1})",
        16 * (PAIRS - 1), f"pair-sample tables for {PAIRS - 1} pairs"),
    "a pair sample of 2^62 pairs": (
        "_testing.sample_pair_indices(2**63, 2**62, 0)",
        2**66, "pair-sample tables for 4611686018427387904 pairs"),
    "2^31 - 1 uniform bins": (
        "UniformRadiusSampler(1 * ureg.nm, 2 * ureg.nm, 2**31 - 1)",
        8 * 2**31, "bin edges for 2147483647 bins"),
    "2^31 - 1 normal bins": (
        "NormalRadiusSampler(2 * ureg.nm, 1 * ureg.nm, 5 * ureg.nm, 2**31 - 1)",
        8 * 2**31, "bin edges for 2147483647 bins"),
    "2^31 - 1 log-normal bins": (
        "LogNormalRadiusSampler(2 * ureg.nm, 1.5, 5 * ureg.nm, 2**31 - 1)",
        8 * 2**31, "bin edges for 2147483647 bins"),
    # The first realisation's correlation is refused before the estimator's moments are sized.
    "10^9 estimator bins": (
        "make_estimator(number_of_bins=10**9).estimate(1)",
        3 * table(1, 10**9) + 2 * 16 * 10**9, "pair-correlation tables for 1 class and 1000000000 bins"),
    "10^9 Percus-Yevick radii": (
        "make_percus_yevick_domain().sample_radii(10**9)",
        8 * 10**9, "sampled radii for 1000000000 samples"),
    "max_size() Percus-Yevick radii": (
        "make_percus_yevick_domain().sample_radii(LONGEST)",
        8 * LONGEST, f"sampled radii for {LONGEST} samples"),
}

# name: (call in the child, the vector operation whose length error it raises)
LENGTH_ERRORS = {
    "2^62 radial bins": ("metropolis_result([0, 0]).pair_correlation(2**62)", "resize"),
    "max_size() + 1 radial bins": ("metropolis_result([0, 0]).pair_correlation(LONGEST + 1)", "resize"),
    "2^62 sampler bins in a run": ("rsa_run_with_sampler_bins(2**62)", "assign"),
    "max_size() + 1 sampler bins in a run": ("rsa_run_with_sampler_bins(LONGEST + 1)", "assign"),
    "2^62 estimator bins": ("make_estimator(number_of_bins=2**62).estimate(1)", "resize"),
    "an estimate with 2^62 sampler bins": ("make_estimator(sampler=sampler_with_bins(2**62)).estimate(1)", "assign"),
    "2^62 Percus-Yevick radii": ("make_percus_yevick_domain().sample_radii(2**62)", "reserve"),
    "max_size() + 1 Percus-Yevick radii": ("make_percus_yevick_domain().sample_radii(LONGEST + 1)", "reserve"),
}

# Large requests that fit: they must work as before, under the same cap.
FITTING = {
    "2 * 10^6 radial bins": "metropolis_result([0, 1]).pair_correlation(2_000_000)[1].shape",
    "10^6 Percus-Yevick radii": "make_percus_yevick_domain().sample_radii(10**6).shape",
    "10^6 uniform bins": "[len(part) for part in UniformRadiusSampler(1 * ureg.nm, 2 * ureg.nm, 10**6).to_bins()]",
}

CHILD = """
    import json, resource, sys, time
    parameters = json.loads(sys.argv[1])
    if parameters["capped"]:
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    sys.path.insert(0, parameters["tests"])
    import numpy as np
    import Korvane._native.result, Korvane._native.statistics
    from factories import make_configuration, make_domain, make_estimator, make_percus_yevick_domain
    from factories import make_result, make_rsa_options, random_configuration, ureg
    from Korvane._native import _testing
    from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator
    from Korvane._native.packing import RSASimulator
    from Korvane._native.samplers import (DiscreteRadiusSampler, LogNormalRadiusSampler, NormalRadiusSampler,
                                          UniformRadiusSampler)

    def metropolis_result(labels):
        options = MetropolisOptions()
        options.maximum_displacement = 0.01 * ureg.meter
        positions = [[0.1, 0.1, 0.1], [0.5, 0.5, 0.5]]
        configuration = make_configuration(positions, [0.01, 0.01], np.array(labels, dtype=np.int32))
        return MetropolisSimulator(make_domain(), configuration, options).run_sweeps(0)

    def sampler_with_bins(bins):
        sampler = DiscreteRadiusSampler([1e-9, 2e-9] * ureg.meter, [1, 1])
        sampler.set_number_of_bins(bins)
        return sampler

    def rsa_run_with_sampler_bins(bins):
        return RSASimulator(make_domain(10e-9), sampler_with_bins(bins), make_rsa_options()).run()

    def spheres_result():
        return make_result(random_configuration(parameters["spheres"]), make_domain())

    LONGEST = parameters["longest"]
    report = {"refused": {}, "length_errors": {}, "fitting": {}}
    for kind in ("refused", "length_errors"):
        for name, call in parameters[kind].items():
            start = time.monotonic()
            try:
                eval(call)
                outcome = ["no error", ""]
            except Exception as error:
                outcome = [type(error).__name__, str(error)]
            report[kind][name] = outcome + [time.monotonic() - start]
    report["peak_rss_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for name, call in parameters["fitting"].items():
        report["fitting"][name] = repr(eval(call))
    print(json.dumps(report))
"""


@pytest.fixture(scope="module")
def report():
    refused = {name: call for name, (call, needed, _) in CASES.items()
               if not UNDER_ADDRESS_SANITIZER or needed > PHYSICAL_MEMORY}
    length_errors = {name: call for name, (call, _) in LENGTH_ERRORS.items()}
    parameters = {"tests": str(Path(__file__).parent), "spheres": N_SPHERES, "longest": LONGEST, "refused": refused,
                  "length_errors": length_errors, "fitting": FITTING, "capped": not UNDER_ADDRESS_SANITIZER}
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), json.dumps(parameters)],
                               capture_output=True, text=True, cwd="/", timeout=300)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


@pytest.mark.parametrize("name", CASES)
def test_an_oversized_count_raises_memory_error_at_once(report, name):
    _, needed, start = CASES[name]
    if name not in report["refused"]:
        pytest.skip("attempted only under the address-space cap")
    kind, message, seconds = report["refused"][name]
    assert kind == "MemoryError", message
    assert seconds < 5.0
    if needed > PHYSICAL_MEMORY:
        assert message.startswith(start + " need"), message
        if message != f"{start} {SATURATED}":
            stated = int(message.removeprefix(start + " need ").split()[0])
            assert stated >= needed
            assert message.endswith(f"bytes, more than the {PHYSICAL_MEMORY} bytes of this machine's memory")


@pytest.mark.parametrize("name", LENGTH_ERRORS)
def test_a_count_beyond_a_vectors_max_size_raises_its_length_error_at_once(report, name):
    from Korvane._native import _testing

    kind, message, seconds = report["length_errors"][name]
    assert (kind, message) == ("ValueError", _testing.vector_length_errors()[LENGTH_ERRORS[name][1]])
    assert seconds < 5.0


def test_the_length_errors_are_those_of_libstdcxx():
    from Korvane._native import _testing

    assert _testing.vector_length_errors() == {
        "construction": "cannot create std::vector larger than max_size()",
        "assign": "cannot create std::vector larger than max_size()",
        "reserve": "vector::reserve",
        "resize": "vector::_M_default_append",
    }


def test_refused_requests_leave_memory_untouched(report):
    assert report["peak_rss_kib"] < 1 << 20


def test_large_requests_that_fit_still_work(report):
    assert report["fitting"] == {
        "2 * 10^6 radial bins": "(2, 2, 2000000)",
        "10^6 Percus-Yevick radii": "(1000000,)",
        "10^6 uniform bins": "[1000000, 1000000]",
    }
