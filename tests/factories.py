"""Small factories shared by the tests. Lengths are given as plain floats in metres."""

import ctypes
import math

import numpy as np
import pint

ureg = pint.get_application_registry()


def make_domain(lx=1.0, ly=None, lz=None, periodic=True):
    from Korvane._native.packing import PackingDomain

    ly = lx if ly is None else ly
    lz = lx if lz is None else lz
    return PackingDomain(lx * ureg.meter, ly * ureg.meter, lz * ureg.meter, periodic=periodic)


def make_configuration(positions, radii, labels=None):
    from Korvane._native.packing import PackingConfiguration

    positions = np.asarray(positions, dtype=float).reshape(-1, 3)
    radii = np.asarray(radii, dtype=float).reshape(-1)
    return PackingConfiguration(positions * ureg.meter, radii * ureg.meter, labels)


def random_configuration(n, box=(1.0, 1.0, 1.0), radius=0.01, classes=1, seed=0):
    """Uniform random centres (overlaps allowed) with labels 0 .. classes-1."""
    rng = np.random.default_rng(seed)
    positions = rng.random((n, 3)) * np.asarray(box)
    labels = rng.integers(0, classes, n).astype(np.int32)
    return make_configuration(positions, np.full(n, radius), labels)


def make_result(configuration, domain, number_of_classes=1, statistics=None):
    """A native packing result sharing the given configuration and box, as a PackingResult."""
    import Korvane._native.result  # noqa: F401  (registers PackingResult, the class handed back)
    from Korvane._native import _testing

    return _testing.make_result(configuration, domain, number_of_classes, statistics)


def lattice_configuration(n, packing_fraction, box=1.0, jitter=0.9, labels=None, seed=0):
    """n equal spheres on the smallest simple cubic lattice with at least n sites
    of a cubic box, each jittered by up to `jitter` times its clearance, so the
    start is valid for walls and periodic boundaries alike. Returns (configuration, radius)."""
    sites_per_axis = 1
    while sites_per_axis**3 < n:
        sites_per_axis += 1
    spacing = box / sites_per_axis
    radius = (3.0 * packing_fraction * box**3 / (4.0 * math.pi * n)) ** (1.0 / 3.0)
    clearance = spacing / 2.0 - radius
    if clearance <= 0.0:
        raise ValueError("packing fraction too high for a simple cubic lattice")
    rng = np.random.default_rng(seed)
    grid = np.stack(np.meshgrid(*[np.arange(sites_per_axis)] * 3, indexing="ij"), axis=-1).reshape(-1, 3)[:n]
    # Per axis within a cube of half-width jitter * clearance / sqrt(3), so the
    # displacement is shorter than the clearance and no two spheres can touch.
    offsets = rng.uniform(-1.0, 1.0, (n, 3)) * (jitter * clearance / math.sqrt(3.0))
    positions = (grid + 0.5) * spacing + offsets
    return make_configuration(positions, np.full(n, radius), labels), radius


def make_percus_yevick_domain(size=1e-6, radii=(1e-8, 2e-8, 3e-8), volume_fraction=0.3, fractions=None, mode=None):
    """A PercusYevickDomain from plain floats in metres; equal fractions unless given."""
    from Korvane._native.domain import PercusYevickDomain, RoundingMode

    radii = np.asarray(radii, dtype=float)
    fractions = np.ones(len(radii)) if fractions is None else fractions
    mode = RoundingMode.floor if mode is None else mode
    return PercusYevickDomain(size * ureg.meter, radii * ureg.meter, volume_fraction, fractions, mode)


def native_stdout(capfd):
    """Text written to the process's standard output so far, C stdio buffers flushed first."""
    ctypes.CDLL(None).fflush(None)
    return capfd.readouterr().out


class Mt19937_64:
    """Plain-Python 64-bit Mersenne Twister with the standard seeding, counting its outputs."""

    _MASK = (1 << 64) - 1
    _UPPER = 0xFFFFFFFF80000000
    _LOWER = 0x7FFFFFFF

    def __init__(self, seed=5489):
        state = [seed & self._MASK]
        for i in range(1, 312):
            previous = state[-1]
            state.append((6364136223846793005 * (previous ^ (previous >> 62)) + i) & self._MASK)
        self._state = state
        self._index = 312
        self.outputs = 0

    def _twist(self):
        state = self._state
        for i in range(312):
            x = (state[i] & self._UPPER) | (state[(i + 1) % 312] & self._LOWER)
            shifted = x >> 1
            if x & 1:
                shifted ^= 0xB5026F5AA96619E9
            state[i] = state[(i + 156) % 312] ^ shifted
        self._index = 0

    def __call__(self):
        if self._index >= 312:
            self._twist()
        y = self._state[self._index]
        self._index += 1
        self.outputs += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y & self._MASK

    def uniform(self):
        """One output times 2^-64, kept below 1."""
        u = float(self()) * 2.0**-64
        return u if u < 1.0 else 1.0 - 2.0**-53


def minimum_image(delta, box, periodic):
    """Minimum-image displacements (rounding halves away from zero, as the native code does)."""
    if not periodic:
        return delta
    box = np.asarray(box, dtype=float)
    t = delta / box
    return delta - box * (np.sign(t) * np.floor(np.abs(t) + 0.5))


def contact_violations(positions, radii, box, periodic, gap=0.0, wall_clearance=0.0):
    """Brute force over all pairs: pairs closer than r_i + r_j + gap, and spheres inside the walls' clearance."""
    positions = np.asarray(positions, dtype=float).reshape(-1, 3)
    radii = np.asarray(radii, dtype=float)
    box = np.broadcast_to(np.asarray(box, dtype=float), (3,))
    bad = []
    for i in range(len(radii) - 1):
        d = minimum_image(positions[i + 1 :] - positions[i], box, periodic)
        d2 = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]
        contact = (radii[i] + radii[i + 1 :]) + max(gap, 0.0)
        bad += [(i, i + 1 + int(j)) for j in np.flatnonzero(contact * contact > d2)]
    if not periodic:
        m = (max(wall_clearance, 0.0) + radii)[:, None]
        outside = np.any((positions < m) | (box - m < positions), axis=1)
        bad += [(int(k),) for k in np.flatnonzero(outside)]
    return bad


def make_rsa_options(**settings):
    from Korvane._native.packing import RSAOptions

    return RSAOptions(**{"random_seed": 7, "maximum_consecutive_rejections": 200, **settings})


def make_estimator(box=10e-9, radius=1e-9, number_of_bins=20, periodic=True, options=None, sampler=None):
    """A small ensemble estimator of constant-radius RSA packings in a cubic box."""
    from Korvane._native.estimator import PackingEstimator
    from Korvane._native.samplers import ConstantRadiusSampler

    sampler = ConstantRadiusSampler(radius * ureg.meter) if sampler is None else sampler
    options = make_rsa_options() if options is None else options
    return PackingEstimator(make_domain(box, periodic=periodic), sampler, options, number_of_bins)


class Recorder:
    """A stand-in for sys.stdout that keeps every write and counts flushes."""

    def __init__(self):
        self.writes = []
        self.flushes = 0

    def write(self, text):
        self.writes.append(text)
        return len(text)

    def flush(self):
        self.flushes += 1

    @property
    def text(self):
        return "".join(self.writes)


class ForeignScalar:
    """A real scalar of another array library: its dtype is a string, with no NumPy `kind`, and
    float() accepts it. pint scales it by multiplication when it converts units."""

    dtype = "float32"

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return float(self.value)

    def __mul__(self, factor):
        return ForeignScalar(self.value * factor)

    __rmul__ = __mul__

    def __truediv__(self, divisor):
        return ForeignScalar(self.value / divisor)
