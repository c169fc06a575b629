"""The cell list behind the Metropolis moves: chains equal to the scan of all spheres, bit for bit."""

import math

import numpy as np
import pytest

import Korvane._native.result  # noqa: F401  (registers the native packing result that runs return)
from factories import lattice_configuration, make_configuration, make_domain, minimum_image, ureg
from Korvane._native import _testing
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator


def random_packing(n, box, radii, periodic, seed):
    """Sequential random insertion in plain NumPy: non-overlapping spheres with a small gap."""
    rng = np.random.default_rng(seed)
    box = np.asarray(box, dtype=float)
    positions = np.empty((0, 3))
    placed = []
    for r in radii[:n]:
        for _ in range(10000):
            low = 0.0 if periodic else r
            p = low + rng.random(3) * (box - 2.0 * low)
            d = minimum_image(positions - p, box, periodic)
            if np.all(np.sum(d * d, axis=1) > (1.001 * (r + np.asarray(placed))) ** 2):
                break
        else:
            raise RuntimeError("box too full for the requested spheres")
        positions = np.vstack([positions, p])
        placed.append(r)
    return positions, np.asarray(placed)


def options_with(displacement, seed=11):
    options = MetropolisOptions()
    options.maximum_displacement = displacement * ureg.meter
    options.random_seed = seed
    return options


def state(simulator):
    s = simulator.statistics
    return (
        simulator.sphere_configuration.positions.to("meter").magnitude,
        simulator.cumulative_displacements.to("meter").magnitude,
        (s.attempted_moves, s.accepted_moves, s.rejected_moves, s.completed_sweeps),
    )


def poly_radii(n, seed, low=0.012, high=0.035):
    return np.random.default_rng(seed).uniform(low, high, n)


def lattice(n, fraction, box=1.0):
    start, radius = lattice_configuration(n, fraction, box=box, seed=n)
    return start.positions.to("meter").magnitude, np.full(n, radius)


def shifted_outside(positions, box, seed):
    """Moves most centres by up to three box lengths, which a periodic box
    accepts unwrapped; the minimum images stay those of the packing."""
    shifts = np.random.default_rng(seed).integers(-3, 4, positions.shape)
    return positions + shifts * np.asarray(box)


CUBE = (1.0, 1.0, 1.0)
BRICK = (1.0, 0.7, 0.45)
SLAB = (1.0, 1.0, 0.13)  # two cells across z: the window there holds every cell once


def packed(n, box, radii, periodic, seed):
    return lambda: random_packing(n, box, radii, periodic, seed)


# (id, box, periodic, make the start, displacement, sweeps)
CASES = [
    ("dense lattice, periodic", CUBE, True, lambda: lattice(512, 0.45), 0.01, 40),
    ("dense lattice, walled", CUBE, False, lambda: lattice(512, 0.45), 0.01, 40),
    ("polydisperse brick, periodic", BRICK, True, packed(300, BRICK, poly_radii(300, 1), True, 1), 0.02, 60),
    ("polydisperse brick, walled", BRICK, False, packed(300, BRICK, poly_radii(300, 2), False, 2), 0.02, 60),
    ("thin slab, periodic", SLAB, True, packed(200, SLAB, np.full(200, 0.03), True, 3), 0.02, 60),
    ("thin slab, walled", SLAB, False, packed(200, SLAB, np.full(200, 0.03), False, 4), 0.02, 60),
    # Steps of several cells: spheres jump cells and cross faces.
    ("long steps, periodic", CUBE, True, packed(250, CUBE, poly_radii(250, 5, 0.01, 0.05), True, 5), 0.3, 60),
    # Cells sized by the one large sphere hold many small ones each.
    (
        "one large sphere among small ones",
        CUBE,
        True,
        packed(400, CUBE, np.r_[0.12, poly_radii(399, 7, 0.01, 0.03)], True, 7),
        0.02,
        40,
    ),
    # Fewer cells than the contact distance allows, so the grid stays small.
    ("sparse, periodic", CUBE, True, packed(64, CUBE, np.full(64, 0.03), True, 6), 0.2, 80),
]


# A walled box refuses starts outside it; a periodic one takes them unwrapped.
CHAINS = [pytest.param(*case[1:], False, id=case[0]) for case in CASES] + [
    pytest.param(*case[1:], True, id=case[0] + ", starts outside") for case in CASES if case[2]
]


@pytest.mark.parametrize("box, periodic, make_start, displacement, sweeps, outside", CHAINS)
def test_cell_list_chain_equals_the_full_scan(box, periodic, make_start, displacement, sweeps, outside):
    positions, radii = make_start()
    if outside:
        positions = shifted_outside(positions, box, seed=len(radii))
    domain = make_domain(*box, periodic=periodic)
    fast = MetropolisSimulator(domain, make_configuration(positions, radii), options_with(displacement))
    slow = MetropolisSimulator(domain, make_configuration(positions, radii), options_with(displacement))
    _testing.metropolis_use_cell_list(slow, False)

    fast.run_sweeps(0)
    active, unfiled = _testing.metropolis_cell_list_state(fast)
    assert active
    assert (unfiled > 0) == outside
    # Several runs, so the cells are rebuilt from a moved configuration.
    for chunk in (1, sweeps // 2, sweeps - sweeps // 2 - 1):
        fast.run_sweeps(chunk)
    slow.run_sweeps(sweeps)
    assert _testing.metropolis_cell_list_state(slow) == (False, 0)

    fast_positions, fast_displacements, fast_counts = state(fast)
    slow_positions, slow_displacements, slow_counts = state(slow)
    np.testing.assert_array_equal(fast_positions, slow_positions)
    np.testing.assert_array_equal(fast_displacements, slow_displacements)
    assert fast_counts == slow_counts
    assert 0 < fast_counts[1] < fast_counts[0]


def test_non_finite_steps_in_a_periodic_box_agree():
    # A step of the largest double makes 2d infinite: every trial wraps to NaN,
    # overlaps nothing and is accepted, so the spheres leave the cells one by
    # one while the others are still filed. Both searches must see one chain.
    positions, radii = lattice(125, 0.3)
    states = []
    for use_cells in (True, False):
        options = options_with(0.01)
        simulator = MetropolisSimulator(make_domain(), make_configuration(positions, radii), options)
        _testing.metropolis_use_cell_list(simulator, use_cells)
        simulator.run_sweeps(3)
        _testing.metropolis_set_raw_maximum_displacement(options, 1.7976931348623157e308)
        simulator.run_sweeps(1)
        _testing.metropolis_set_raw_maximum_displacement(options, 0.01)
        simulator.run_sweeps(2)
        assert _testing.metropolis_cell_list_state(simulator) == ((True, 125) if use_cells else (False, 0))
        states.append(state(simulator))
    (fast_positions, fast_displacements, fast_counts), (slow_positions, slow_displacements, slow_counts) = states
    assert np.isnan(fast_positions).all()
    np.testing.assert_array_equal(fast_positions, slow_positions)
    np.testing.assert_array_equal(fast_displacements, slow_displacements)
    assert fast_counts == slow_counts


# --- validation of the start ---------------------------------------------------

# 512 spheres of radius 1/64 at the centres of an 8 x 8 x 8 grid of the unit
# cube: every coordinate, distance and contact below is exact in binary unless
# a case makes it otherwise. Site (i, j, k) has index 64 i + 8 j + k.
SITE = 0.125
CONTACT = 3 / 128 + 5 / 128  # the probe pair's radii, 1/16


def site_index(i, j, k):
    return 64 * i + 8 * j + k


def dyadic_lattice(seed):
    grid = np.stack(np.meshgrid(*[np.arange(8)] * 3, indexing="ij"), axis=-1).reshape(-1, 3)
    positions = (grid + 0.5) * SITE
    # Polydisperse around the probe pair; no two lattice spheres come near contact.
    radii = np.random.default_rng(seed).uniform(1 / 128, 1 / 64, len(positions))
    return positions, radii


def ulps(x, n):
    """x moved by n units in the last place."""
    for _ in range(abs(n)):
        x = np.nextafter(x, np.inf if n > 0 else -np.inf)
    return x


def probe(first, second, offset, radii=(3 / 128, 5 / 128), nudge=0, shift=0.0):
    """Sphere `first` moved by `shift` along x and sphere `second` placed at
    `offset` from it (then moved `nudge` ulps along x), both given the probe
    radii; the others keep their sites."""

    def make(seed):
        positions, radius = dyadic_lattice(seed)
        radius[[first, second]] = radii
        positions[first, 0] += shift
        moved = positions[first] + np.asarray(offset, dtype=float)
        moved = np.where(moved < 0.0, moved + 1.0, moved)  # into the box; exact for these values
        moved[0] = ulps(moved[0], nudge)
        positions[second] = moved
        return positions, radius

    return make


def reference_message(positions, radii, periodic):
    """The scan of all pairs, in NumPy: (r_b + r_a)^2 > (dx*dx + dy*dy) + dz*dz."""
    for a in range(len(radii) - 1):
        d = minimum_image(positions[a] - positions[a + 1 :], CUBE, periodic)
        s = radii[a + 1 :] + radii[a]
        if np.any(s * s > (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]):
            return "initial configuration contains overlapping spheres."
    return None


DIAGONAL = (0.6 * CONTACT, 0.8 * CONTACT, 0.0)  # not exact: the contact is decided by rounding
NON_DYADIC = (0.0231, 0.0394)
CORNER = -(0.0231 + 0.0394) / math.sqrt(3.0)
LOW, HIGH = site_index(2, 3, 4), site_index(3, 3, 4)  # neighbours along x
SEAM_LOW, SEAM_HIGH = site_index(0, 3, 4), site_index(7, 3, 4)  # either side of the face x = 0

# (id, make the start, whether it overlaps or None where rounding decides, whether
# a walled box can hold it)
STARTS = [
    ("exact contact", probe(LOW, HIGH, (CONTACT, 0, 0)), False, True),
    ("one ulp closer", probe(LOW, HIGH, (CONTACT, 0, 0), nudge=-1), True, True),
    ("one ulp apart", probe(LOW, HIGH, (CONTACT, 0, 0), nudge=1), False, True),
    ("contact found from the higher index", probe(HIGH, LOW, (-CONTACT, 0, 0)), False, True),
    ("overlap found from the higher index", probe(HIGH, LOW, (-CONTACT, 0, 0), nudge=1), True, True),
    ("deep overlap", probe(LOW, HIGH, (0.5 * CONTACT, 0, 0)), True, True),
    ("diagonal near contact", probe(LOW, HIGH, DIAGONAL), None, True),
    ("diagonal near contact, one ulp closer", probe(LOW, HIGH, DIAGONAL, nudge=-1), None, True),
    ("non-dyadic radii at their sum", probe(LOW, HIGH, (sum(NON_DYADIC), 0, 0), NON_DYADIC), None, True),
    ("no probe", probe(LOW, HIGH, (SITE, 0, 0)), False, True),
    # A pair through the face x = 0; one ulp closer, the centre near x = 1.
    ("exact contact through the seam", probe(SEAM_LOW, SEAM_HIGH, (-CONTACT, 0, 0), shift=-SITE / 4), False, False),
    ("one ulp closer through the seam", probe(SEAM_LOW, SEAM_HIGH, (-CONTACT, 0, 0), nudge=1, shift=-SITE / 4), True, False),
    ("one ulp apart through the seam", probe(SEAM_LOW, SEAM_HIGH, (-CONTACT, 0, 0), nudge=-1, shift=-SITE / 4), False, False),
    # A centre on the face x = 1, which the last cell holds; one ulp further it
    # lies outside the box, off the cells.
    ("contact on the face", probe(SEAM_HIGH, SEAM_LOW, (CONTACT, 0, 0)), False, False),
    ("one ulp closer on the face", probe(SEAM_HIGH, SEAM_LOW, (CONTACT, 0, 0), nudge=-1), True, False),
    ("one ulp apart off the face", probe(SEAM_HIGH, SEAM_LOW, (CONTACT, 0, 0), nudge=1), False, False),
    ("near contact through a corner", probe(0, 511, (CORNER, CORNER, CORNER), NON_DYADIC), None, False),
]

# Unwrapped starts (shifted by whole box lengths, so their bits differ) exercise
# the scan that the cells fall back to for centres outside the box.
VALIDATIONS = [
    pytest.param(make, periodic, outside, None if outside else overlaps, id=f"{name}, {where}")
    for name, make, overlaps, walled_too in STARTS
    for periodic, outside, where in [(True, False, "periodic"), (True, True, "periodic, unwrapped"), (False, False, "walled")]
    if periodic or walled_too
]


@pytest.mark.parametrize("make_start, periodic, outside, overlaps", VALIDATIONS)
def test_start_validation_with_cells_equals_the_scan_of_all_pairs(make_start, periodic, outside, overlaps):
    positions, radii = make_start(seed=len(VALIDATIONS))
    if outside:
        positions = shifted_outside(positions, CUBE, seed=3)
    domain = make_domain(periodic=periodic)
    configuration = make_configuration(positions, radii)
    with_cells, cells_used = _testing.metropolis_validation(domain, configuration, True)
    with_scan, scan_used = _testing.metropolis_validation(domain, configuration, False)
    assert (cells_used, scan_used) == (True, False)
    assert with_cells == with_scan == reference_message(positions, radii, periodic)
    if overlaps is not None:
        assert (with_cells is not None) == overlaps
