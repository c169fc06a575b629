import math

import numpy as np
import pytest

import Korvane._native.result  # noqa: F401  (registers PackingResult, returned by run)
import Korvane._native.statistics  # noqa: F401
from factories import contact_violations, make_domain, minimum_image
from Korvane._native import _testing as native

FOUR_THIRDS_PI = 4.1887902047863905


def sampler(radii, labels=(), maximum=None, bins=0):
    radii = list(radii)
    return native.SequenceRadiusSampler(radii, list(labels), max(radii) if maximum is None else maximum, bins)


def simulator(radii=(0.01,), box=1.0, periodic=True, labels=(), maximum=None, bins=0, **options):
    domain = box if not isinstance(box, (int, float)) else make_domain(box, periodic=periodic)
    return native.Simulator(domain, sampler(radii, labels, maximum, bins), native.make_raw_options(**options))


@pytest.mark.parametrize(
    "missing, message",
    [
        ((0, 1, 2), "domain must be valid."),
        ((0,), "domain must be valid."),
        ((1, 2), "radius_sampler must be valid."),
        ((2,), "options must be valid."),
    ],
)
def test_construction_refuses_empty_pointers(missing, message):
    args = [make_domain(), sampler([0.1]), native.make_raw_options()]
    for k in missing:
        args[k] = None
    with pytest.raises(ValueError, match=f"^{message}$"):
        native.Simulator(*args)


def test_seeded_once_and_reset_continues_the_stream():
    a, b = simulator(random_seed=5), simulator(random_seed=5)
    first = a.next_engine_output()
    a.reset()
    assert [first, a.next_engine_output()] == [b.next_engine_output(), b.next_engine_output()]
    assert first == native.mt19937_64_outputs(5, 1)[0]
    # Seed 0 draws a seed from the random device at every construction.
    assert simulator(random_seed=0).next_engine_output() != simulator(random_seed=0).next_engine_output()


def test_no_iterations_no_trial_and_no_draw():
    s = simulator(maximum_iterations=0, bins=3)
    result = s.run()
    stats = s.statistics
    assert result.number_of_classes == 3 and len(result.radii) == 0
    assert s.next_engine_output() == native.mt19937_64_outputs(1, 1)[0]
    assert all(stats[k] == 0 for k in stats if not k.startswith(("benchmark", "total_runtime")))
    assert 0 < stats["benchmark_start_seconds"] <= stats["benchmark_end_seconds"]
    assert result.statistics.total_runtime_seconds == stats["total_runtime_seconds"] >= 0


@pytest.mark.parametrize(
    "radii, options, spheres, attempts",
    [
        ([0.01], dict(target_sphere_count=5), 5, 5),
        ([0.6], dict(maximum_consecutive_rejections=1), 0, 1),  # wider than half the periodic box
        ([0.6], dict(maximum_iterations=7), 0, 7),
        ([0.01, 0.6, 0.6, 0.6], dict(maximum_consecutive_rejections=3), 1, 4),
        ([0.01], dict(target_packing_fraction=2.5 * FOUR_THIRDS_PI * 1e-6), 3, 3),
        ([0.01], dict(maximum_iterations=4, target_sphere_count=4), 4, 4),
    ],
)
def test_stop_settings(radii, options, spheres, attempts):
    s = simulator(radii, **options)
    s.run()
    stats = s.statistics
    assert (stats["sphere_count"], stats["attempted_insertions"]) == (spheres, attempts)
    assert stats["attempted_insertions"] == stats["accepted_insertions"] + stats["rejected_insertions"]


@pytest.mark.parametrize(
    "radii, options",
    [
        ([0.01], dict(target_sphere_count=5)),
        ([0.6], dict(maximum_consecutive_rejections=1)),
        ([0.01], dict(target_packing_fraction=2.5 * FOUR_THIRDS_PI * 1e-6)),
        ([0.6], dict(maximum_consecutive_rejections=1, fixed_radius_retry=True)),
    ],
)
def test_stop_settings_are_tested_before_the_first_trial(radii, options):
    # A run continuing a realisation whose stop setting already holds makes no trial and draws nothing.
    s, twin = simulator(radii, **options), simulator(radii, **options)
    s.run()
    twin.run()
    attempts = s.statistics["attempted_insertions"]
    s.run()
    assert s.statistics["attempted_insertions"] == attempts
    assert s.next_engine_output() == twin.next_engine_output()


def test_wall_margin_too_large_ends_the_run_after_counting_the_trial():
    s = simulator([0.3], periodic=False, wall_clearance=0.2)
    with pytest.raises(ValueError, match="^Margin is too large for the domain size.$"):
        s.run()
    assert s.statistics["attempted_insertions"] == 1 and s.statistics["rejected_insertions"] == 0


def test_box_length_zero_fails_at_the_first_trial():
    s = simulator(box=native.make_raw_domain(0.0, 1.0, 1.0, 1.0, True))
    with pytest.raises(ValueError, match="^Box lengths must be positive.$"):
        s.run()
    assert not s.grid_built and s.statistics["attempted_insertions"] == 1


@pytest.mark.parametrize(
    "radii, median", [([4, 1, 3, 2], 2.5), ([1, 2, 3], 2.0), ([3], 3.0), ([2, 2, 1, 5, 4], 2.0)]
)
def test_radius_summary(radii, median):
    radii = [0.0625 * r for r in radii]
    s = simulator(radii, box=8.0, target_sphere_count=len(radii))
    s.run()
    stats = s.statistics
    assert sorted(s.radii) == sorted(radii)
    mean = 0.0
    for n, r in enumerate(s.radii, start=1):
        mean = r if n == 1 else r / n + ((n - 1) * mean) / n
    volume = 0.0
    for r in s.radii:
        volume += ((r * FOUR_THIRDS_PI) * r) * r
    assert stats["radius_median"] == 0.0625 * median
    assert (stats["radius_min"], stats["radius_max"], stats["radius_mean"]) == (min(radii), max(radii), mean)
    assert stats["radius_std"] == math.sqrt(sum((r - mean) ** 2 for r in s.radii) / len(radii))
    assert stats["packing_fraction_geometry"] == stats["packing_fraction_simulator"] == volume / 512.0


def test_running_packing_fraction_is_the_full_sum_after_every_acceptance():
    radii = [0.011, 0.023, 0.0173, 0.031, 0.0052]
    s = simulator(radii)
    for _ in range(40):
        if s.attempt_single_insertion():
            total = 0.0
            for r in s.radii:
                total += ((r * FOUR_THIRDS_PI) * r) * r
            assert s.statistics["packing_fraction_simulator"] == total / 1.0


def test_retry_mode_matches_sampled_trials():
    radii = [0.02, 0.031, 0.0117, 0.05]
    normal, retry = simulator(radii, target_sphere_count=8), simulator(radii, target_sphere_count=8, fixed_radius_retry=True)
    normal.run()
    retry.run()
    keys = ["radius_min", "radius_max", "radius_mean", "radius_median", "radius_std", "sphere_count"]
    assert [normal.statistics[k] for k in keys] == [retry.statistics[k] for k in keys]
    assert normal.positions == retry.positions


@pytest.mark.parametrize("radii, spheres", [([0.6], 0), ([0.1, 0.6], 1)])
def test_retry_of_an_unplaceable_radius_is_bounded(radii, spheres):
    s = simulator(radii, fixed_radius_retry=True, maximum_iterations=10**12, maximum_consecutive_rejections=0)
    s.run()
    stats = s.statistics
    assert stats["sphere_count"] == spheres
    assert stats["consecutive_rejections"] == 1_000_000
    assert stats["attempted_insertions"] == 1_000_000 + spheres


def test_retry_with_a_rejection_limit_ends_after_that_many():
    s = simulator([0.1, 0.6], fixed_radius_retry=True, maximum_iterations=50, maximum_consecutive_rejections=5)
    s.run()
    assert (s.statistics["sphere_count"], s.statistics["attempted_insertions"]) == (1, 6)


def test_run_without_reset_continues_and_reset_starts_over():
    s = simulator(maximum_iterations=3)
    first = s.run()
    start = s.statistics["benchmark_start_seconds"]
    second = s.run()
    assert s.statistics["attempted_insertions"] == 6 and len(s.radii) == 6
    assert s.statistics["benchmark_start_seconds"] == start
    assert len(second.radii) == 6 and len(first.radii) == 6  # one configuration, shared
    s.reset()
    assert not s.grid_built and s.grid_cell_size is None and s.largest_radius_seen == 0.0
    s.run()
    assert len(s.radii) == 3 and len(first.radii) == 6
    assert first.sphere_configuration is not s.sphere_configuration


@pytest.mark.parametrize(
    "labels, bins, classes", [((0, 3), 2, 4), ((0, 3), 5, 5), ((0, 0), 0, 1), ((2, 1), 0, 3)]
)
def test_number_of_classes(labels, bins, classes):
    s = simulator([0.01, 0.02], labels=labels, bins=bins, target_sphere_count=4)
    assert s.run().number_of_classes == classes
    assert s.labels == [labels[0], labels[1]] * 2


def test_negative_label_fails_after_the_summary():
    s = simulator([0.01, 0.02], labels=(0, -1), target_sphere_count=2)
    with pytest.raises(RuntimeError, match="^Radius sampler produced a negative class index.$"):
        s.run()
    stats = s.statistics
    assert stats["radius_median"] == 0.015 and stats["benchmark_end_seconds"] >= stats["benchmark_start_seconds"] > 0


@pytest.mark.parametrize("periodic", [True, False])
def test_walls_and_distances(periodic):
    s = simulator([0.1], box=make_domain(2.0, 3.0, 4.0, periodic=periodic), wall_clearance=0.125)
    a, b = (0.1, 2.9, 0.5), (1.9, 0.2, 3.7)
    # The periodic distance takes the box's minimum image, which walls leave unchanged.
    d = minimum_image(np.subtract(a, b), [2.0, 3.0, 4.0], periodic)
    assert s.periodic_center_distance_squared(a, b) == (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]
    plain = np.subtract(a, b)
    assert s.nonperiodic_center_distance_squared(a, b) == (plain[0] ** 2 + plain[1] ** 2) + plain[2] ** 2
    fits = [((0.25, 0.25, 0.25), 0.125), ((1.75, 2.75, 3.75), 0.125), ((0.2499, 1.0, 1.0), 0.125), ((1.0, 1.0, 1.0), math.nan)]
    expected = [True, True, False, False] if not periodic else [True, True, True, False]
    assert [s.sphere_fits_inside_domain_if_walls(p, r) for p, r in fits] == expected
    if periodic:
        # A sphere wider than half the shortest edge would meet its own image.
        assert s.sphere_fits_inside_domain_if_walls((1.0, 1.0, 1.0), 1.0)
        assert not s.sphere_fits_inside_domain_if_walls((1.0, 1.0, 1.0), 1.0000001)


@pytest.mark.parametrize("gap, contact_gap", [(0.25, 0.25), (-1.0, 0.0), (math.nan, 0.0)])
def test_exact_contact_is_allowed(gap, contact_gap):
    s = simulator([0.125, 0.375], box=8.0, minimum_gap=gap)
    while len(s.radii) < 6:
        s.attempt_single_insertion()
    positions, radii = s.positions, s.radii
    for q, radius in zip(positions, radii):
        contact = (0.125 + radius) + contact_gap
        for sign in (1.0, -1.0):
            p = (q[0] + sign * contact, q[1], q[2])
            if p[0] - q[0] == sign * contact and 0.5 < p[0] < 7.5:
                others = [o for o in positions if o is not q]
                if all(np.linalg.norm(np.subtract(o, p)) > 2.0 for o in others):
                    assert not s.overlaps_any_existing_sphere(p, 0.125)
                    assert s.overlaps_any_existing_sphere((np.nextafter(p[0], q[0]), p[1], p[2]), 0.125)
                    return
    pytest.fail("no exactly representable contact found")


def test_grid_lives_for_one_realisation_and_follows_the_policy():
    s = simulator([0.01], maximum=0.02)
    assert not s.grid_built
    s.attempt_single_insertion()
    assert s.grid_built and s.grid_cell_size == 0.04  # twice the sampler's maximum possible radius
    s.rebuild_grid_if_needed(0.025)  # 0.05 is 1.25 times the cell size: kept
    assert s.grid_cell_size == 0.04
    while len(s.radii) < 30:
        s.attempt_single_insertion()
    s.rebuild_grid_if_needed(0.0251)
    assert s.grid_cell_size == 0.0502
    cells = {}
    for k, p in enumerate(s.positions):
        key = tuple(int(math.floor(c / 0.0502)) % 19 for c in p)
        cells.setdefault(key, []).append(k)
    assert s.grid_cells == cells


def test_fixed_cell_size_is_never_rebuilt_within_a_realisation():
    s = simulator([0.01], grid_cell_size=0.05)
    s.attempt_single_insertion()
    s.rebuild_grid_if_needed(1.0)
    assert s.grid_cell_size == 0.05
    s.reset()
    s.rebuild_grid_if_needed(1.0)
    assert s.grid_cell_size == 0.05


@pytest.mark.parametrize("radius", [0.0, math.nan, -1.0])
def test_automatic_cell_size_has_a_floor(radius):
    s = simulator()
    s.rebuild_grid_if_needed(radius)
    assert s.grid_cell_size == 1e-12


# Packings whose range-1 window would miss overlaps: a gap, the 1.25 tolerance of
# the automatic grid (a sampler that understates its largest radius), a fixed
# cell size below twice the radius, and plain cases; then windows of two cells
# each way, cells so small or a gap so wide that every sphere is tested, and
# fixed cells so large that a periodic window meets cells twice.
PACKINGS = [
    dict(radii=[0.03], minimum_gap=0.0, path="window"),
    dict(radii=[0.03], minimum_gap=0.02, path="window"),
    dict(radii=[0.02, 0.0248], maximum=0.02, path="window"),
    dict(radii=[0.03], grid_cell_size=0.017),
    dict(radii=[0.045, 0.01, 0.02], grid_cell_size=0.05, minimum_gap=0.005),
    dict(radii=[0.03, 0.012], wall_clearance=0.02, path="window"),
    dict(radii=[0.01, 0.015], grid_cell_size=0.018, path="window"),
    dict(radii=[0.03], grid_cell_size=0.002, path="scan only"),
    dict(radii=[0.01], minimum_gap=0.05, grid_cell_size=0.01, path="scan only"),
    dict(radii=[0.01, 0.02], grid_cell_size=0.25, path="window"),
]


def candidates(box, count, seed):
    """Uniform points, and as many again within 0.02 of a face, where windows wrap or are cut."""
    rng = np.random.default_rng(seed)
    uniform = rng.random((count, 3)) * box
    near = rng.random((count, 3)) * box
    axis = rng.integers(0, 3, count)
    side = rng.integers(0, 2, count)
    near[np.arange(count), axis] = np.where(side == 1, np.asarray(box)[axis] - 0.02 * rng.random(count),
                                            0.02 * rng.random(count))
    return np.vstack([uniform, near])


@pytest.mark.parametrize("periodic", [True, False])
@pytest.mark.parametrize("case", PACKINGS)
def test_no_overlaps_and_brute_force_decisions(periodic, case):
    case = dict(case)
    radii, maximum, path = case.pop("radii"), case.pop("maximum", None), case.pop("path", None)
    box = [0.6, 0.5, 0.4]
    s = simulator(radii, box=make_domain(*box, periodic=periodic), maximum=maximum, maximum_consecutive_rejections=500,
                  maximum_iterations=6000, random_seed=11, **case)
    s.run()
    positions, placed = np.array(s.positions), np.array(s.radii)
    assert len(placed) > 100
    gap, clearance = case.get("minimum_gap", 0.0), case.get("wall_clearance", 0.0)
    assert contact_violations(positions, placed, box, periodic, gap, clearance) == []
    points = candidates(box, 300, 3)
    paths = set()
    for p, r in zip(points, np.random.default_rng(4).choice(radii, len(points))):
        d = minimum_image(positions - p, box, periodic)
        contact = (r + placed) + gap
        brute = bool(np.any(contact * contact > (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]))
        assert s.overlaps_any_existing_sphere(tuple(p), float(r)) == brute
        assert s.overlaps_by_scan(tuple(p), float(r)) == brute
        paths.add(s.last_overlap_path)
    # Tiny cells, or a gap wide against the cells, would need more lookups than there are spheres.
    assert paths == {"scan"} if path == "scan only" else path is None or path in paths


def test_candidates_outside_a_periodic_box_decide_as_a_scan():
    # Outside the box the grid's cells do not repeat with it (each axis leaves a
    # strip beyond its last full cell), so the window must be found from the
    # candidate's image in the box.
    box = [0.6, 0.5, 0.4]
    s = simulator([0.005, 0.02], box=make_domain(*box), minimum_gap=0.001, maximum_iterations=6000, random_seed=3)
    s.run()
    rng = np.random.default_rng(8)
    points = candidates(box, 300, 6)
    axis = rng.integers(0, 3, len(points))
    shift = rng.choice([-3.0, -1.0, 1.0, 2.0], len(points))
    points[np.arange(len(points)), axis] += shift * np.asarray(box)[axis]
    decisions, paths = set(), set()
    for p in points:
        expected = s.overlaps_by_scan(tuple(p), 0.015)
        assert s.overlaps_any_existing_sphere(tuple(p), 0.015) == expected
        decisions.add(expected)
        paths.add(s.last_overlap_path)
    assert decisions == {True, False} and "window" in paths


# What a lookup of a cell costs against testing one sphere, as the overlap test
# weighs a window against a scan.
LOOKUP_COST_IN_SPHERE_TESTS = 2


@pytest.mark.parametrize("periodic", [True, False])
@pytest.mark.parametrize(
    "radii, box, options",
    [
        ([2e-9], 60e-9, dict(grid_cell_size=0.05e-9)),  # a window of 161 cells each way
        ([1e-9], 400e-9, dict(minimum_gap=40e-9, grid_cell_size=2e-9)),
        ([1e-9], 400e-9, dict(minimum_gap=40e-9)),
        ([1e-9, 20e-9, 5e-9], 200e-9, dict(grid_cell_size=2e-9)),
    ],
)
def test_tiny_cells_and_wide_gaps_cost_no_more_than_a_scan(periodic, radii, box, options):
    # Trial by trial, no window asks the grid for more cells than testing every
    # stored sphere would cost (such runs once took minutes). The decisions do not
    # depend on the grid, so the same seed places the same spheres as with
    # automatic cells and no gap in the cell size.
    kwargs = dict(box=make_domain(box, periodic=periodic), maximum_iterations=3000, random_seed=5)
    s = simulator(radii, **kwargs, **options)
    for _ in range(3000):
        stored = len(s.radii)
        s.attempt_single_insertion()
        assert s.last_overlap_lookups * LOOKUP_COST_IN_SPHERE_TESTS <= stored, s.last_overlap_path
    reference = simulator(radii, **kwargs, minimum_gap=options.get("minimum_gap", 0.0))
    reference.run()
    assert s.positions == reference.positions and s.radii == reference.radii and len(s.radii) > 20


@pytest.mark.parametrize("periodic", [True, False])
@pytest.mark.parametrize(
    "radii, options, cell_size",
    [
        # The large radius first comes after 300 small ones: the grid is then
        # replaced with every sphere placed so far.
        ([0.01] * 300 + [0.03], dict(maximum=0.01), 0.06),
        # Dozens of spheres per cell, whose copies move as their cells fill.
        ([0.004, 0.01], dict(grid_cell_size=0.25), 0.25),
    ],
)
def test_overlap_table_holds_what_the_grid_holds(periodic, radii, options, cell_size):
    s = simulator(radii, box=make_domain(0.6, 0.5, 0.4, periodic=periodic), maximum_iterations=2500, random_seed=7,
                  **options)
    rng = np.random.default_rng(5)
    for _ in range(2):  # a realisation, and the next one after reset
        s.run()
        assert s.grid_cell_size == cell_size
        cells = s.grid_cells
        assert s.overlap_table_spheres == len(s.radii) > 100
        for cell, indices in cells.items():
            assert s.overlap_table_cell(cell) == [(*s.positions[k], s.radii[k]) for k in indices]
        empty = [c for c in map(tuple, rng.integers(-1, 12, (200, 3)).tolist()) if c not in cells]
        assert all(s.overlap_table_cell(c) == [] for c in empty)
        paths = set()
        for p in candidates([0.6, 0.5, 0.4], 100, 1):
            assert s.overlaps_any_existing_sphere(tuple(p), 0.01) == s.overlaps_by_scan(tuple(p), 0.01)
            paths.add(s.last_overlap_path)
        assert "window" in paths
        s.reset()
        assert s.overlap_table_spheres == 0


@pytest.mark.parametrize("seed", range(6))
def test_candidates_at_contact_through_the_periodic_seam(seed):
    # Boxes that leave a strip beyond the last full cell, candidates placed at the
    # contact distance (give or take an ulp or a nanometre in a metre) from stored
    # spheres and wrapped: windows that wrap across the seam decide as a scan does.
    rng = np.random.default_rng(seed)
    box = list(rng.uniform(0.25, 0.7, 3))
    r = float(rng.uniform(0.01, 0.04))
    radii = [r, 0.6 * r] if seed % 2 else [r]
    options = dict(minimum_gap=float(rng.uniform(0, 0.02))) if seed % 3 == 0 else {}
    s = simulator(radii, box=make_domain(*box, periodic=True), maximum_consecutive_rejections=300,
                  maximum_iterations=4000, random_seed=seed, **options)
    s.run()
    positions, placed = np.array(s.positions), np.array(s.radii)
    count = 400
    k = rng.integers(0, len(placed), count)
    directions = rng.normal(size=(count, 3))
    directions /= np.linalg.norm(directions, axis=1)[:, None]
    candidate_radii = rng.choice(radii, count)
    distances = (candidate_radii + placed[k] + options.get("minimum_gap", 0.0)) * (
        1 + rng.choice([-1e-15, 0.0, 1e-15, -1e-9, 1e-9], count))
    points = np.mod(positions[k] + directions * distances[:, None], box)
    decisions = set()
    for p, radius in zip(points, candidate_radii):
        expected = s.overlaps_by_scan(tuple(p), float(radius))
        assert s.overlaps_any_existing_sphere(tuple(p), float(radius)) == expected
        decisions.add(expected)
    assert decisions == {True, False}
