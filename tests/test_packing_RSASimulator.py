import numpy as np
import pytest

import Korvane._native.result as native_result
from factories import contact_violations, make_domain, make_rsa_options, ureg
from Korvane.monte_carlo import results
from Korvane._native.packing import RSASimulator
from Korvane._native.samplers import (
    ConstantRadiusSampler,
    DiscreteRadiusSampler,
    LogNormalRadiusSampler,
    UniformRadiusSampler,
)

NM = 1e-9


def constant(radius=1.0):
    return ConstantRadiusSampler(radius * NM * ureg.meter)


def test_run_returns_the_package_result():
    options = make_rsa_options(target_sphere_count=20, minimum_gap=0.1 * NM * ureg.meter)
    simulator = RSASimulator(make_domain(10 * NM), constant(), options)
    result = simulator.run()
    assert isinstance(result, results.PackingResult) and isinstance(result.binding, native_result.PackingResult)
    assert result.source == "rsa" and result.statistics.sphere_count == 20
    assert result.run_metadata == {
        "random_seed": 7,
        "maximum_iterations": 1000000,
        "target_sphere_count": 20,
        "maximum_consecutive_rejections": 200,
        "target_packing_fraction": 0.0,
        "minimum_gap_m": pytest.approx(0.1 * NM),
        "wall_clearance_m": 0.0,
        "grid_cell_size_m": 0.0,
        "fixed_radius_retry": False,
    }
    assert repr(simulator) == "<RSASimulator spheres=20>"


@pytest.mark.parametrize(
    "missing, message",
    [(0, "domain must be valid."), (1, "radius_sampler must be valid."), (2, "options must be valid.")],
)
def test_empty_arguments(missing, message):
    args = [make_domain(10 * NM), constant(), make_rsa_options()]
    args[missing] = None
    with pytest.raises(ValueError, match=f"^{message}$"):
        RSASimulator(*args)


def test_run_continues_until_reset():
    simulator = RSASimulator(make_domain(10 * NM), constant(), make_rsa_options(maximum_iterations=5))
    first = simulator.run()
    second = simulator.run()
    assert second.statistics.attempted_insertions == 10
    simulator.reset()
    third = simulator.run()
    assert third.statistics.attempted_insertions == 5
    assert len(first.radii) == len(second.radii) == second.statistics.sphere_count
    assert first.sphere_configuration is not third.sphere_configuration


def test_a_second_run_returns_at_once_while_the_stop_setting_holds():
    simulator = RSASimulator(make_domain(10 * NM), constant(), make_rsa_options(maximum_consecutive_rejections=50))
    first = simulator.run().statistics.attempted_insertions
    assert simulator.run().statistics.attempted_insertions == first


@pytest.mark.parametrize(
    "make_sampler, classes",
    [
        (lambda bins: UniformRadiusSampler(0.5 * NM * ureg.meter, 1.0 * NM * ureg.meter, bins=bins), 3),
        (lambda bins: LogNormalRadiusSampler(0.7 * NM * ureg.meter, 1.2, 1.0 * NM * ureg.meter, bins=bins), 3),
    ],
)
def test_continuous_samplers_need_bins(make_sampler, classes):
    options = make_rsa_options(target_sphere_count=20)
    assert RSASimulator(make_domain(10 * NM), make_sampler(3), options).run().number_of_classes == classes
    with pytest.raises(RuntimeError, match=r"^Radius sampler produced a negative class index\.$"):
        RSASimulator(make_domain(10 * NM), make_sampler(0), options).run()


def test_same_seed_same_packing():
    packings = [
        RSASimulator(make_domain(10 * NM), constant(), make_rsa_options()).run().sphere_configuration.positions
        for _ in range(2)
    ]
    assert np.array_equal(packings[0].magnitude, packings[1].magnitude)


@pytest.mark.parametrize("periodic", [True, False])
@pytest.mark.parametrize(
    "settings",
    [dict(), dict(minimum_gap=0.3), dict(grid_cell_size=1.3), dict(minimum_gap=0.2, wall_clearance=0.5)],
)
def test_polydisperse_packings_have_no_overlaps(periodic, settings):
    sampler = DiscreteRadiusSampler([0.5 * NM * ureg.meter, 1.5 * NM * ureg.meter], [3, 1])
    lengths = {k: v * NM * ureg.meter for k, v in settings.items()}
    options = make_rsa_options(maximum_consecutive_rejections=300, **lengths)
    result = RSASimulator(make_domain(14 * NM, periodic=periodic), sampler, options).run()
    configuration = result.sphere_configuration
    assert configuration.number_of_spheres > 200
    positions, radii = configuration.positions.to("meter").magnitude, configuration.radii.to("meter").magnitude
    gap, clearance = settings.get("minimum_gap", 0.0) * NM, settings.get("wall_clearance", 0.0) * NM
    assert contact_violations(positions, radii, 14 * NM, periodic, gap, clearance) == []
    assert list(configuration.class_indices) == [0 if r < NM else 1 for r in radii]


def test_monodisperse_saturation():
    options = make_rsa_options(maximum_consecutive_rejections=50000, random_seed=2)
    result = RSASimulator(make_domain(20 * NM), constant(), options).run()
    assert 0.30 < result.statistics.packing_fraction_geometry < 0.385
    _, g = result.pair_correlation(20, 0)
    assert abs(g[0, 0, -5:].mean() - 1.0) < 0.1
