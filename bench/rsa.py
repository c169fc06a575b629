"""Insertion attempts per second of one RSA realisation at several sizes.

Each size fills a periodic cube with monodisperse spheres up to a packing fraction
of 0.30 and is timed beside (a) drawing the same attempts' random numbers alone
with std::mt19937_64 (three uniform reals per attempt: the floor) and (b) a
vectorised NumPy RSA of the same packing written here.
"""

import math
import time

import numpy as np

from Korvane._native import _testing as native
from Korvane._unit_registry import get_ureg
from Korvane.monte_carlo import ConstantRadiusSampler, PackingDomain, RSAOptions, RSASimulator

ureg = get_ureg()
RADIUS = 1.0  # metres; the scale does not matter
FRACTION = 0.30
SIZES = [1_000, 10_000, 100_000]


def box_for(n):
    return (n * (4.0 / 3.0) * math.pi * RADIUS**3 / FRACTION) ** (1.0 / 3.0)


def native_rsa(n):
    length = box_for(n) * ureg.meter
    options = RSAOptions(random_seed=1, target_sphere_count=n, maximum_consecutive_rejections=0,
                         maximum_iterations=10**9)
    simulator = RSASimulator(PackingDomain(length, length, length), ConstantRadiusSampler(RADIUS * ureg.meter), options)
    started = time.perf_counter()
    result = simulator.run()
    return time.perf_counter() - started, result.statistics.attempted_insertions, result.statistics.sphere_count


def draws_alone(attempts):
    started = time.perf_counter()
    native.draw_uniform_units(1, 3 * attempts)
    return time.perf_counter() - started


class NumpyRSA:
    """Batched RSA on a dense cell grid: candidates are tested against the packing
    all at once, then against the earlier accepted candidates of their batch in order."""

    def __init__(self, n, seed=1):
        self.length = box_for(n)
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
    print(f"monodisperse RSA in a periodic cube up to packing fraction {FRACTION}, one realisation per size\n")
    header = (f"{'spheres':>8} {'attempts':>10} {'native ns/att':>14} {'Mattempt/s':>11} {'draws ns/att':>13}"
              f" {'native/draws':>13} {'numpy ns/att':>13} {'numpy/native':>13}")
    print(header)
    print("-" * len(header))
    for n in SIZES:
        seconds, attempts, spheres = native_rsa(n)
        floor = min(draws_alone(attempts) for _ in range(3))
        numpy_rsa = NumpyRSA(n)
        started = time.perf_counter()
        numpy_attempts = numpy_rsa.run()
        numpy_seconds = time.perf_counter() - started
        per_attempt = 1e9 * seconds / attempts
        per_draws = 1e9 * floor / attempts
        per_numpy = 1e9 * numpy_seconds / numpy_attempts
        print(f"{spheres:>8} {attempts:>10} {per_attempt:>14.1f} {attempts / seconds / 1e6:>11.2f} {per_draws:>13.1f}"
              f" {per_attempt / per_draws:>13.1f} {per_numpy:>13.1f} {per_numpy / per_attempt:>13.2f}")
    print("\nnative/draws: cost of one attempt over the cost of its three random draws alone.")


if __name__ == "__main__":
    main()
