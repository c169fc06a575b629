"""Ctrl-C during the pair loops, uncapped and capped: KeyboardInterrupt soon
after the signal, and the result as it was."""

import pytest

from child import interrupt_call

PACKING = """
from factories import make_domain, make_result, random_configuration
result = make_result(random_configuration(60_000, classes=2, seed=1), make_domain(), 2)
"""

# (id, call, probe, seconds between the start of the call and the signal).
# 60 000 spheres: about 1.8e9 pairs, seconds of work uncapped. The capped calls
# are kept to a few hundred megabytes, so they last about a second; the signal
# comes early.
CALLS = [
    (
        "uncapped pair correlation",
        "result.compute_partial_pair_correlation_function(100, 0)",
        "result.compute_partial_pair_correlation_function(10, 5000, 3)[1].tobytes()",
        0.5,
    ),
    (
        "capped pair correlation",
        "result.compute_partial_pair_correlation_function(100, 8_000_000, 3)",
        "result.compute_partial_pair_distances(5000, 3)[0].tobytes()",
        0.1,
    ),
    (
        "capped pair distances",
        "result.compute_partial_pair_distances(6_000_000, 3)",
        "result.compute_partial_pair_distances(5000, 3)[0].tobytes()",
        0.1,
    ),
]


@pytest.mark.parametrize("call, probe, delay", [pytest.param(*case[1:], id=case[0]) for case in CALLS])
def test_sigint_stops_the_pair_loop_within_a_second(call, probe, delay):
    elapsed, rest = interrupt_call(PACKING, call, probe, delay)
    assert elapsed < 1.0
    assert rest == "unchanged\n"
