"""Insertion attempts per second of one RSA realisation at several sizes.

Each row fills a periodic cube with monodisperse spheres of diameter 1 for a
fixed number of attempts: those that a dense-grid RSA makes up to the
dimensionless time t = attempts x sphere volume / box volume (t = 10 gives a
packing fraction of about 0.30, t = 100 about 0.34). It is timed beside
(a) drawing the same attempts' random numbers alone with std::mt19937_64 (three
uniform reals per attempt: the floor), (b) the hand-written dense-grid RSA in
the comparison programs' folder, compiled here into a temporary folder when its
source and g++ are at hand (it draws the same positions, so it makes the same
packing), and (c) a vectorised NumPy RSA of the same packing written here.
"""

import math
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

# Single-threaded figures: idle BLAS worker threads that spin beside the timed
# loop would take a share of the core's time from it.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from Korvane._native import _testing as native  # noqa: E402
from Korvane._unit_registry import get_ureg  # noqa: E402
from Korvane.monte_carlo import ConstantRadiusSampler, PackingDomain, RSAOptions, RSASimulator  # noqa: E402

ureg = get_ureg()
RADIUS = 0.5  # metres; the scale does not matter
FRACTION = 0.30
SPHERE_VOLUME = math.pi / 6.0  # diameter 1, as the dense-grid program computes it
# (box edge, t): cubes that hold about 10^3, 10^4 and 10^5 spheres at t = 10, and
# the dense-grid program's own example box run on to t = 100.
ROWS = [(None, 10.0, 1_000), (None, 10.0, 10_000), (None, 10.0, 100_000), (20.0, 100.0, None)]
REPEATS = 3
# Short rows are repeated until each side has run about this many attempts, so
# that the best of the repeats settles to a few per cent on a busy machine.
ATTEMPTS_PER_SIDE = 2_000_000
ANCHOR_SOURCE = Path(os.environ.get("KORVANE_ANCHORS", "/work/shared/anchors")) / "rsa.cpp"


def box_for(n):
    return (n * (4.0 / 3.0) * math.pi * RADIUS**3 / FRACTION) ** (1.0 / 3.0)


def report_time(t):
    """The dense-grid program reports at 1, sqrt(10), 10, ... computed by repeated products."""
    report = 1.0
    while report < t:
        report *= math.sqrt(10.0)
    return report


def attempts_until(edge, t):
    """Attempts the dense-grid program makes before its report at time t."""
    step = SPHERE_VOLUME / (edge * edge * edge)
    report = report_time(t)
    attempts = max(1, int(report / step))
    while attempts * step < report:
        attempts += 1
    while attempts > 1 and (attempts - 1) * step >= report:
        attempts -= 1
    return attempts


def native_rsa(edge, attempts):
    """Seconds and sphere count of one realisation."""
    length = edge * ureg.meter
    options = RSAOptions(random_seed=1, maximum_consecutive_rejections=0, maximum_iterations=attempts)
    simulator = RSASimulator(PackingDomain(length, length, length), ConstantRadiusSampler(RADIUS * ureg.meter),
                             options)
    started = time.perf_counter()
    result = simulator.run()
    return time.perf_counter() - started, result.statistics.sphere_count


def build_anchor(folder):
    """The dense-grid program compiled into `folder`, or None when it cannot be."""
    compiler = shutil.which("g++")
    if compiler is None or not ANCHOR_SOURCE.is_file():
        return None
    program = Path(folder) / "rsa"
    built = subprocess.run([compiler, "-O2", "-ffp-contract=off", "-std=c++20", "-o", str(program), str(ANCHOR_SOURCE)],
                           capture_output=True)
    return program if built.returncode == 0 else None


def anchor_rsa(program, edge, t):
    """Seconds per attempt, sphere count and attempts of the dense-grid program up to its report at time t."""
    # Just past the report time, so that the run ends at that report.
    out = subprocess.run([str(program), repr(edge), repr(t * (1 + 1e-9)), "1"], capture_output=True, text=True)
    last = re.search(r"N=(\d+) .*attempts=(\d+) .*rate=(\S+) att/s", out.stdout.strip().splitlines()[-1])
    return 1.0 / float(last.group(3)), int(last.group(1)), int(last.group(2))


def timed_side_by_side(anchor, edge, t, attempts):
    """Best of interleaved repeats of ours, the draws alone and the dense-grid program,
    so that a slow spell of the machine hits all three alike."""
    repeats = max(REPEATS, math.ceil(ATTEMPTS_PER_SIDE / attempts))
    seconds = draws = anchor_seconds = math.inf
    spheres = anchor_spheres = anchor_attempts = 0
    for _ in range(repeats):
        run_seconds, spheres = native_rsa(edge, attempts)
        seconds = min(seconds, run_seconds)
        draws = min(draws, draws_alone(attempts))
        if anchor is not None:
            per_attempt, anchor_spheres, anchor_attempts = anchor_rsa(anchor, edge, t)
            anchor_seconds = min(anchor_seconds, per_attempt)
    return repeats, seconds, spheres, draws, (anchor_seconds, anchor_spheres, anchor_attempts)


def draws_alone(attempts):
    started = time.perf_counter()
    native.draw_uniform_units(1, 3 * attempts)
    return time.perf_counter() - started


class NumpyRSA:
    """Batched RSA on a dense cell grid: candidates are tested against the packing
    all at once, then against the earlier accepted candidates of their batch in order."""

    def __init__(self, length, n, seed=1):
        self.length = length
        self.cells = max(1, int(self.length // (2 * RADIUS)))
        self.cell = self.length / self.cells
        self.capacity = 8  # centres at least 2r apart in a cube of edge >= 2r
        self.occupants = np.full((self.cells,) * 3 + (self.capacity,), -1, dtype=np.int64)
        self.counts = np.zeros((self.cells,) * 3, dtype=np.int64)
        self.positions = np.empty((n, 3))
        self.size = 0
        self.target = n
        self.batch = 256
        self.rng = np.random.default_rng(seed)
        offsets = np.array([(x, y, z) for x in (-1, 0, 1) for y in (-1, 0, 1) for z in (-1, 0, 1)])
        self.offsets = offsets[None, :, :]

    def image(self, d):
        return d - self.length * np.round(d / self.length)

    def run(self):
        attempts = 0
        contact2 = (2 * RADIUS) ** 2
        while self.size < self.target:
            candidates = self.rng.random((self.batch, 3)) * self.length
            attempts += self.batch
            cell = np.minimum((candidates // self.cell).astype(np.int64), self.cells - 1)
            around = (cell[:, None, :] + self.offsets) % self.cells
            neighbours = self.occupants[around[..., 0], around[..., 1], around[..., 2]].reshape(self.batch, -1)
            rows, slots = np.nonzero(neighbours >= 0)
            d = self.image(self.positions[neighbours[rows, slots]] - candidates[rows])
            blocked = np.zeros(self.batch, dtype=bool)
            blocked[rows[np.einsum("ij,ij->i", d, d) < contact2]] = True
            free = np.flatnonzero(~blocked)
            if free.size == 0:
                self.batch = min(2 * self.batch, 16384)
                continue
            d = self.image(candidates[free][:, None, :] - candidates[free][None, :, :])
            earlier = np.tril(np.einsum("ijk,ijk->ij", d, d) < contact2, -1)
            # A candidate clear of every earlier one is accepted; the others in order.
            keep = ~earlier.any(axis=1)
            for k in np.flatnonzero(~keep):
                keep[k] = not np.any(earlier[k, :k] & keep[:k])
            accepted = np.flatnonzero(keep)
            if self.size + accepted.size >= self.target:
                accepted = accepted[: self.target - self.size]
                attempts -= self.batch - 1 - int(free[accepted[-1]])
            # About 256 candidates survive per batch, which bounds the pairwise check.
            self.batch = int(np.clip(256 * self.batch / max(accepted.size, 1), 256, 16384))
            self.insert(candidates[free[accepted]], cell[free[accepted]])
        return attempts

    def insert(self, points, cells):
        index = np.arange(self.size, self.size + len(points))
        self.positions[index] = points
        for k, (x, y, z) in zip(index, cells):
            self.occupants[x, y, z, self.counts[x, y, z]] = k
            self.counts[x, y, z] += 1
        self.size += len(points)


def main():
    print("monodisperse RSA in a periodic cube, diameter 1, a fixed number of attempts per row;"
          f" best of interleaved repeats, at least {REPEATS} and {ATTEMPTS_PER_SIDE:,} attempts per side\n")
    with tempfile.TemporaryDirectory() as folder:
        anchor = build_anchor(folder)
        if anchor is None:
            print(f"(dense-grid program not built: needs g++ and {ANCHOR_SOURCE})\n")
        header = (f"{'edge':>6} {'t':>5} {'spheres':>8} {'attempts':>10} {'native ns/att':>14} {'draws ns/att':>13}"
                  f" {'native/draws':>13} {'dense ns/att':>13} {'native/dense':>13} {'numpy ns/att':>13}"
                  f" {'numpy/native':>13}")
        print(header)
        print("-" * len(header))
        for edge, t, n in ROWS:
            edge = box_for(n) if edge is None else edge
            attempts = attempts_until(edge, t)
            repeats, seconds, spheres, draws, anchored = timed_side_by_side(anchor, edge, t, attempts)
            per_attempt = 1e9 * seconds / attempts
            per_draws = 1e9 * draws / attempts
            dense = ratio = f"{'-':>13}"
            if anchor is not None:
                anchor_seconds, anchor_spheres, anchor_attempts = anchored
                mark = "" if (anchor_spheres, anchor_attempts) == (spheres, attempts) else "*"
                dense = f"{1e9 * anchor_seconds:>12.1f}{mark or ' '}"
                ratio = f"{per_attempt / (1e9 * anchor_seconds):>13.2f}"
            numpy_rsa = NumpyRSA(edge, spheres)
            started = time.perf_counter()
            numpy_attempts = numpy_rsa.run()
            per_numpy = 1e9 * (time.perf_counter() - started) / numpy_attempts
            print(f"{edge:>6.1f} {t:>5.0f} {spheres:>8} {attempts:>10} {per_attempt:>14.1f} {per_draws:>13.1f}"
                  f" {per_attempt / per_draws:>13.1f} {dense} {ratio} {per_numpy:>13.1f}"
                  f" {per_numpy / per_attempt:>13.2f}")
    print("\nnative/draws: cost of one attempt over the cost of its three random draws alone.")
    print("numpy: the NumPy RSA run to the same sphere count (its own draws).")
    print("native/dense: over the dense-grid program's cost per attempt on the same draws"
          " (* where its packing differs).")


if __name__ == "__main__":
    main()
