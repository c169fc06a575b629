"""The Python face of the radius samplers: classes, conversions, errors, docstrings."""

import math
import subprocess
import sys
import textwrap

import numpy as np
import pint
import pytest

from factories import ureg
from Korvane._native import _testing, samplers
from Korvane._native.samplers import (
    ConstantRadiusSampler,
    DiscreteRadiusSampler,
    LogNormalRadiusSampler,
    NormalRadiusSampler,
    RadiusSampler,
    UniformRadiusSampler,
)

native = _testing.radius_sampler
nm = ureg.nanometer
PLAIN_LENGTH = "length must be a pint.Quantity (numbers without units are not accepted)"
STANDARD_DEVIATION = "standard_deviation must be >= 0 and finite."
GSD = "geometric_standard_deviation must be > 1."


def test_classes_derive_from_radius_sampler():
    for cls in (ConstantRadiusSampler, UniformRadiusSampler, LogNormalRadiusSampler,
                DiscreteRadiusSampler, NormalRadiusSampler):
        assert cls.__bases__ == (RadiusSampler,)
    with pytest.raises(TypeError):
        RadiusSampler()


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: ConstantRadiusSampler(5 * nm), "<ConstantRadiusSampler bins=1>"),
        (lambda: ConstantRadiusSampler(5 * nm, bins=7), "<ConstantRadiusSampler bins=1>"),
        (lambda: UniformRadiusSampler(1 * nm, 3 * nm), "<UniformRadiusSampler bins=0>"),
        (lambda: LogNormalRadiusSampler(10 * nm, 1.5, 50 * nm, bins=6), "<LogNormalRadiusSampler bins=6>"),
        (lambda: DiscreteRadiusSampler([1 * nm, 2 * nm], [1, 1]), "<DiscreteRadiusSampler bins=2>"),
        (lambda: NormalRadiusSampler(10 * nm, 2 * nm, bins=3), "<NormalRadiusSampler bins=3>"),
    ],
)
def test_repr(make, text):
    assert repr(make()) == text


@pytest.mark.parametrize("bins", [4, 0, 2**64 - 1, np.uint64(5)])
def test_set_number_of_bins(bins):
    sampler = UniformRadiusSampler(1 * nm, 3 * nm)
    sampler.set_number_of_bins(bins)
    assert sampler.number_of_bins == int(bins)
    assert repr(sampler) == f"<UniformRadiusSampler bins={int(bins)}>"


@pytest.mark.parametrize("bins", [-1, 2.0, 2**64, "3"])
def test_set_number_of_bins_refuses_what_is_not_a_count(bins):
    sampler = UniformRadiusSampler(1 * nm, 3 * nm, bins=2)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        sampler.set_number_of_bins(bins)
    assert sampler.number_of_bins == 2


def test_number_of_bins_is_read_only():
    sampler = UniformRadiusSampler(1 * nm, 3 * nm)
    with pytest.raises(AttributeError):
        sampler.number_of_bins = 3


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: ConstantRadiusSampler(5 * nm, bins=2.0), TypeError, "incompatible"),
        (lambda: ConstantRadiusSampler(5 * nm, bins=2**31), TypeError, "incompatible"),
        (lambda: ConstantRadiusSampler(5 * nm, bins=-1), ValueError, "Number of bins must be non-negative."),
        (lambda: ConstantRadiusSampler(5.0), TypeError, PLAIN_LENGTH),
        (lambda: ConstantRadiusSampler(np.float64(5.0)), TypeError, PLAIN_LENGTH),
        (lambda: ConstantRadiusSampler(5 * ureg.second), pint.DimensionalityError, "Cannot convert"),
        (lambda: UniformRadiusSampler(1 * nm, 3), TypeError, PLAIN_LENGTH),
        (lambda: UniformRadiusSampler(object(), 3 * nm), TypeError,
         "length must be a pint.Quantity (must provide a .to method)"),
        (lambda: UniformRadiusSampler(1 * nm, 3 * nm, 2, 4), TypeError, "incompatible"),
        (lambda: UniformRadiusSampler(1 * nm), TypeError, "incompatible"),
        (lambda: NormalRadiusSampler(1e-8, 2e-9), AttributeError, "to"),
        (lambda: NormalRadiusSampler(10 * nm, 2 * nm, 30.0), AttributeError, "to"),
        (lambda: NormalRadiusSampler(10 * nm, -1 * nm), ValueError, STANDARD_DEVIATION),
        (lambda: NormalRadiusSampler(10 * nm, math.inf * nm), ValueError, STANDARD_DEVIATION),
        (lambda: NormalRadiusSampler(10 * nm, math.nan * nm), ValueError, STANDARD_DEVIATION),
        (lambda: NormalRadiusSampler(-1 * nm, 1 * nm), ValueError,
         "Normal: mean must be non-negative, and positive when sigma is zero."),
        (lambda: NormalRadiusSampler(10 * nm, 2 * ureg.second), pint.DimensionalityError, "Cannot convert"),
        (lambda: LogNormalRadiusSampler(10 * nm, 1.0, 50 * nm), ValueError, GSD),
        (lambda: LogNormalRadiusSampler(10 * nm, math.nan, 50 * nm), ValueError, GSD),
        (lambda: LogNormalRadiusSampler(10 * nm, 0.5, 50 * nm), ValueError, GSD),
        (lambda: LogNormalRadiusSampler(10e-9, 1.0, 50 * nm), AttributeError, "to"),
        (lambda: LogNormalRadiusSampler(10 * nm, 1.5, 50e-9), TypeError, PLAIN_LENGTH),
        (lambda: LogNormalRadiusSampler(10 * nm, 1.0, 50e-9), ValueError, GSD),
        (lambda: LogNormalRadiusSampler(10 * nm, "wide", 50 * nm), TypeError, "incompatible"),
        (lambda: DiscreteRadiusSampler([1 * nm, 2 * nm, 3 * nm], [1, 1]), ValueError,
         "radii and weights must have the same length."),
        (lambda: DiscreteRadiusSampler([], []), ValueError, "radii must not be empty."),
        (lambda: DiscreteRadiusSampler(5, "ab"), TypeError, "incompatible"),
        (lambda: DiscreteRadiusSampler(5, [1.0]), TypeError, "expected an iterable of pint.Quantity objects"),
        (lambda: DiscreteRadiusSampler([1e-9], [1.0]), TypeError,
         "expected pint.Quantity elements (numbers without units are not accepted)"),
        (lambda: DiscreteRadiusSampler([1 * nm], ["a"]), TypeError, "incompatible"),
    ],
)
def test_constructor_errors(make, error, message):
    with pytest.raises(error) as raised:
        make()
    assert message in str(raised.value)


class RefusesAddition:
    """A length that converts but must not take part in the default clip."""

    def to(self, unit):
        return (10 * nm).to(unit)

    def __add__(self, other):
        raise AssertionError("the default clip was evaluated")


@pytest.mark.parametrize("standard_deviation", [-1 * nm, math.inf * nm, math.nan * nm])
def test_a_bad_standard_deviation_stops_before_the_default_clip(standard_deviation):
    with pytest.raises(ValueError, match=STANDARD_DEVIATION):
        NormalRadiusSampler(RefusesAddition(), standard_deviation)


@pytest.mark.parametrize(
    "mean, standard_deviation, clip, expected",
    [
        (10 * nm, 2 * nm, (), 10 * nm + 5.0 * (2 * nm)),
        (10 * nm, 2 * nm, (None,), 10 * nm + 5.0 * (2 * nm)),
        (1 * ureg.micrometer, 100 * nm, (), 1.5 * ureg.micrometer),
        # Summed in the mean's unit, this rounds differently from a sum in metres.
        (1 * ureg.micrometer, 30 * nm, (), 1 * ureg.micrometer + 5.0 * (30 * nm)),
        (10 * nm, 0 * nm, (), 10 * nm),
        (10 * nm, -0.0 * nm, (), 10 * nm),
        (10 * nm, 2 * nm, (12 * nm,), 12 * nm),
    ],
)
def test_normal_clip(mean, standard_deviation, clip, expected):
    sampler = NormalRadiusSampler(mean, standard_deviation, *clip)
    assert native.maximum_possible_radius(sampler) == expected.to(ureg.meter).magnitude


def test_normal_default_clip_is_evaluated_on_the_quantities():
    sampler = NormalRadiusSampler(10 * nm, 2 * nm)
    assert native.maximum_possible_radius(sampler) == pytest.approx(2e-8, rel=1e-15)
    assert native.maximum_possible_radius(
        NormalRadiusSampler(1 * ureg.micrometer, 100 * nm)) == pytest.approx(1.5e-6, rel=1e-15)


@pytest.mark.parametrize("gsd", [1.0001, 2, np.float64(3.0)])
def test_log_normal_accepts_a_geometric_standard_deviation_above_one(gsd):
    LogNormalRadiusSampler(10 * nm, gsd, 50 * nm)


@pytest.mark.parametrize("weights", [[1, 3], (1.0, 3.0), np.array([1.0, 3.0])])
def test_discrete_weights_as_sequences(weights):
    _, normalised = DiscreteRadiusSampler([1 * nm, 2 * nm], weights).to_bins()
    assert normalised.tolist() == [0.25, 0.75]


def test_to_bins_returns_fresh_metre_arrays():
    sampler = UniformRadiusSampler(1 * ureg.meter, 2 * ureg.meter, bins=4)
    first_radii, first_weights = sampler.to_bins()
    second_radii, second_weights = sampler.to_bins()
    assert first_radii.units == ureg.meter
    assert first_radii.magnitude.dtype == np.float64 and first_weights.dtype == np.float64
    assert first_radii.magnitude.shape == (4,) and first_weights.shape == (4,)
    assert first_radii.magnitude is not second_radii.magnitude and first_weights is not second_weights
    first_radii.magnitude[:] = -1.0
    first_weights[:] = -1.0
    assert np.array_equal(second_radii.magnitude, sampler.to_bins()[0].magnitude)
    assert second_weights.tolist() == [0.25] * 4
    assert sampler.to_bins()[1].tolist() == [0.25] * 4


def test_to_bins_without_bins():
    with pytest.raises(RuntimeError, match=r"^Uniform::to_bins requires bins > 0\.$"):
        UniformRadiusSampler(1 * nm, 2 * nm).to_bins()


def numpy_doc(first_line, body=""):
    return "\n" + first_line + "\n" + body


CONSTANT_PARAMETERS = """
Parameters
----------
radius : pint.Quantity
    Particle radius.
bins : int, default=0
    Optional number of radius bins.
"""

CLASS_DOCS = {
    RadiusSampler: numpy_doc("Base class for particle-radius distributions.", """
Notes
-----
Concrete samplers generate radii in SI units internally. Their Python
constructors accept Pint quantities and ``to_bins`` returns radii in meters.
"""),
    ConstantRadiusSampler: numpy_doc("Radius sampler that always returns one radius.", CONSTANT_PARAMETERS),
    UniformRadiusSampler: numpy_doc("Uniform distribution of particle radii.", """
Parameters
----------
minimum_radius, maximum_radius : pint.Quantity
    Inclusive bounds of the radius distribution.
bins : int, default=0
    Optional number of radius bins.
"""),
    LogNormalRadiusSampler: numpy_doc("Log-normal distribution of strictly positive particle radii.", """
Parameters
----------
median_radius : pint.Quantity
    Median radius.
geometric_standard_deviation : float
    Multiplicative standard deviation; must exceed one.
maximum_radius_clip : pint.Quantity
    Upper radius cutoff.
bins : int, default=0
    Optional number of radius bins.
"""),
    DiscreteRadiusSampler: numpy_doc("Finite set of particle radii with explicit probability weights.", """
Parameters
----------
radii : pint.Quantity, shape (n,)
    Discrete radius values.
weights : array-like, shape (n,)
    Non-negative relative probabilities. They are normalized internally.
"""),
    NormalRadiusSampler: numpy_doc(
        "Normal radii conditioned to be strictly positive, then clipped at the upper bound.", """
Parameters
----------
mean, standard_deviation : pint.Quantity
    Location and scale of the underlying normal distribution. The mean must
    be non-negative; the standard deviation must be non-negative. A zero
    standard deviation requires a positive mean. These are not the moments
    of the conditioned, clipped distribution.
maximum_clip : pint.Quantity, optional
    Upper radius cutoff. Defaults to ``mean + 5 * standard_deviation``.
bins : int, default=0
    Optional number of radius bins.
"""),
}


@pytest.mark.parametrize("cls", CLASS_DOCS, ids=lambda cls: cls.__name__)
def test_class_docstrings(cls):
    assert cls.__doc__ == CLASS_DOCS[cls]


METHOD_DOCS = {
    (RadiusSampler, "set_number_of_bins"): numpy_doc("Set the number of discrete radius bins.", """
Parameters
----------
bins : int
    Number of bins. A value of zero disables binning.
"""),
    (RadiusSampler, "to_bins"): numpy_doc("Convert the distribution to representative discrete radius classes.", """
Returns
-------
radii : pint.Quantity, shape (n_bins,)
    Representative radii in meters.
weights : numpy.ndarray, shape (n_bins,)
    Normalized probability weights.
"""),
    (RadiusSampler, "plot_histogram"): numpy_doc(
        "Plot the binned radius distribution as a probability-mass histogram.", """
The bars show the representative radius classes and normalized number
fractions returned by :meth:`to_bins`. Continuous samplers therefore require
``bins`` to be positive.

Parameters
----------
ax : matplotlib.axes.Axes, optional
    Axes receiving the bars. The current axes are used when omitted.
unit : str or pint.Unit, default="nanometer"
    Unit used on the radius axis.
**kwargs
    Additional keyword arguments forwarded to :meth:`matplotlib.axes.Axes.bar`.

Returns
-------
matplotlib.axes.Axes
    The axes containing the histogram.
"""),
    (ConstantRadiusSampler, "__init__"): "Create a constant-radius sampler.",
    (UniformRadiusSampler, "__init__"): "Create a uniform radius sampler.",
    (DiscreteRadiusSampler, "__init__"): "Create a discrete radius sampler.",
    (NormalRadiusSampler, "__init__"): "Create a positive-conditioned, upper-clipped normal radius sampler.",
    (LogNormalRadiusSampler, "__init__"): None,
    (ConstantRadiusSampler, "__repr__"): None,
    (NormalRadiusSampler, "__repr__"): None,
}


@pytest.mark.parametrize("owner, name", METHOD_DOCS, ids=lambda key: getattr(key, "__name__", key))
def test_method_docstrings(owner, name):
    # pybind11 renders the signature line, then a blank line, the docstring and a line break.
    doc = getattr(owner, name).__doc__
    signature, _, text = doc.partition("\n")
    assert signature.startswith(name + "(")
    expected = METHOD_DOCS[(owner, name)]
    assert text == ("" if expected is None else "\n" + expected + "\n")


def test_module_and_property_docstrings():
    assert samplers.__doc__ == "Radius sampler classes for RSA simulations with optional radius binning."
    assert RadiusSampler.number_of_bins.__doc__ == "int: Number of bins; zero means that binning is disabled."


def run_python(code, **fields):
    script = textwrap.dedent(code).format(**fields)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)


# Each case replaces the package's registry module before `samplers` is first imported.
IMPORT_FAILURES = {
    "unimportable": (
        "sys.modules['Korvane._unit_registry'] = None",
        "initialization failed", "ModuleNotFoundError",
    ),
    "get_ureg raises": (
        "import Korvane._unit_registry as r\n"
        "def get_ureg(): raise ZeroDivisionError('no registry')\n"
        "r.get_ureg = get_ureg",
        "initialization failed", "ZeroDivisionError",
    ),
    "get_ureg missing": (
        "import Korvane._unit_registry as r\ndel r.get_ureg",
        "Korvane._unit_registry.get_ureg not found.", "NoneType",
    ),
}


@pytest.mark.parametrize("case", IMPORT_FAILURES)
def test_import_fails_when_the_unit_registry_is_unavailable(case):
    setup, message, cause = IMPORT_FAILURES[case]
    result = run_python("""
        import sys
        import Korvane
        {setup}
        try:
            import Korvane._native.samplers
        except ImportError as error:
            assert type(error) is ImportError, type(error)
            print(str(error))
            print(type(error.__cause__).__name__)
            assert error.__cause__ is error.__context__
        else:
            raise SystemExit("import succeeded")
        # Nothing was registered, so the import succeeds once the registry is back.
        sys.modules.pop('Korvane._native.samplers', None)
        sys.modules.pop('Korvane._unit_registry', None)
        import importlib
        import Korvane._unit_registry
        importlib.reload(Korvane._unit_registry)
        from Korvane._native.samplers import RadiusSampler
        print("recovered")
    """, setup=setup)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [message, cause, "recovered"]


def test_the_unit_registry_is_fetched_once_at_import_and_kept():
    # The registry handed out at import is a private one, and get_ureg refuses every later
    # call, so each operation that works and yields that registry's quantities uses the
    # captured reference.
    result = run_python("""
        import importlib
        import sys
        import pint
        import Korvane._unit_registry as registry_module

        own = pint.UnitRegistry()
        calls = []
        def counting_get_ureg():
            calls.append(1)
            return own
        registry_module.get_ureg = counting_get_ureg
        import Korvane._native.samplers as samplers
        print(len(calls))

        def refusing_get_ureg():
            raise AssertionError("the unit registry was fetched again")
        registry_module.get_ureg = refusing_get_ureg
        del sys.modules["Korvane._native.samplers"]
        assert importlib.import_module("Korvane._native.samplers") is samplers

        class Axes:
            def bar(self, x, heights):
                self.x = x
            def set_xlabel(self, label):
                pass
            def set_ylabel(self, label):
                pass

        nm = own.nanometer
        made = [
            samplers.NormalRadiusSampler(10 * nm, 2 * nm, bins=2),
            samplers.LogNormalRadiusSampler(10 * nm, 1.5, 50 * nm, bins=2),
            samplers.ConstantRadiusSampler(5 * nm),
            samplers.UniformRadiusSampler(1 * nm, 2 * nm, bins=2),
            samplers.DiscreteRadiusSampler([1 * nm, 2 * nm], [1, 1]),
        ]
        for sampler in made:
            radii, _ = sampler.to_bins()
            assert radii._REGISTRY is own, type(sampler).__name__
            axes = Axes()
            assert sampler.plot_histogram(axes) is axes
        print("ok")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["1", "ok"]
