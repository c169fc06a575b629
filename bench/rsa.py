"""Cost of one RSA insertion attempt at 10^3 to 10^6 spheres, beside a dense-grid RSA.

Each size is a periodic cube run for a fixed number of attempts: those that the
dense-grid comparison program makes up to the dimensionless time t = attempts x
sphere volume / box volume for diameter 1 (t = sqrt(10) fills a cube to a
packing fraction of about 0.26, t = 10 to about 0.30, t = 100 to about 0.34;
the largest cube stops at sqrt(10) so that the script runs in a few minutes).
At each size the same attempts are timed for
- the project's RSA with monodisperse spheres (diameter 1; it draws the same
  positions as the dense-grid program, so it makes the same packing),
- the project's RSA with polydisperse spheres (radii uniform in [0.25, 0.75], so
  diameters from 0.5 to 1.5 and a cell grid sized by the largest),
- the dense-grid program (`rsa.cpp` of the comparison programs, compiled here
  into a temporary folder; monodisperse only, so both rows of a size are
  measured against its one run),
- the three uniform draws per attempt alone (the floor),
- and, up to 10^5 spheres, a vectorised NumPy RSA of the monodisperse packing.
The comparison programs are looked up in $KORVANE_ANCHORS, else in
shared/anchors beside the repository (comparison_programs.py).
"""

import ctypes
import math
import os
import re
import subprocess
import tempfile
import time

# Single-threaded figures: idle BLAS worker threads that spin beside the timed
# loop would take a share of the core's time from it.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import comparison_programs  # noqa: E402
from Korvane._native import _testing as native  # noqa: E402
from Korvane._unit_registry import get_ureg  # noqa: E402
from Korvane.monte_carlo import (  # noqa: E402
    ConstantRadiusSampler,
    PackingDomain,
    RSAOptions,
    RSASimulator,
    UniformRadiusSampler,
)

ureg = get_ureg()
RADIUS = 0.5  # metres; the scale does not matter
POLYDISPERSE_RADII = (0.25, 0.75)
SPHERE_VOLUME = math.pi / 6.0  # diameter 1, as the dense-grid program computes it
# (box edge, t, spheres, packing fraction at t): cubes that hold about 10^3 ..
# 10^6 monodisperse spheres, and the dense-grid program's own example box run on
# to t = 100.
SIZES = [(None, 10.0, 1_000, 0.30), (None, 10.0, 10_000, 0.30), (None, 10.0, 100_000, 0.30),
         (None, math.sqrt(10.0), 1_000_000, 0.264), (20.0, 100.0, None, None)]
# Short rows are repeated until each side has run about this many attempts, so
# that the best of the repeats settles to a few per cent on a busy machine; long
# rows run at least this many times.
ATTEMPTS_PER_SIDE = 2_000_000
REPEATS = 3
REPEATS_ABOVE_10_7_ATTEMPTS = 2
NUMPY_LARGEST_SPHERES = 100_000



class _HeapInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def _heap_probe():
    """Bytes the C heap holds now (glibc's mallinfo2), or None where it is not available."""
    try:
        probe = ctypes.CDLL(None).mallinfo2
    except (AttributeError, OSError):
        return None
    probe.restype = _HeapInfo

    def held():
        info = probe()
        return info.uordblks + info.hblkhd

    return held


heap_held = _heap_probe()


def box_for(n, fraction):
    return (n * (4.0 / 3.0) * math.pi * RADIUS**3 / fraction) ** (1.0 / 3.0)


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


def make_simulator(edge, attempts, polydisperse):
    length = edge * ureg.meter
    if polydisperse:
        low, high = POLYDISPERSE_RADII
        sampler = UniformRadiusSampler(low * ureg.meter, high * ureg.meter, 4)
    else:
        sampler = ConstantRadiusSampler(RADIUS * ureg.meter)
    options = RSAOptions(random_seed=1, maximum_consecutive_rejections=0, maximum_iterations=attempts)
    return RSASimulator(PackingDomain(length, length, length), sampler, options)


def native_rsa(edge, attempts, polydisperse):
    """Seconds, sphere count and the heap bytes that the finished realisation holds
    (its configuration, cell grid and overlap table; None without a heap probe)."""
    held_before = heap_held() if heap_held else None
    simulator = make_simulator(edge, attempts, polydisperse)
    started = time.perf_counter()
    result = simulator.run()
    seconds = time.perf_counter() - started
    held = heap_held() - held_before if heap_held else None
    return seconds, result.statistics.sphere_count, held


def anchor_rsa(program, edge, t):
    """Seconds per attempt, sphere count and attempts of the dense-grid program up to its report at time t."""
    # Just past the report time, so that the run ends at that report.
    out = subprocess.run([str(program), repr(edge), repr(t * (1 + 1e-9)), "1"], capture_output=True, text=True)
    last = re.search(r"N=(\d+) .*attempts=(\d+) .*rate=(\S+) att/s", out.stdout.strip().splitlines()[-1])
    return 1.0 / float(last.group(3)), int(last.group(1)), int(last.group(2))


def draws_alone(attempts):
    started = time.perf_counter()
    native.draw_uniform_units(1, 3 * attempts)
    return time.perf_counter() - started


class Size:
    """The best of interleaved repeats of every side at one box size, so that a
    slow spell of the machine hits all of them alike."""

    def __init__(self, edge, t):
        self.edge, self.t = edge, t
        self.attempts = attempts_until(edge, t)
        self.seconds = {False: math.inf, True: math.inf}
        self.spheres = {False: 0, True: 0}
        self.memory = {False: 0, True: 0}
        self.draws = self.anchor_seconds = math.inf
        self.anchor_spheres = self.anchor_attempts = 0

    def repeats(self):
        if self.attempts > 10_000_000:
            return REPEATS_ABOVE_10_7_ATTEMPTS
        return max(REPEATS, math.ceil(ATTEMPTS_PER_SIDE / self.attempts))

    def measure(self, anchor):
        for repeat in range(self.repeats()):
            for polydisperse in (False, True):
                seconds, spheres, self.memory[polydisperse] = native_rsa(self.edge, self.attempts, polydisperse)
                self.seconds[polydisperse] = min(self.seconds[polydisperse], seconds)
                self.spheres[polydisperse] = spheres
            self.draws = min(self.draws, draws_alone(self.attempts))
            if anchor is not None:
                per_attempt, self.anchor_spheres, self.anchor_attempts = anchor_rsa(anchor, self.edge, self.t)
                self.anchor_seconds = min(self.anchor_seconds, per_attempt)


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


def numpy_per_attempt(edge, spheres):
    numpy_rsa = NumpyRSA(edge, spheres)
    started = time.perf_counter()
    attempts = numpy_rsa.run()
    return (time.perf_counter() - started) / attempts


def main():
    print("bench/rsa.py: RSA in a periodic cube, nanoseconds per insertion attempt, against the dense-grid"
          " comparison program on the same attempts")
    print(f"best of interleaved repeats: {REPEATS} or as many as make {ATTEMPTS_PER_SIDE:,} attempts per side,"
          f" {REPEATS_ABOVE_10_7_ATTEMPTS} above 10^7 attempts")
    with tempfile.TemporaryDirectory() as folder:
        anchor, missing = comparison_programs.build("rsa.cpp", folder, "rsa")
        if anchor is None:
            print(f"dense-grid program skipped: {missing}; its columns are left out.")
        columns = [("edge", 6), ("t", 5), ("radii", 9), ("spheres", 8), ("attempts", 10), ("ns/att", 8)]
        if anchor is not None:
            columns += [("dense ns/att", 12), ("ours/dense", 10)]
        columns += [("draws ns/att", 12), ("ours/draws", 10)]
        if heap_held is None:
            print("heap probe (glibc's mallinfo2) not available: the B/sphere column is left out.")
        else:
            columns.append(("B/sphere", 9))
        columns.append(("numpy ns/att", 12))
        header = " ".join(f"{name:>{width}}" for name, width in columns)
        print()
        print(header)
        print("-" * len(header))
        for edge, t, n, fraction in SIZES:
            size = Size(box_for(n, fraction) if edge is None else edge, t)
            size.measure(anchor)
            per_draws = 1e9 * size.draws / size.attempts
            for polydisperse in (False, True):
                per_attempt = 1e9 * size.seconds[polydisperse] / size.attempts
                spheres = size.spheres[polydisperse]
                cells = [f"{size.edge:>6.1f}", f"{size.t:>5.3g}", f"{'0.25-0.75' if polydisperse else '0.5':>9}",
                         f"{spheres:>8}", f"{size.attempts:>10}", f"{per_attempt:>8.1f}"]
                if anchor is not None:
                    same = polydisperse or (size.anchor_spheres, size.anchor_attempts) == (spheres, size.attempts)
                    dense = 1e9 * size.anchor_seconds
                    cells += [f"{dense:>11.1f}{' ' if same else '*'}", f"{per_attempt / dense:>10.2f}"]
                cells += [f"{per_draws:>12.1f}", f"{per_attempt / per_draws:>10.1f}"]
                if heap_held is not None:
                    cells.append(f"{size.memory[polydisperse] / max(spheres, 1):>9.0f}")
                if not polydisperse and spheres <= NUMPY_LARGEST_SPHERES:
                    cells.append(f"{1e9 * numpy_per_attempt(size.edge, spheres):>12.1f}")
                else:
                    cells.append(f"{'':>12}")
                print(" ".join(cells))
    print()
    print("radii: metres; 0.5 is monodisperse (the dense-grid program's packing), 0.25-0.75 uniform polydisperse.")
    if anchor is not None:
        print("dense: the dense-grid program's monodisperse run of the same attempts, the measure of both rows"
              " of a size (* where its packing differs from ours).")
    print("draws: the three uniform draws of each attempt alone.")
    if heap_held is not None:
        print("B/sphere: heap bytes that a finished realisation holds (configuration, cell grid, overlap table),"
              " per sphere placed.")
    print(f"numpy: a NumPy RSA run to the same monodisperse packing (its own draws), up to"
          f" {NUMPY_LARGEST_SPHERES:,} spheres only.")


if __name__ == "__main__":
    main()
