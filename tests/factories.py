"""Small factories shared by the tests. Lengths are given as plain floats in metres."""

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
