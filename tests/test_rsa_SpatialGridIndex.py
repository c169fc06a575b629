import math

import numpy as np
import pytest

from factories import make_domain
from Korvane._native import _testing as native


def grid(box=10.0, cell=3.0, periodic=True):
    return native.SpatialGridIndex(make_domain(box, periodic=periodic), cell)


@pytest.mark.parametrize(
    "key, expected",
    [((0, 0, 0), 0xCD94BF3ECEF65C4F), ((1, 2, 3), 0xCD94BF3ECEF64CFB), ((-1, 0, 0), 0x3903AAADCC6D63F4)],
)
def test_cell_index_hash(key, expected):
    assert native.cell_index_hash(*key) == expected


@pytest.mark.parametrize(
    "box, cell, counts",
    [(10.0, 3.0, (3, 3, 3)), (1.0, 2.0, (1, 1, 1)), (10.0, math.inf, (1, 1, 1)), (1.0, 0.25, (4, 4, 4))],
)
def test_cell_counts(box, cell, counts):
    g = grid(box, cell)
    assert g.cell_counts == counts
    assert g.occupied_cells == 0
    assert g.max_load_factor == 1.0


@pytest.mark.parametrize(
    "periodic, position, cell",
    [
        (True, (9.5, 0.0, 3.0), (0, 0, 1)),  # the strip beyond 3 cells wraps onto cell 0
        (True, (-0.5, 10.5, 6.1), (2, 0, 2)),
        (False, (10.0, 9.5, 0.0), (2, 2, 0)),  # clamped into the last cell
        (False, (-1.0, 2.999, 3.0), (0, 0, 1)),
    ],
)
def test_cell_index_of(periodic, position, cell):
    assert grid(periodic=periodic).cell_index_of(position) == cell


@pytest.mark.parametrize(
    "cell_size, lengths, message",
    [
        (0.0, (1.0, 1.0, 1.0), "cell_size must be positive."),
        (-1.0, (1.0, 1.0, 1.0), "cell_size must be positive."),
        (0.0, (0.0, 1.0, 1.0), "cell_size must be positive."),
        (0.5, (1.0, 0.0, 1.0), "Box lengths must be positive."),
        (0.5, (1.0, 1.0, -2.0), "Box lengths must be positive."),
    ],
)
def test_construction_errors(cell_size, lengths, message):
    domain = native.make_raw_domain(*lengths, 1.0, True)
    with pytest.raises(ValueError, match=f"^{message}$"):
        native.SpatialGridIndex(domain, cell_size)


def test_nan_passes_construction():
    assert native.SpatialGridIndex(native.make_raw_domain(1.0, 1.0, 1.0, 1.0, True), math.nan).cell_counts == (1, 1, 1)


def test_window_order_range_and_kept_output():
    g = grid(10.0, 1.0, periodic=False)
    # One sphere per cell of the 3x3x3 block around (5, 5, 5), inserted in scrambled order.
    cells = [(x, y, z) for x in (4, 5, 6) for y in (4, 5, 6) for z in (4, 5, 6)]
    order = np.random.default_rng(1).permutation(len(cells))
    for index in order:
        x, y, z = cells[index]
        g.insert(int(index), (x + 0.5, y + 0.5, z + 0.5))
    g.insert(99, (5.2, 5.2, 5.2))
    centre = (5.5, 5.5, 5.5)
    found = g.append_neighbor_sphere_indices(centre, 1)
    # x outermost, z innermost; within a cell in insertion order.
    assert found == list(range(13)) + [13, 99] + list(range(14, 27))
    assert g.append_neighbor_sphere_indices(centre, 0, [7, 7]) == [7, 7, 13, 99]
    assert g.append_neighbor_sphere_indices(centre, -1, [7]) == [7]
    occupied = g.occupied_cells
    assert g.append_neighbor_sphere_indices((1.0, 1.0, 1.0), 1) == []
    assert g.occupied_cells == occupied


@pytest.mark.parametrize(
    "box, cell, repeats",
    [
        ((0.5, 10.0, 10.0), 1.0, 3),  # one cell along x: visited three times
        ((0.5, 0.5, 0.5), 1.0, 27),
        ((2.0, 10.0, 10.0), 1.0, 2),  # two cells along x: the other one twice
    ],
)
def test_periodic_window_repeats_small_axes(box, cell, repeats):
    g = native.SpatialGridIndex(make_domain(*box), cell)
    g.insert(0, (box[0] - 0.25, 5.5, 5.5))
    assert g.append_neighbor_sphere_indices((0.25, 5.5, 5.5), 1) == [0] * repeats


def test_wall_window_stops_at_faces():
    g = grid(periodic=False)
    g.insert(0, (0.5, 0.5, 0.5))
    g.insert(1, (9.5, 9.5, 9.5))
    assert g.append_neighbor_sphere_indices((0.1, 0.1, 0.1), 1) == [0]


@pytest.mark.parametrize(
    "periodic, cell, distance, expected",
    [
        (True, 1.0, 0.5, 1),
        (True, 1.0, 1.0, 1),
        (True, 1.0, 1.01, 2),
        (True, 0.1, 0.35, 4),
        (True, 1.0, 1e300, 5),  # 10 cells: a window of 11 already spans the axis
        (True, 1.0, math.inf, 5),
        (False, 1.0, math.inf, 9),
        (True, 1.0, math.nan, 1),
        (True, 1.0, 0.0, 1),
    ],
)
def test_range_covering_distance(periodic, cell, distance, expected):
    assert grid(10.0, cell, periodic).range_covering_distance(distance) == expected


@pytest.mark.parametrize("periodic", [True, False])
@pytest.mark.parametrize("cell, distance", [(0.7, 0.7), (0.7, 1.9), (0.3, 0.61), (2.0, 0.5), (4.0, 4.5)])
def test_widened_window_finds_every_close_centre(periodic, cell, distance):
    box = np.array([10.0, 7.3, 5.0])
    rng = np.random.default_rng(7)
    points = rng.random((400, 3)) * box
    g = native.SpatialGridIndex(make_domain(*box, periodic=periodic), cell)
    for k, p in enumerate(points):
        g.insert(k, tuple(p))
    reach = g.range_covering_distance(distance)
    for q in rng.random((60, 3)) * box:
        delta = np.abs(points - q)
        if periodic:
            delta = np.minimum(delta, box - delta)
        close = set(np.flatnonzero(np.all(delta < distance, axis=1)).tolist())
        assert close <= set(g.append_neighbor_sphere_indices(tuple(q), reach))


LARGEST_CELL = 2**63 - 1024  # the largest double below 2^63


@pytest.mark.parametrize(
    "periodic, box, cell, counts, position, expected",
    [
        # Counts beyond int64 stop at the largest convertible one instead of collapsing to one cell.
        (False, 1e11, 2e-9, (LARGEST_CELL,) * 3, (1e11, 5e10, 0.5), (LARGEST_CELL - 1, LARGEST_CELL - 1, 249999999)),
        (True, 1e11, 2e-9, (LARGEST_CELL,) * 3, (3e-9, 0.0, 1e11), (1, 0, 0)),
        # Coordinates beyond it (or NaN) are clamped before the conversion; in range nothing changes.
        (False, 10.0, 1.0, (10, 10, 10), (1e300, -1e300, math.nan), (9, 0, 0)),
        (True, 10.0, 1.0, (10, 10, 10), (-math.inf, 2.0**62, -2.0**62), (2, 4, 6)),
        (True, 1e300, 1e-10, (LARGEST_CELL,) * 3, (1e299, 0.5e-10, 2.5e-10), (0, 0, 2)),  # an infinite quotient
    ],
)
def test_counts_and_cells_beyond_int64_are_clamped(periodic, box, cell, counts, position, expected):
    g = native.SpatialGridIndex(native.make_raw_domain(box, box, box, 1.0, periodic), cell)
    assert g.cell_counts == counts
    assert g.cell_index_of(position) == expected
