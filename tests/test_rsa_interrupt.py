import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent

# A run far too long to finish: a big box, no rejection limit, endless
# iterations. Each round prints "ready" just before run(); the parent sends
# SIGINT and the child answers with the time it caught KeyboardInterrupt.
CHILD = """
import sys, time
sys.path.insert(0, {tests!r})
from factories import make_domain, ureg
from Korvane.monte_carlo import ConstantRadiusSampler, RSAOptions, RSASimulator

options = RSAOptions(random_seed=3, maximum_iterations=10**15, maximum_consecutive_rejections=0,
                     fixed_radius_retry={retry}, grid_cell_size={cell!r} * ureg.meter)
simulator = RSASimulator(make_domain({box!r}), ConstantRadiusSampler(1e-9 * ureg.meter), options)
for _ in range(2):
    print("ready", flush=True)
    try:
        simulator.run()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), repr(simulator), flush=True)
simulator.reset()
print(repr(simulator), flush=True)
"""


def spheres_in(text):
    return int(text.strip().removeprefix("<RSASimulator spheres=").removesuffix(">"))


@pytest.mark.parametrize(
    "retry, cell, box",
    [
        (False, 0.0, 1e-6),
        # One radius retried against every sphere (the cells are far too small for a
        # window), with a million retries allowed: the retry loop must notice too.
        (True, 1e-12, 60e-9),
    ],
)
def test_sigint_interrupts_a_long_run_and_leaves_a_usable_simulator(retry, cell, box):
    code = CHILD.format(tests=str(TESTS), retry=retry, cell=cell, box=box)
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        counts = []
        for _ in range(2):
            assert child.stdout.readline().strip() == "ready"
            time.sleep(0.5)
            sent = time.monotonic()
            os.kill(child.pid, signal.SIGINT)
            word, caught, shown = child.stdout.readline().split(maxsplit=2)
            assert word == "interrupted"
            assert float(caught) - sent < 1.0
            counts.append(spheres_in(shown))
        # The second run continued the first one's realisation; reset empties it.
        assert 0 < counts[0] <= counts[1]
        assert child.stdout.readline().strip() == "<RSASimulator spheres=0>"
        assert child.wait(timeout=30) == 0, child.stderr.read()
    finally:
        child.kill()
        child.wait()
