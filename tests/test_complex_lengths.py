"""NumPy complex values are refused by every entry point that takes a length or a plain number, whatever
their imaginary part.

NumPy would turn them into doubles by dropping the imaginary part with no more than a ComplexWarning; warnings
are errors here, so such a quiet conversion fails the test as well. Each real part is a valid value, so the
refusal comes from the complex value alone; a call with another fault reports that fault instead. A Python
complex fails the conversion with that conversion's own error, and a real magnitude of another array library
is accepted. The box and the configuration of the packing
module are in test_packing.py.
"""

import warnings

import numpy as np
import pytest

from factories import ForeignScalar, ureg
from Korvane._native.domain import PercusYevickDomain
from Korvane._native.metropolis import MetropolisOptions
from Korvane._native.packing import RSAOptions
from Korvane._native.samplers import (
    ConstantRadiusSampler,
    DiscreteRadiusSampler,
    LogNormalRadiusSampler,
    NormalRadiusSampler,
    UniformRadiusSampler,
)

nm = ureg.nanometer


def assign(target, name):
    def set_length(length):
        setattr(target, name, length)

    return set_length


# name in the message: a call with one length.
SCALAR_ENTRIES = {
    "radius": lambda length: ConstantRadiusSampler(length),
    "minimum_radius": lambda length: UniformRadiusSampler(length, 3 * nm),
    "maximum_radius": lambda length: UniformRadiusSampler(1 * nm, length),
    "median_radius": lambda length: LogNormalRadiusSampler(length, 1.5, 5 * nm),
    "maximum_radius_clip": lambda length: LogNormalRadiusSampler(1 * nm, 1.5, length),
    "mean": lambda length: NormalRadiusSampler(length, 1 * nm, 5 * nm),
    "standard_deviation": lambda length: NormalRadiusSampler(1 * nm, length, 5 * nm),
    "maximum_clip": lambda length: NormalRadiusSampler(1 * nm, 0.1 * nm, length),
    "maximum_displacement": lambda length: assign(MetropolisOptions(), "maximum_displacement")(length),
    "size": lambda length: PercusYevickDomain(length, [0.1, 0.2] * nm, 0.3, [1, 1]),
    "minimum_gap": lambda length: RSAOptions(minimum_gap=length),
    "wall_clearance": lambda length: assign(RSAOptions(), "wall_clearance")(length),
    "grid_cell_size": lambda length: assign(RSAOptions(), "grid_cell_size")(length),
}

SCALAR_VALUES = {
    "a NumPy complex": np.complex128(2 + 1j) * nm,
    "a zero imaginary part": np.complex128(2) * nm,
    "a single-precision complex": np.complex64(2) * nm,
    "a 0-d complex array": np.array(2 + 0j) * nm,
    "another unit": np.complex128(0.002) * ureg.micrometer,
}

# What a Python complex raises at each entry: the binding library's cast error where the magnitude goes
# through its double conversion, float()'s error for the domain size, the packing module's own refusal.
CAST_ERROR = (RuntimeError, "^Unable to cast Python instance of type <class 'complex'>")
PYTHON_COMPLEX_ERRORS = {
    "radius": CAST_ERROR,
    "minimum_radius": CAST_ERROR,
    "maximum_radius": CAST_ERROR,
    "median_radius": CAST_ERROR,
    "maximum_radius_clip": CAST_ERROR,
    "mean": CAST_ERROR,
    "standard_deviation": CAST_ERROR,
    "maximum_clip": CAST_ERROR,
    "maximum_displacement": CAST_ERROR,
    "size": (TypeError, "^float\\(\\) argument must be a string or a real number, not 'complex'$"),
    "minimum_gap": (TypeError, "^minimum_gap must be a real length, not a complex one.$"),
    "wall_clearance": (TypeError, "^wall_clearance must be a real length, not a complex one.$"),
    "grid_cell_size": (TypeError, "^grid_cell_size must be a real length, not a complex one.$"),
}

# name in the message: a call with a sequence of lengths.
ARRAY_ENTRIES = {
    "DiscreteRadiusSampler radii": lambda lengths: DiscreteRadiusSampler(lengths, [1, 1]),
    "DiscreteRadiusSampler radii as a list": lambda lengths: DiscreteRadiusSampler(list(lengths), [1, 1]),
    "PercusYevickDomain radii": lambda lengths: PercusYevickDomain(1000 * nm, lengths, 0.3, [1, 1]),
}

ARRAY_VALUES = {
    "a complex array": np.array([1, 2 + 1j]) * nm,
    "a zero imaginary part": np.array([1, 2], dtype=complex) * nm,
}


def set_target_packing_fraction(value):
    RSAOptions().target_packing_fraction = value


# Plain numbers: (call, NumPy complex value, refusal, Python complex value, what that raises).
INCOMPATIBLE = (TypeError, "incompatible (constructor|function) arguments")
FLOAT_OF_COMPLEX = (TypeError, "^float\\(\\) argument must be a string or a real number, not 'complex'$")
NUMBER_ENTRIES = {
    "volume_fraction": (
        lambda value: PercusYevickDomain(1000 * nm, [0.1, 0.2] * nm, value, [1, 1]),
        np.complex128(0.3),
        "^volume_fraction must be a real number, not a complex one.$",
        0.3 + 0j,
        FLOAT_OF_COMPLEX,
    ),
    "number_fractions": (
        lambda value: PercusYevickDomain(1000 * nm, [0.1, 0.2] * nm, 0.3, value),
        np.array([1, 1 + 5j]),
        "^number_fractions must be real numbers, not complex ones.$",
        [1, 1 + 5j],
        FLOAT_OF_COMPLEX,
    ),
    "target_packing_fraction": (
        lambda value: RSAOptions(target_packing_fraction=value),
        np.complex128(0.3),
        "^target_packing_fraction must be a real number, not a complex one.$",
        0.3 + 0j,
        INCOMPATIBLE,
    ),
    "target_packing_fraction setter": (
        set_target_packing_fraction,
        np.complex64(0.3),
        "^target_packing_fraction must be a real number, not a complex one.$",
        0.3 + 0j,
        INCOMPATIBLE,
    ),
    "geometric_standard_deviation": (
        lambda value: LogNormalRadiusSampler(1 * nm, value, 5 * nm),
        np.complex128(1.5),
        "^geometric_standard_deviation must be a real number, not a complex one.$",
        1.5 + 0j,
        INCOMPATIBLE,
    ),
    "weights": (
        lambda value: DiscreteRadiusSampler([1, 2] * nm, value),
        np.array([1, 1 + 5j]),
        "^weights must be real numbers, not complex ones.$",
        [1, 1 + 5j],
        INCOMPATIBLE,
    ),
}


@pytest.fixture(autouse=True)
def complex_warnings_are_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


@pytest.mark.parametrize("value", SCALAR_VALUES)
@pytest.mark.parametrize("name", SCALAR_ENTRIES)
def test_a_complex_length_is_refused(name, value):
    with pytest.raises(TypeError, match=f"^{name} must be a real length, not a complex one.$"):
        SCALAR_ENTRIES[name](SCALAR_VALUES[value])


@pytest.mark.parametrize("name", SCALAR_ENTRIES)
def test_a_python_complex_length_fails_its_conversion(name):
    error, message = PYTHON_COMPLEX_ERRORS[name]
    with pytest.raises(error, match=message):
        SCALAR_ENTRIES[name]((2 + 1j) * nm)


@pytest.mark.parametrize("value", ARRAY_VALUES)
@pytest.mark.parametrize("entry", ARRAY_ENTRIES)
def test_complex_lengths_are_refused(entry, value):
    with pytest.raises(TypeError, match="^radii must be real lengths, not complex ones.$"):
        ARRAY_ENTRIES[entry](ARRAY_VALUES[value])


@pytest.mark.parametrize("entry", NUMBER_ENTRIES)
def test_complex_numbers_are_refused(entry):
    call, numpy_complex, refusal, python_complex, (error, message) = NUMBER_ENTRIES[entry]
    with pytest.raises(TypeError, match=refusal):
        call(numpy_complex)
    with pytest.raises(error, match=message):
        call(python_complex)
    call(numpy_complex.real)


@pytest.mark.parametrize(
    "length", [2 * nm, ureg.Quantity(ForeignScalar(2.0), "nanometer")], ids=["a float", "another array library"]
)
def test_real_lengths_are_accepted(length):
    for call in SCALAR_ENTRIES.values():
        call(length)
    for call in ARRAY_ENTRIES.values():
        call(np.array([1.0, 2.0]) * nm)


def set_maximum_displacement(value):
    MetropolisOptions().maximum_displacement = value


# A NumPy complex value and another fault, found later in the call: the other fault is reported, as it would
# be for the real part alone.
c = np.complex128
OTHER_FAULTS = [
    (lambda: LogNormalRadiusSampler(c(2) * nm, 0.5, 5 * nm), ValueError, "geometric_standard_deviation must be > 1."),
    (lambda: LogNormalRadiusSampler(c(2) * nm, 1.5, 5.0), TypeError, "numbers without units are not accepted"),
    (lambda: NormalRadiusSampler(c(2) * nm, -1 * nm), ValueError, "standard_deviation must be >= 0 and finite."),
    (lambda: ConstantRadiusSampler(c(-1) * nm), ValueError, "Radius must be positive."),
    (lambda: UniformRadiusSampler(c(3) * nm, 1 * nm), ValueError, "maximum_radius must be >= minimum_radius."),
    (lambda: DiscreteRadiusSampler([1, 2, 3] * nm, np.array([1, 1j])), ValueError, "radii and weights must have"),
    (lambda: DiscreteRadiusSampler(np.array([1, 2 + 1j]) * nm, [1, -1]), ValueError, "weights must be >= 0."),
    (lambda: ConstantRadiusSampler(np.array([2 + 0j]) * nm), RuntimeError, "Unable to cast"),
    (lambda: PercusYevickDomain(1000 * nm, np.ones((2, 2), complex) * nm, 0.3, [1, 1]), ValueError,
     "radii must be a one dimensional quantity array."),
    (lambda: PercusYevickDomain(c(1000) * nm, [0.1, 0.2] * nm, 0.3, [1, 2, 3]), ValueError,
     "number_fractions must have the same length as radii."),
    (lambda: PercusYevickDomain(1000 * nm, [0.1, 0.2] * nm, c(1.5), [1, 1]), ValueError, "volume_fraction must be in"),
    (lambda: set_maximum_displacement(c(-1) * nm), ValueError, "maximum_displacement must be finite and positive."),
    (lambda: RSAOptions(target_packing_fraction=c(np.inf)), ValueError, "target_packing_fraction must be finite."),
    (lambda: set_target_packing_fraction(c(np.inf)), ValueError, "target_packing_fraction must be finite."),
    (lambda: RSAOptions(target_packing_fraction=c(0.3), minimum_gap=1.0), TypeError, "numbers without units"),
]


@pytest.mark.parametrize("call, error, message", OTHER_FAULTS)
def test_another_fault_is_reported_before_the_complex_value(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error and message in str(raised.value)
