import gc

import numpy as np
import pytest

from factories import make_estimator, ureg
from Korvane._native.estimator import PackingEstimate


@pytest.fixture(scope="module")
def estimate():
    return make_estimator(box=10e-9, number_of_bins=8).estimate(2)


def test_shape_and_repr(estimate):
    assert (estimate.number_of_species, estimate.number_of_bins) == (1, 8)
    assert repr(estimate) == "<PackingEstimate species=1, bins=8>"
    for g in (estimate.mean_g, estimate.std_g):
        assert g.shape == (1, 1, 8) and g.dtype == np.float64
    assert estimate.mean_g is not estimate.mean_g


def test_centers_are_a_quantity_over_the_estimate_storage():
    estimate = make_estimator(box=10e-9, number_of_bins=8).estimate(1)
    centers = estimate.centers
    assert isinstance(centers, ureg.Quantity) and centers.units == ureg.meter
    np.testing.assert_allclose(centers.magnitude, (np.arange(8) + 0.5) * (5e-9 / 8), rtol=1e-15)
    view = centers.magnitude
    assert view.base is estimate and view.flags.writeable
    view[0] = 42.0
    assert estimate.centers.magnitude[0] == 42.0
    del estimate
    gc.collect()
    assert view[0] == 42.0 and view[1] == pytest.approx(0.9375e-9)


def test_mean_g_is_a_fresh_copy(estimate):
    g = estimate.mean_g
    before = g.copy()
    g[...] = -1.0
    assert np.array_equal(estimate.mean_g, before)


@pytest.mark.parametrize("name", ["centers", "mean_g", "std_g", "number_of_species", "number_of_bins"])
def test_read_only(estimate, name):
    with pytest.raises(AttributeError):
        setattr(estimate, name, 1)


def test_no_constructor():
    with pytest.raises(TypeError):
        PackingEstimate()
