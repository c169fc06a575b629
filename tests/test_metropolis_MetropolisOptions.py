"""MetropolisOptions and MetropolisStatistics: settings, their conversions and checks."""

import math
import sys

import numpy as np
import pint
import pytest

from factories import ureg
from Korvane._native.metropolis import MetropolisOptions, MetropolisStatistics


def test_fresh_options():
    options = MetropolisOptions()
    assert options.random_seed == 0
    assert options.number_of_sweeps == 1000
    displacement = options.maximum_displacement
    assert isinstance(displacement, ureg.Quantity)
    assert displacement.units == ureg.meter and displacement.magnitude == 0.0
    assert repr(options) == "<MetropolisOptions sweeps=1000>"


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"number_of_sweeps": 5})])
def test_constructor_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        MetropolisOptions(*args, **kwargs)


def test_maximum_displacement_converts_to_meters():
    options = MetropolisOptions()
    options.maximum_displacement = 0.5 * ureg.nanometer
    assert options.maximum_displacement.magnitude == 5e-10
    assert options.maximum_displacement.units == ureg.meter
    # Any registry's length is accepted.
    options.maximum_displacement = pint.UnitRegistry().Quantity(2.0, "millimeter")
    assert options.maximum_displacement.magnitude == 2e-3
    # The largest displacement whose double is finite.
    options.maximum_displacement = sys.float_info.max / 2 * ureg.meter
    assert options.maximum_displacement.magnitude == sys.float_info.max / 2


@pytest.mark.parametrize(
    "value, error, message",
    [
        (0 * ureg.meter, ValueError, "maximum_displacement must be finite and positive."),
        (-1 * ureg.meter, ValueError, "maximum_displacement must be finite and positive."),
        (math.nan * ureg.meter, ValueError, "maximum_displacement must be finite and positive."),
        (math.inf * ureg.meter, ValueError, "maximum_displacement must be finite and positive."),
        (-math.inf * ureg.nanometer, ValueError, "maximum_displacement must be finite and positive."),
        # Finite, but the width of the moves, twice it, is not.
        (1e308 * ureg.meter, ValueError, "^maximum_displacement must be small enough that twice it is finite.$"),
        (1e305 * ureg.kilometer, ValueError, "^maximum_displacement must be small enough that twice it is finite.$"),
        (math.nextafter(sys.float_info.max / 2, math.inf) * ureg.meter, ValueError, "twice it is finite.$"),
        (0.1, TypeError, r"length must be a pint.Quantity \(numbers without units are not accepted\)"),
        (np.float64(0.1), TypeError, "numbers without units are not accepted"),
        ("1 m", TypeError, r"must provide a .to method"),
        (1 * ureg.second, pint.DimensionalityError, "Cannot convert"),
    ],
)
def test_maximum_displacement_refusals_keep_the_old_value(value, error, message):
    options = MetropolisOptions()
    options.maximum_displacement = 3e-9 * ureg.meter
    with pytest.raises(error, match=message):
        options.maximum_displacement = value
    assert options.maximum_displacement.magnitude == 3e-9


@pytest.mark.parametrize("name", ["random_seed", "number_of_sweeps"])
@pytest.mark.parametrize("value", [0, 7, 2**64 - 1, np.uint64(2**63), np.int64(12)])
def test_integer_settings_store_unsigned_64_bit_values(name, value):
    options = MetropolisOptions()
    setattr(options, name, value)
    assert getattr(options, name) == int(value)
    assert type(getattr(options, name)) is int


@pytest.mark.parametrize("name", ["random_seed", "number_of_sweeps"])
@pytest.mark.parametrize("value", [-1, 2**64, 1.0, "3", None])
def test_integer_settings_refuse_other_values(name, value):
    options = MetropolisOptions()
    setattr(options, name, 5)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(options, name, value)
    assert getattr(options, name) == 5


def test_repr_follows_number_of_sweeps():
    options = MetropolisOptions()
    options.number_of_sweeps = 2**64 - 1
    assert repr(options) == "<MetropolisOptions sweeps=18446744073709551615>"


def test_statistics_cannot_be_constructed():
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        MetropolisStatistics()


def test_docstrings():
    assert MetropolisOptions.__doc__ == (
        "\nNumerical settings for fixed-volume hard-sphere Metropolis sampling.\n\n"
        "The maximum displacement is the maximum absolute displacement proposed along\n"
        "each coordinate in one move.  Tune it to obtain a practical acceptance rate.\n"
    )
    assert MetropolisOptions.maximum_displacement.__doc__ == (
        "pint.Quantity: Maximum absolute displacement along each coordinate."
    )
    assert MetropolisStatistics.__doc__ == (
        "\nMove statistics from an equilibrium hard-sphere Metropolis simulation.\n\n"
        "Unlike :class:`PackingStatistics`, these counters describe displacement moves,\n"
        "not RSA insertion attempts.\n"
    )


@pytest.mark.parametrize(
    "name, value_type", [("random_seed", "int"), ("number_of_sweeps", "int"), ("maximum_displacement", "object")]
)
def test_settings_have_method_signatures(name, value_type):
    prefix = "(self: Korvane._native.metropolis.MetropolisOptions"
    prop = getattr(MetropolisOptions, name)
    assert prop.fget.__doc__.startswith(f"{prefix}) -> {value_type}")
    assert prop.fset.__doc__.startswith(prefix + ", arg0: ")
    if value_type == "int":
        with pytest.raises(TypeError) as raised:
            setattr(MetropolisOptions(), name, -1)
        assert f"1. {prefix}, arg0: " in str(raised.value)
