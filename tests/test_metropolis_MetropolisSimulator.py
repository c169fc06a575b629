"""MetropolisSimulator: construction checks, the move chain, resets and the sharing of state."""

import gc
import math
import sys

import numpy as np
import pytest

import Korvane._native.result  # noqa: F401  (registers the native packing result that runs return)
import Korvane._native.statistics  # noqa: F401  (and the statistics record it holds)
from factories import lattice_configuration, make_configuration, make_domain, ureg
from Korvane._native import _testing
from Korvane._native.metropolis import MetropolisOptions, MetropolisSimulator, MetropolisStatistics


def make_options(maximum_displacement=0.01, random_seed=1, number_of_sweeps=10):
    options = MetropolisOptions()
    options.maximum_displacement = maximum_displacement * ureg.meter
    options.random_seed = random_seed
    options.number_of_sweeps = number_of_sweeps
    return options


def positions_of(configuration):
    return configuration.positions.to("meter").magnitude


def displacements_of(simulator):
    return simulator.cumulative_displacements.to("meter").magnitude


def counts(simulator):
    s = simulator.statistics
    return (s.attempted_moves, s.accepted_moves, s.rejected_moves, s.completed_sweeps)


# --- an independent model of the chain ---------------------------------------


def round_half_away(x):
    r = math.trunc(x)
    if abs(x - r) >= 0.5:
        r += math.copysign(1.0, x)
    return r


def reference_chain(positions, radii, box, periodic, d, seed, sweeps):
    """The moves in plain Python: positions, unwrapped displacements and accepted count."""
    positions = [list(p) for p in positions]
    n = len(positions)
    outputs = iter(_testing.mt19937_64_outputs(seed, 3 * n * sweeps))
    totals = [[0.0, 0.0, 0.0] for _ in range(n)]
    accepted = 0

    def uniform():
        u = float(next(outputs)) * 2.0**-64
        return u if u < 1.0 else 1.0 - 2.0**-53

    def squared_distance(a, b):
        total = 0.0
        for axis in range(3):
            delta = a[axis] - b[axis]
            if periodic:
                delta = delta - box[axis] * round_half_away(delta / box[axis])
            total += delta * delta
        return total

    for _ in range(sweeps):
        for j in range(n):
            delta = [uniform() * (d + d) - d for _ in range(3)]
            trial = [positions[j][axis] + delta[axis] for axis in range(3)]
            if periodic:
                trial = [math.fmod(c, length) for c, length in zip(trial, box)]
                trial = [c + length if c < 0 else c for c, length in zip(trial, box)]
            else:
                r = radii[j]
                if not all(r <= trial[a] <= box[a] - r for a in range(3)):
                    continue
            if any(
                (radii[j] + radii[k]) ** 2 > squared_distance(trial, positions[k]) for k in range(n) if k != j
            ):
                continue
            positions[j] = trial
            totals[j] = [totals[j][a] + delta[a] for a in range(3)]
            accepted += 1
    return np.array(positions), np.array(totals), accepted


@pytest.mark.parametrize("periodic", [True, False])
def test_chain_matches_an_independent_model(periodic):
    box = (1.0, 0.8, 0.6)
    start = [[0.2, 0.2, 0.2], [0.5, 0.4, 0.3], [0.8, 0.6, 0.45], [0.35, 0.65, 0.15], [0.9, 0.1, 0.5]]
    radii = [0.1, 0.12, 0.08, 0.1, 0.09]
    sweeps, d, seed = 40, 0.15, 12345
    simulator = MetropolisSimulator(
        make_domain(*box, periodic=periodic), make_configuration(start, radii), make_options(d, seed)
    )
    simulator.run_sweeps(sweeps)
    positions, totals, accepted = reference_chain(start, radii, box, periodic, d, seed, sweeps)
    np.testing.assert_array_equal(positions_of(simulator.sphere_configuration), positions)
    np.testing.assert_array_equal(displacements_of(simulator), totals)
    assert counts(simulator) == (5 * sweeps, accepted, 5 * sweeps - accepted, sweeps)
    assert 0 < accepted < 5 * sweeps
    assert simulator.statistics.acceptance_rate == accepted / (5 * sweeps)


# --- construction ------------------------------------------------------------


def raw(positions, radii, labels=()):
    return _testing.make_raw_configuration([tuple(p) for p in positions], list(radii), list(labels))


CENTRE = (0.5, 0.5, 0.5)
OUTSIDE = "contains a sphere outside the non-periodic domain."
OWN_IMAGE = "contains a sphere overlapping its own periodic image."
OVERLAP = "contains overlapping spheres."

# (periodic, positions, radii, labels, message); the periodic box is 1 x 0.5 x 1.
INVALID_STARTS = [
    (True, [CENTRE], [], [], "positions and radii must have the same length."),
    (True, [CENTRE], [0.1], [0, 1], "class labels must match the number of positions."),
    (True, [CENTRE], [0.0], [], "radii must be finite and positive."),
    (True, [CENTRE], [math.nan], [], "radii must be finite and positive."),
    (True, [CENTRE], [math.inf], [], "radii must be finite and positive."),
    (True, [CENTRE], [0.25000001], [], OWN_IMAGE),
    (True, [(0.5, math.nan, 0.5)], [0.1], [], "positions must be finite."),
    (True, [(0.5, 0.5, -math.inf)], [0.1], [], "positions must be finite."),
    (False, [(0.5, 0.5, 0.05)], [0.1], [], OUTSIDE),
    (False, [(0.5, 0.95, 0.5)], [0.1], [], OUTSIDE),
    (True, [(0.05, 0.1, 0.05), (0.95, 0.1, 0.95)], [0.1, 0.1], [], OVERLAP),  # across the faces
    (False, [(0.3, 0.3, 0.3), (0.45, 0.3, 0.3)], [0.1, 0.1], [], OVERLAP),
    # Per-sphere checks run in index order, and all of them before the pairs;
    # labels are not checked for sign.
    (False, [(0.0, 0.5, 0.5), CENTRE], [0.1, -1.0], [], OUTSIDE),
    (False, [CENTRE, CENTRE, (0.0, 0.5, 0.5)], [0.1, 0.1, 0.1], [], OUTSIDE),
    (True, [CENTRE], [0.3], [-5], OWN_IMAGE),
]


@pytest.mark.parametrize("periodic, positions, radii, labels, message", INVALID_STARTS)
def test_invalid_starts_are_refused(periodic, positions, radii, labels, message):
    domain = make_domain(1.0, 0.5 if periodic else 1.0, periodic=periodic)
    with pytest.raises(ValueError, match="^initial configuration " + message + "$"):
        MetropolisSimulator(domain, raw(positions, radii, labels), make_options())


@pytest.mark.parametrize(
    "periodic, positions, radii",
    [
        (False, [(0.1, 0.5, 0.9)], [0.1]),  # touching three walls
        (False, [(0.1, 0.1, 0.1)], [0.1]),  # the three lower walls
        (False, [(0.9, 0.9, 0.9)], [0.1]),  # the three upper walls
        (True, [(0.0, 0.0, 0.0)], [0.25]),  # half the shortest edge (0.5) in a periodic box
        (False, [(0.25, 0.5, 0.5), (0.75, 0.5, 0.5)], [0.25, 0.25]),  # exact contact
        (True, [(0.125, 0.25, 0.25), (0.875, 0.25, 0.25)], [0.125, 0.125]),  # contact across a face
    ],
)
def test_boundary_cases_pass_validation(periodic, positions, radii):
    domain = make_domain(1.0, 0.5 if periodic else 1.0, periodic=periodic)
    MetropolisSimulator(domain, make_configuration(positions, radii), make_options())


def test_argument_checks_in_order():
    domain, configuration, options = make_domain(), make_configuration([(0.5, 0.5, 0.5)], [0.1]), make_options()
    cases = [
        ((None, None, None), "initial_configuration must be valid."),
        ((None, configuration, None), "domain must be valid."),
        ((domain, configuration, None), "options must be valid."),
        ((domain, configuration, MetropolisOptions()), "maximum_displacement must be finite and positive."),
        ((domain, raw([(0.5, 0.5, 0.5)], []), MetropolisOptions()), "maximum_displacement must be finite"),
    ]
    for args, message in cases:
        with pytest.raises(ValueError, match="^" + message):
            MetropolisSimulator(*args)
    with pytest.raises(ValueError, match="^initial_configuration must be valid."):
        MetropolisSimulator(domain=domain, initial_configuration=None, options=options)


# Finite and positive, but the moves span twice the displacement.
TWICE_NOT_FINITE = "maximum_displacement must be small enough that twice it is finite."


@pytest.mark.parametrize(
    "value, message",
    [
        (math.inf, "maximum_displacement must be finite and positive."),
        (math.nan, "maximum_displacement must be finite and positive."),
        (-1e-9, "maximum_displacement must be finite and positive."),
        (1e308, TWICE_NOT_FINITE),
        (math.nextafter(sys.float_info.max / 2, math.inf), TWICE_NOT_FINITE),
    ],
)
def test_simulator_refuses_unchecked_displacements(value, message):
    options = make_options()
    _testing.metropolis_set_raw_maximum_displacement(options, value)
    with pytest.raises(ValueError, match=f"^{message}$"):
        MetropolisSimulator(make_domain(), make_configuration([(0.5, 0.5, 0.5)], [0.1]), options)


@pytest.mark.parametrize(
    "args",
    [
        lambda: ("box", None, None),
        lambda: (make_domain(), make_domain(), make_options()),
        lambda: (make_domain(), make_configuration([(0.5, 0.5, 0.5)], [0.1]), 0.01 * ureg.meter),
    ],
    ids=["string", "domain for configuration", "quantity for options"],
)
def test_wrong_argument_types(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        MetropolisSimulator(*args())


def test_fresh_simulator_state_and_properties():
    domain = make_domain(periodic=False)
    start, _ = lattice_configuration(8, 0.3)
    simulator = MetropolisSimulator(domain, start, make_options())
    assert simulator.domain is domain
    current = simulator.sphere_configuration
    assert current is not start
    assert current is simulator.sphere_configuration
    np.testing.assert_array_equal(positions_of(current), positions_of(start))
    displacements = simulator.cumulative_displacements
    assert displacements.units == ureg.meter
    assert displacements.magnitude.shape == (8, 3) and displacements.magnitude.dtype == np.float64
    assert not displacements.magnitude.any()
    assert counts(simulator) == (0, 0, 0, 0)
    assert simulator.statistics.total_runtime_seconds == 0.0
    assert simulator.statistics.acceptance_rate == 0.0
    assert repr(simulator) == "<MetropolisSimulator>"


def test_docstrings():
    assert MetropolisSimulator.__doc__ == (
        "\nEquilibrate a non-overlapping hard-sphere configuration using Metropolis moves.\n\n"
        "Parameters\n----------\n"
        "domain : PackingDomain\n    Fixed simulation domain and boundary conditions.\n"
        "initial_configuration : PackingConfiguration\n"
        "    Valid, non-overlapping configuration, for example from ``RSASimulator``.\n"
        "options : MetropolisOptions\n    Sweep count, proposal displacement, and seed.\n\n"
        "Notes\n-----\n"
        "This sampler holds particle count, radii, and class labels fixed. It is an\n"
        "equilibrium workflow and is not a continuation of RSA deposition.\n"
    )
    docs = {
        "reset": "Restore the supplied initial configuration.",
        "run": "Run all configured sweeps and return a PackingResult.",
        "run_sweeps": "Run a positive or zero explicit number of sweeps without resetting.",
        "domain": "Fixed simulation domain.",
        "sphere_configuration": "Current configuration after accepted displacement moves.",
        "cumulative_displacements": "Accepted displacement since reset as a quantity of shape (N, 3), "
        "including periodic crossings. Returns a copy.",
        "statistics": "Metropolis displacement-move statistics.",
    }
    for name, doc in docs.items():
        member = getattr(MetropolisSimulator, name)
        assert (member.__doc__ if isinstance(member, property) else member.__doc__.splitlines()[-1]) == doc


# --- runs --------------------------------------------------------------------


@pytest.mark.parametrize("periodic", [True, False])
def test_dense_start_stays_valid_over_thousands_of_sweeps(periodic):
    n, box = 64, 1.0
    start, radius = lattice_configuration(n, 0.42, box=box, seed=3)
    simulator = MetropolisSimulator(make_domain(box, periodic=periodic), start, make_options(0.02, 99))
    moved = 0
    previous = positions_of(simulator.sphere_configuration)
    for _ in range(2000):
        simulator.run_sweeps(1)
        current = positions_of(simulator.sphere_configuration)
        moved += int(np.any(current != previous, axis=1).sum())
        previous = current
    assert moved == simulator.statistics.accepted_moves
    assert counts(simulator) == (n * 2000, moved, n * 2000 - moved, 2000)
    assert 0.05 < simulator.statistics.acceptance_rate < 0.95

    separation = previous[:, None, :] - previous[None, :, :]
    if periodic:
        separation -= box * np.round(separation / box)
        assert ((previous >= 0.0) & (previous < box)).all()
    else:
        assert ((previous >= radius) & (previous <= box - radius)).all()
    distance = np.sqrt((separation**2).sum(axis=-1))
    np.fill_diagonal(distance, np.inf)
    assert distance.min() >= 2 * radius
    # The chain really left the lattice.
    assert np.abs(displacements_of(simulator)).max() > 0.05


def test_periodic_crossings_are_wrapped_while_displacements_accumulate():
    box = 0.5
    start = make_configuration([(0.25, 0.25, 0.25)], [0.05])
    simulator = MetropolisSimulator(make_domain(box, periodic=True), start, make_options(0.2, 7))
    simulator.run_sweeps(300)
    position = positions_of(simulator.sphere_configuration)[0]
    total = displacements_of(simulator)[0]
    assert ((position >= 0.0) & (position < box)).all()
    assert np.abs(total).max() > box  # crossed a face at least once
    images = (np.array([0.25, 0.25, 0.25]) + total - position) / box
    np.testing.assert_allclose(images, np.round(images), atol=1e-9)
    assert simulator.statistics.accepted_moves == 300


def test_seeded_chain_reproduces_after_reset():
    start, _ = lattice_configuration(27, 0.35, seed=1)
    simulator = MetropolisSimulator(make_domain(periodic=False), start, make_options(0.03, 2024))

    def chain():
        simulator.run_sweeps(5)
        simulator.run_sweeps(7)
        s = simulator.statistics
        return (
            positions_of(simulator.sphere_configuration),
            displacements_of(simulator),
            (*counts(simulator), s.acceptance_rate),
        )

    first = chain()
    simulator.reset()
    second = chain()
    np.testing.assert_array_equal(first[0], second[0])
    np.testing.assert_array_equal(first[1], second[1])
    assert first[2] == second[2]


def test_seed_zero_draws_a_new_seed_at_every_reset():
    start, _ = lattice_configuration(8, 0.2)
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05, 0))
    trajectories = []
    for _ in range(3):
        simulator.reset()
        simulator.run_sweeps(3)
        trajectories.append(displacements_of(simulator))
    assert not np.array_equal(trajectories[0], trajectories[1])
    assert not np.array_equal(trajectories[1], trajectories[2])


def test_reset_restores_the_start_in_a_new_configuration():
    start, _ = lattice_configuration(8, 0.3)
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05))
    simulator.run_sweeps(10)
    before = simulator.sphere_configuration
    moved = positions_of(before)
    assert simulator.reset() is None
    after = simulator.sphere_configuration
    assert after is not before
    np.testing.assert_array_equal(positions_of(after), positions_of(start))
    np.testing.assert_array_equal(positions_of(before), moved)  # the old object is no longer moved
    assert not displacements_of(simulator).any()
    assert counts(simulator) == (0, 0, 0, 0)
    assert simulator.statistics.total_runtime_seconds == 0.0
    simulator.run_sweeps(2)
    np.testing.assert_array_equal(positions_of(before), moved)
    np.testing.assert_array_equal(positions_of(start), positions_of(lattice_configuration(8, 0.3)[0]))


def test_the_callers_configuration_is_copied_not_kept():
    start, _ = lattice_configuration(8, 0.3)
    original = positions_of(start)
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05))
    # Later changes to the caller's object reach neither the current configuration nor the next reset.
    _testing.refill_configuration(start, [(0.5, 0.5, 0.5)], [0.1], [])
    np.testing.assert_array_equal(positions_of(simulator.sphere_configuration), original)
    simulator.reset()
    np.testing.assert_array_equal(positions_of(simulator.sphere_configuration), original)
    simulator.run_sweeps(1)
    assert counts(simulator)[0] == 8


def test_runs_accumulate_and_zero_sweeps_move_nothing():
    start, _ = lattice_configuration(8, 0.3)
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05))
    simulator.run_sweeps(3)
    simulator.run_sweeps(4)
    assert counts(simulator)[0] == 8 * 7 and counts(simulator)[3] == 7
    runtime = simulator.statistics.total_runtime_seconds
    assert runtime > 0.0
    positions = positions_of(simulator.sphere_configuration)
    result = simulator.run_sweeps(0)
    assert result.binding.sphere_configuration is simulator.sphere_configuration
    assert counts(simulator) == (56, *counts(simulator)[1:3], 7)
    assert simulator.statistics.total_runtime_seconds >= runtime
    np.testing.assert_array_equal(positions_of(simulator.sphere_configuration), positions)


def test_empty_configuration_only_counts_sweeps():
    empty = make_configuration(np.zeros((0, 3)), [])
    simulator = MetropolisSimulator(make_domain(periodic=False), empty, make_options())
    result = simulator.run_sweeps(5).binding
    assert counts(simulator) == (0, 0, 0, 5)
    assert simulator.cumulative_displacements.magnitude.shape == (0, 3)
    assert result.number_of_classes == 1
    assert result.statistics.sphere_count == 0
    assert result.statistics.packing_fraction_geometry == 0.0
    assert result.partial_volumes == [0.0]


def test_negative_label_fails_after_the_sweeps():
    start = make_configuration([(0.2, 0.2, 0.2), (0.7, 0.7, 0.7)], [0.1, 0.1], [0, -1])
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05))
    with pytest.raises(RuntimeError, match="^initial configuration contains a negative class index.$"):
        simulator.run_sweeps(3)
    assert counts(simulator)[0::3] == (6, 3)
    assert simulator.statistics.total_runtime_seconds > 0.0
    with pytest.raises(RuntimeError, match="negative class index"):
        simulator.run()
    assert counts(simulator)[3] == 13


@pytest.mark.parametrize(
    "positions, radii",
    [(7, 8), (8, 7), (9, 9), (0, 0)],
    ids=["fewer positions", "fewer radii", "more spheres than displacements", "emptied"],
)
def test_run_refuses_a_configuration_changed_behind_its_back(positions, radii):
    start, _ = lattice_configuration(8, 0.3)
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05))
    simulator.run_sweeps(1)
    before = counts(simulator)
    _testing.metropolis_resize_configuration(simulator.sphere_configuration, positions, radii)
    message = "^current configuration positions, radii and cumulative displacements must have the same length.$"
    with pytest.raises(RuntimeError, match=message):
        simulator.run_sweeps(2)
    assert counts(simulator) == before
    simulator.reset()
    simulator.run_sweeps(1)
    assert counts(simulator)[0] == 8


# --- results -----------------------------------------------------------------


def test_result_statistics_summarise_the_configuration():
    radii = np.array([0.05, 0.08, 0.03, 0.06, 0.07, 0.04])
    positions = [(x, y, y) for y in (0.2, 0.6) for x in (0.2, 0.5, 0.8)]
    start = make_configuration(positions, radii, [2, 0, 0, 1, 2, 0])
    simulator = MetropolisSimulator(make_domain(1.0, 0.8, 0.9, periodic=False), start, make_options())
    result = simulator.run_sweeps(3).binding
    s = result.statistics
    volumes = [((r * 4.1887902047863905) * r) * r for r in radii.tolist()]
    total = 0.0
    for v in volumes:
        total += v
    assert s.sphere_count == 6
    assert s.packing_fraction_geometry == s.packing_fraction_simulator == total / (1.0 * 0.8 * 0.9)
    assert (s.radius_min, s.radius_max) == (0.03, 0.08)
    radius_sum = 0.0
    for r in radii.tolist():
        radius_sum += r
    mean = radius_sum / 6
    squared_deviations = 0.0
    for r in radii.tolist():
        squared_deviations += (r - mean) * (r - mean)
    assert s.radius_mean == mean
    assert s.radius_median == (0.05 + 0.06) * 0.5
    assert s.radius_std == math.sqrt(squared_deviations / 6)
    counters = (s.attempted_insertions, s.accepted_insertions, s.rejected_insertions, s.consecutive_rejections)
    assert counters == (0, 0, 0, 0)
    assert s.total_runtime_seconds == 0.0
    assert result.number_of_classes == 3
    expected = [(volumes[1] + volumes[2]) + volumes[5], volumes[3], volumes[0] + volumes[4]]
    assert result.partial_volumes == expected


def test_unlabelled_and_odd_results():
    start = make_configuration([(0.2, 0.2, 0.2), (0.5, 0.5, 0.5), (0.8, 0.8, 0.8)], [0.1, 0.05, 0.02])
    simulator = MetropolisSimulator(make_domain(periodic=False), start, make_options())
    result = simulator.run_sweeps(1).binding
    assert result.number_of_classes == 1
    assert result.statistics.radius_median == 0.05
    volumes = [((r * 4.1887902047863905) * r) * r for r in (0.1, 0.05, 0.02)]
    assert result.partial_volumes == [(volumes[0] + volumes[1]) + volumes[2]]
    assert repr(simulator) == "<MetropolisSimulator>"


def test_results_share_the_current_configuration_until_reset():
    start, _ = lattice_configuration(8, 0.3)
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05))
    first = simulator.run_sweeps(3).binding
    snapshot = positions_of(first.sphere_configuration)
    second = simulator.run_sweeps(3).binding
    assert first.sphere_configuration is second.sphere_configuration is simulator.sphere_configuration
    assert not np.array_equal(positions_of(first.sphere_configuration), snapshot)
    simulator.reset()
    kept = positions_of(second.sphere_configuration)
    third = simulator.run_sweeps(3).binding
    np.testing.assert_array_equal(positions_of(first.sphere_configuration), kept)
    assert third.sphere_configuration is not first.sphere_configuration
    assert first.domain is simulator.domain


def test_statistics_view_is_live_and_keeps_the_simulator_alive():
    start, _ = lattice_configuration(8, 0.3)
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05, number_of_sweeps=4))
    view = simulator.statistics
    assert isinstance(view, MetropolisStatistics)
    assert simulator.statistics is view
    simulator.run()
    assert view.completed_sweeps == 4 and view.attempted_moves == 32
    assert view.accepted_moves + view.rejected_moves == 32
    del simulator
    gc.collect()
    assert view.completed_sweeps == 4 and view.acceptance_rate == view.accepted_moves / 32


def test_cumulative_displacements_are_copies():
    start, _ = lattice_configuration(8, 0.3)
    simulator = MetropolisSimulator(make_domain(), start, make_options(0.05))
    simulator.run_sweeps(2)
    first = simulator.cumulative_displacements
    expected = first.magnitude.copy()
    first.magnitude[:] = 99.0
    np.testing.assert_array_equal(displacements_of(simulator), expected)
    assert simulator.cumulative_displacements.magnitude is not simulator.cumulative_displacements.magnitude


def test_options_changes_take_effect_at_the_next_use():
    start, _ = lattice_configuration(8, 0.3)
    options = make_options(0.05, random_seed=11, number_of_sweeps=2)
    simulator = MetropolisSimulator(make_domain(), start, options)
    reference = MetropolisSimulator(make_domain(), start, make_options(0.05, random_seed=11))

    options.number_of_sweeps = 7
    simulator.run()
    assert simulator.statistics.completed_sweeps == 7

    # The displacement is read at the start of each run.
    options.maximum_displacement = 1e-6 * ureg.meter
    before = displacements_of(simulator)
    simulator.run_sweeps(1)
    assert np.abs(displacements_of(simulator) - before).max() <= 1e-6

    # The seed is read at the reset only: seed 11 again reproduces the reference chain.
    options.random_seed = 12
    simulator.reset()
    options.maximum_displacement = 0.05 * ureg.meter
    simulator.run_sweeps(3)
    reference.run_sweeps(3)
    assert not np.array_equal(displacements_of(simulator), displacements_of(reference))
    options.random_seed = 11
    simulator.reset()
    simulator.run_sweeps(3)
    np.testing.assert_array_equal(displacements_of(simulator), displacements_of(reference))
