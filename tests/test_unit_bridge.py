import sys
import types
import warnings

import numpy as np
import pint
import pytest

from factories import ForeignScalar, ureg
from Korvane._native import _testing

bridge = _testing.unit_bridge

PLAIN_LENGTH = "length must be a pint.Quantity (numbers without units are not accepted)"
PLAIN_ELEMENT = "expected pint.Quantity elements (numbers without units are not accepted)"
# A value the conversion refuses anyway (a Python complex, a complex 0-d array) fails with the
# conversion's own error; one it would cut to its real part, with a ComplexWarning, the bridge refuses
# by the argument's name.
CAST_ERROR = "Unable to cast Python instance of type <class 'complex'>"
FLOAT_OF_COMPLEX = "float() argument must be a string or a real number, not 'complex'"
REAL_LENGTH = "length must be a real length, not a complex one."
REAL_LENGTHS = "radii must be real lengths, not complex ones."
REAL_FRACTIONS = "number_fractions must be real numbers, not complex ones."


def assert_raised(raised, error, message):
    """The bridge's own errors are exactly of their type; pint's and the host's may be subclasses."""
    if error in (TypeError, ValueError, RuntimeError) and not isinstance(raised.value, pint.PintError):
        assert type(raised.value) is error
    if message is not None:
        assert message in str(raised.value)


class Converted:
    """What a `to` call returns: an object with the given magnitude."""

    def __init__(self, magnitude):
        self.magnitude = magnitude


class FakeLength:
    """Has `to`; its result carries `magnitude` (or none at all when missing is True)."""

    def __init__(self, magnitude=1.0, missing=False):
        self._magnitude = magnitude
        self._missing = missing

    def to(self, unit):
        return object() if self._missing else Converted(self._magnitude)


class RaisingTo:
    def to(self, unit):
        raise KeyError("from to")


class RaisingMagnitude:
    @property
    def magnitude(self):
        raise ZeroDivisionError("from magnitude")


class ToRaisingMagnitude:
    def to(self, unit):
        return RaisingMagnitude()


class RaisingAttributeLookup:
    """A `to` whose lookup itself fails with something other than AttributeError."""

    @property
    def to(self):
        raise LookupError("from lookup")


@pytest.mark.parametrize(
    "value, error, message",
    [
        (5.0, TypeError, PLAIN_LENGTH),
        (5, TypeError, PLAIN_LENGTH),
        (True, TypeError, PLAIN_LENGTH),
        (np.float64(5.0), TypeError, PLAIN_LENGTH),
        (object(), TypeError, "length must be a pint.Quantity (must provide a .to method)"),
        (np.int64(5), TypeError, "length must be a pint.Quantity (must provide a .to method)"),
        (FakeLength(missing=True), TypeError,
         "length.to('meter') did not return an object with a magnitude attribute"),
        (FakeLength("abc"), RuntimeError, "Unable to cast"),
        (FakeLength(2 + 0j), RuntimeError, CAST_ERROR),
        (np.complex128(2) * ureg.nanometer, TypeError, REAL_LENGTH),
        (FakeLength(np.complex64(2)), TypeError, REAL_LENGTH),
        (FakeLength(np.array(np.complex128(2), dtype=object)), TypeError, REAL_LENGTH),
        (FakeLength(np.array(2 + 1j)), RuntimeError, "Unable to cast Python instance of type <class 'numpy.ndarray'>"),
        (3 * ureg.second, pint.DimensionalityError, None),
        (RaisingTo(), KeyError, "from to"),
        (ToRaisingMagnitude(), ZeroDivisionError, "from magnitude"),
        (RaisingAttributeLookup(), LookupError, "from lookup"),
    ],
)
def test_length_to_meters_errors(value, error, message):
    with pytest.raises(error) as raised:
        bridge.length_to_meters(value)
    assert_raised(raised, error, message)


class UnknownDtype(ForeignScalar):
    """A real scalar whose `dtype` lookup fails: nothing reads it, so float() decides."""

    @property
    def dtype(self):
        raise LookupError("from dtype")


@pytest.mark.parametrize(
    "value, expected",
    [
        (3 * ureg.nanometer, 3e-9),
        (FakeLength(UnknownDtype(0.5)), 0.5),
        (pint.UnitRegistry().Quantity(2, "micrometer"), 2e-6),
        (ureg.Quantity(7, "meter"), 7.0),
        (FakeLength(np.float32(0.5)), 0.5),
        (ureg.Quantity(ForeignScalar(4.0), "nanometer"), 4e-9),
    ],
)
def test_length_to_meters_converts(value, expected):
    assert bridge.length_to_meters(value) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize(
    "value, error, message",
    [
        (2.5, AttributeError, "to"),
        (FakeLength(missing=True), AttributeError, "magnitude"),
        (FakeLength("abc"), ValueError, "could not convert string to float"),
        ((1 + 0j) * ureg.nanometer, TypeError, FLOAT_OF_COMPLEX),
        (np.complex128(1) * ureg.nanometer, TypeError, REAL_LENGTH),
        (FakeLength(np.array(np.complex128(1), dtype=object)), TypeError, REAL_LENGTH),
        (FakeLength(np.array(1 + 0j)), TypeError, FLOAT_OF_COMPLEX),
        (3 * ureg.second, pint.DimensionalityError, None),
        (ToRaisingMagnitude(), ZeroDivisionError, "from magnitude"),
    ],
)
def test_quantity_to_meters_errors(value, error, message):
    with pytest.raises(error) as raised:
        bridge.quantity_to_meters(value)
    assert_raised(raised, error, message)


@pytest.mark.parametrize(
    "value, expected",
    [
        (7 * ureg.millimeter, 7e-3),
        (ureg.Quantity(3, "meter"), 3.0),
        (FakeLength(np.float64(0.25)), 0.25),
        (FakeLength(np.array(0.75)), 0.75),
        (FakeLength(UnknownDtype(0.5)), 0.5),
        (ureg.Quantity(ForeignScalar(5.0), "millimeter"), 5e-3),
    ],
)
def test_quantity_to_meters_converts(value, expected):
    assert bridge.quantity_to_meters(value) == pytest.approx(expected, rel=1e-15)


ONE_DIMENSIONAL_RADII = "radii must be a one dimensional quantity array."
ONE_DIMENSIONAL_FRACTIONS = "number_fractions must be a one dimensional array."


@pytest.mark.parametrize(
    "value, error, message",
    [
        (5 * ureg.nanometer, ValueError, ONE_DIMENSIONAL_RADII),
        (ureg.Quantity(np.ones((2, 2)), "nanometer"), ValueError, ONE_DIMENSIONAL_RADII),
        (2.5, AttributeError, "to"),
        (FakeLength(["a"]), ValueError, "could not convert string to float"),
        (ureg.Quantity(np.array([1, 2 + 1j]), "nanometer"), TypeError, REAL_LENGTHS),
        (ureg.Quantity(np.array([1, 2], dtype=np.complex64), "nanometer"), TypeError, REAL_LENGTHS),
        # The shape is tested first, as for a real array.
        (ureg.Quantity(np.ones((2, 2), dtype=complex), "nanometer"), ValueError, ONE_DIMENSIONAL_RADII),
        (np.complex128(1) * ureg.nanometer, ValueError, ONE_DIMENSIONAL_RADII),
        (FakeLength([1, 2 + 0j]), TypeError, FLOAT_OF_COMPLEX),
        (FakeLength([np.complex128(1 + 5j), 2]), TypeError, REAL_LENGTHS),
        (FakeLength(np.array([np.complex128(1 + 5j), 2], dtype=object)), TypeError, REAL_LENGTHS),
        (FakeLength(np.array([1 + 5j, 2], dtype=object)), TypeError, FLOAT_OF_COMPLEX),
    ],
)
def test_quantity_array_to_meters_errors(value, error, message):
    with pytest.raises(error) as raised:
        bridge.quantity_array_to_meters(value)
    assert_raised(raised, error, message)


@pytest.mark.parametrize(
    "magnitudes, unit, expected",
    [
        ([1.0, 2.0, 3.0], "micrometer", [1e-6, 2e-6, 3e-6]),
        ([], "nanometer", []),
        (np.arange(10.0)[::3], "meter", [0.0, 3.0, 6.0, 9.0]),
        (np.arange(4.0)[::-1], "meter", [3.0, 2.0, 1.0, 0.0]),
        (np.arange(12.0).reshape(3, 4)[:, 1], "meter", [1.0, 5.0, 9.0]),
        (np.array([1, 2], dtype=np.int32), "meter", [1.0, 2.0]),
    ],
)
def test_quantity_array_to_meters_copies_in_index_order(magnitudes, unit, expected):
    assert bridge.quantity_array_to_meters(ureg.Quantity(magnitudes, unit)) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize(
    "value, expected",
    [
        ([1, 2, 3], [1.0, 2.0, 3.0]),
        ((0.5,), [0.5]),
        (np.arange(6.0)[::2], [0.0, 2.0, 4.0]),
        (np.array([], dtype=float), []),
    ],
)
def test_array_to_vector(value, expected):
    assert bridge.array_to_vector(value) == expected


# Python floats and ints, held by a list, a tuple or an object array, converted bit for bit as NumPy
# converts them: signed zeros, infinities, NaN, integers that round, the largest and the smallest doubles.
PLAIN_NUMBERS = [0.1, -0.0, float("inf"), -float("inf"), float("nan"), 2**53 + 1, -(2**63), 10**308, 5e-324,
                 1.7976931348623157e308, True, 3]


@pytest.mark.parametrize("form", [list, tuple, lambda values: np.array(values, dtype=object)],
                         ids=["list", "tuple", "object array"])
def test_plain_numbers_convert_as_numpy_converts_them(form):
    expected = np.asarray(form(PLAIN_NUMBERS), dtype=np.float64)
    assert np.array(bridge.array_to_vector(form(PLAIN_NUMBERS))).tobytes() == expected.tobytes()


@pytest.mark.parametrize("form", [list, lambda values: np.array(values, dtype=object)], ids=["list", "object array"])
def test_an_int_too_large_for_a_double_keeps_numpys_error(form):
    with pytest.raises(OverflowError, match="^int too large to convert to float$"):
        bridge.array_to_vector(form([1.0, 10**400]))


@pytest.mark.parametrize(
    "value, error, message",
    [
        ([[1, 2]], ValueError, ONE_DIMENSIONAL_FRACTIONS),
        (5.0, ValueError, ONE_DIMENSIONAL_FRACTIONS),
        (["a"], ValueError, "could not convert string to float"),
        (np.array([1, 1 + 5j]), TypeError, REAL_FRACTIONS),
        (np.array([1, 1], dtype=complex), TypeError, REAL_FRACTIONS),
        (np.ones((1, 2), dtype=complex), ValueError, ONE_DIMENSIONAL_FRACTIONS),
        ([1, 1 + 5j], TypeError, FLOAT_OF_COMPLEX),
        ([np.complex128(1 + 5j), np.complex128(2)], TypeError, REAL_FRACTIONS),
        (np.array([np.complex128(1 + 5j), 2], dtype=object), TypeError, REAL_FRACTIONS),
    ],
)
def test_array_to_vector_errors(value, error, message):
    with pytest.raises(error) as raised:
        bridge.array_to_vector(value)
    assert_raised(raised, error, message)


def failing_generator():
    yield 1 * ureg.nanometer
    raise KeyError("from iteration")


class BadLength:
    def __iter__(self):
        return iter([])

    def __len__(self):
        raise OverflowError("from len")


@pytest.mark.parametrize(
    "value, error, message",
    [
        (5, TypeError, "expected an iterable of pint.Quantity objects"),
        ("ab", TypeError, "expected pint.Quantity elements (missing .to method)"),
        ([1 * ureg.nanometer, 2.0], TypeError, PLAIN_ELEMENT),
        ([True], TypeError, PLAIN_ELEMENT),
        ([np.float64(1.0)], TypeError, PLAIN_ELEMENT),
        ([FakeLength(missing=True)], TypeError,
         "quantity.to(unit) did not return an object with a magnitude attribute"),
        ([1 * ureg.second], pint.DimensionalityError, None),
        ([1 * ureg.nanometer, (2 + 0j) * ureg.nanometer], RuntimeError, CAST_ERROR),
        ([1 * ureg.nanometer, np.complex128(2) * ureg.nanometer], TypeError, REAL_LENGTHS),
        ([FakeLength(np.array(np.complex128(2), dtype=object))], TypeError, REAL_LENGTHS),
        (ureg.Quantity(np.array([1, 2 + 1j]), "nanometer"), TypeError, REAL_LENGTHS),
        ([ToRaisingMagnitude()], ZeroDivisionError, "from magnitude"),
        (failing_generator(), KeyError, "from iteration"),
        (BadLength(), OverflowError, "from len"),
    ],
)
def test_quantity_iterable_to_vector_errors(value, error, message):
    with pytest.raises(error) as raised:
        bridge.quantity_iterable_to_vector(value, "meter")
    assert_raised(raised, error, message)


@pytest.mark.parametrize(
    "value, unit, expected",
    [
        ([], "meter", []),
        ([1 * ureg.nanometer, 2 * ureg.micrometer], "meter", [1e-9, 2e-6]),
        ((q for q in [3 * ureg.meter]), "meter", [3.0]),
        (ureg.Quantity(np.array([1.0, 2.0]), "nanometer"), "meter", [1e-9, 2e-9]),
        ([2 * ureg.meter], ureg.nanometer, [2e9]),
        ([ureg.Quantity(ForeignScalar(3.0), "nanometer")], "meter", [3e-9]),
    ],
)
def test_quantity_iterable_to_vector_converts(value, unit, expected):
    assert bridge.quantity_iterable_to_vector(value, unit) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("action", ["ignore", "error", "once"])
def test_complex_values_are_refused_whatever_the_filters(action):
    with warnings.catch_warnings():
        warnings.simplefilter(action)
        filters, shown = list(warnings.filters), warnings.showwarning
        for _ in range(2):
            with pytest.raises(TypeError, match=f"^{REAL_LENGTH}$"):
                bridge.length_to_meters(np.complex128(2) * ureg.nanometer)
        assert warnings.filters == filters and warnings.showwarning is shown


class ArrayLike:
    """An array-like of another library: NumPy converts it in the frame of its __array__."""

    def __init__(self, values):
        self.values = values

    def __array__(self, dtype=None, copy=None):
        return np.asarray(self.values, dtype)


class CountedArrayLike(ArrayLike):
    """An array-like whose __array__ counts its calls."""

    calls = 0

    def __array__(self, dtype=None, copy=None):
        CountedArrayLike.calls += 1
        return super().__array__(dtype, copy)


class ComplexSubclass(np.complex128):
    pass


def zero_d_object(value):
    holder = np.empty((), dtype=object)
    holder[()] = value
    return holder


@pytest.mark.parametrize(
    "value",
    [
        ArrayLike(np.array([1, 1 + 5j])),
        memoryview(np.array([1, 1 + 5j])),
        np.ma.array([1, 1 + 5j], mask=[False, True]),
        [ComplexSubclass(1), 2],
        (np.float32(1), np.complex64(2)),
        np.array([np.array(1 + 5j), 2.0], dtype=object),
        np.array([zero_d_object(c) for c in (np.complex128(1), np.complex128(2))], dtype=object),
    ],
    ids=["__array__", "memoryview", "masked", "a complex subclass", "a tuple", "a 0-d complex array held",
         "0-d object arrays held"],
)
def test_array_forms_holding_numpy_complex_values_are_refused(value):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError, match=f"^{REAL_FRACTIONS}$"):
            bridge.array_to_vector(value)


def holding_itself(container):
    container[0 if isinstance(container, list) or container.ndim else ()] = container
    return container


@pytest.mark.parametrize(
    "convert, value, error",
    [
        (bridge.array_to_vector, holding_itself([None]), ValueError),
        (bridge.array_to_vector, holding_itself(np.empty(2, dtype=object)), ValueError),
        (lambda value: bridge.quantity_to_meters(FakeLength(value)), holding_itself(np.empty((), dtype=object)),
         RecursionError),
    ],
    ids=["a list", "an object array", "a 0-d object array"],
)
def test_a_value_holding_itself_keeps_numpys_error(convert, value, error):
    with pytest.raises(error):
        convert(value)


def test_an_array_like_is_made_an_array_once():
    CountedArrayLike.calls = 0
    assert bridge.array_to_vector(CountedArrayLike([0.5, 1.5])) == [0.5, 1.5]
    assert CountedArrayLike.calls == 1


@pytest.mark.parametrize(
    "magnitude", [ComplexSubclass(2), zero_d_object(zero_d_object(np.complex128(2)))],
    ids=["a complex subclass", "nested 0-d object arrays"],
)
def test_plain_number_forms_holding_numpy_complex_values_are_refused(magnitude):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(TypeError, match=f"^{REAL_LENGTH}$"):
            bridge.quantity_to_meters(FakeLength(magnitude))


def test_a_float_of_another_library_is_taken_as_it_says():
    # What its own __float__ does inside cannot be seen: NumPy's cut shows as NumPy's warning.
    with pytest.warns(np.exceptions.ComplexWarning):
        assert bridge.quantity_to_meters(FakeLength(ForeignScalar(np.complex128(0.3 + 1j)))) == 0.3


def test_a_warning_shown_once_per_place_stays_shown_once():
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("default")
        for _ in range(3):
            warnings.warn("once here", UserWarning)
            bridge.length_to_meters(2 * ureg.nanometer)
    assert [str(warning.message) for warning in shown] == ["once here"]


def test_meters_to_quantity():
    quantity = bridge.meters_to_quantity(ureg, 2.5)
    assert quantity == ureg.Quantity(2.5, "meter")
    assert quantity.units == ureg.meter
    assert type(quantity.magnitude) is float


def test_quantity_registry():
    quantity = 1 * ureg.meter
    assert bridge.quantity_registry(quantity) is quantity._REGISTRY
    with pytest.raises(TypeError, match=r"^length must be a pint\.Quantity \(missing _REGISTRY\)$"):
        bridge.quantity_registry(1.0)


def test_get_unit_registry_returns_the_package_registry():
    from Korvane._unit_registry import get_ureg

    assert bridge.get_unit_registry() is get_ureg()


def registry_module(**attributes):
    module = types.ModuleType("Korvane._unit_registry")
    module.__dict__.update(attributes)
    return module


def _raising_get_ureg():
    raise ZeroDivisionError("from get_ureg")


@pytest.mark.parametrize(
    "module, error, message",
    [
        (None, ModuleNotFoundError, "Korvane._unit_registry"),
        (registry_module(), RuntimeError, r"^Korvane\._unit_registry\.get_ureg not found\.$"),
        (registry_module(get_ureg=_raising_get_ureg), ZeroDivisionError, "from get_ureg"),
    ],
)
def test_get_unit_registry_failures(monkeypatch, module, error, message):
    monkeypatch.setitem(sys.modules, "Korvane._unit_registry", module)
    with pytest.raises(error, match=message) as raised:
        bridge.get_unit_registry()
    assert type(raised.value) is error
