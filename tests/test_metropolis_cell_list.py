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
