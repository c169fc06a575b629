"""Ctrl-C during the uncapped pair loop: KeyboardInterrupt soon after the signal,
and the result as it was."""

import os
import signal
import subprocess
import sys
import textwrap
import time

CHILD = textwrap.dedent(
    """
    import sys
    sys.path.insert(0, {tests!r})
    from factories import make_domain, make_result, random_configuration

    # 60 000 spheres: about 1.8e9 pairs, seconds of work.
    result = make_result(random_configuration(60_000, classes=2, seed=1), make_domain(), 2)
    before = result.compute_partial_pair_correlation_function(10, 5000, 3)[1].tobytes()
    print("start", flush=True)
    try:
        result.compute_partial_pair_correlation_function(100, 0)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        after = result.compute_partial_pair_correlation_function(10, 5000, 3)[1].tobytes()
        print("unchanged" if after == before else "changed", flush=True)
    else:
        print("finished", flush=True)
    """
)


def test_sigint_stops_the_uncapped_pair_loop_within_a_second():
    script = CHILD.format(tests=os.path.dirname(os.path.abspath(__file__)))
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "start\n"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        first = child.stdout.readline()
        elapsed = time.monotonic() - sent
        rest, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    assert first == "interrupted\n"
    assert elapsed < 1.0
    assert rest == "unchanged\n" and child.returncode == 0
