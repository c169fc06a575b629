"""Complex values that a conversion would cut to their real part are refused by every entry point that
takes a length or a plain number, whatever their imaginary part.

NumPy turns them into doubles by dropping the imaginary part with no more than a ComplexWarning: NumPy
complex scalars and arrays, object arrays and 0-d object arrays holding NumPy complex values, lists of NumPy
complex scalars. Warnings are errors here, so such a quiet conversion fails the test as well. Each real part
is a valid value, so the refusal comes from the complex value alone; a call with another fault reports that
fault instead. A value that the conversion refuses anyway (a Python complex, a complex 0-d array given as a
plain number) fails with that conversion's own error, at once, and a real magnitude of another array library
is accepted. The box and the configuration of the packing module are in test_packing.py.
"""

import sys
import threading
import warnings

import numpy as np
import pytest

from factories import ForeignScalar, ureg
from Korvane._native.domain import PercusYevickDomain
from Korvane._native.metropolis import MetropolisOptions
from Korvane._native.packing import PackingConfiguration, PackingDomain, RSAOptions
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
    "a 0-d object array": np.array(np.complex128(2), dtype=object) * nm,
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
    "PackingConfiguration radii": lambda lengths: PackingConfiguration(np.zeros((2, 3)) * nm, lengths),
}

ARRAY_VALUES = {
    "a complex array": np.array([1, 2 + 1j]) * nm,
    "a zero imaginary part": np.array([1, 2], dtype=complex) * nm,
    "an object array of NumPy complex values": np.array([np.complex128(1), np.complex128(2 + 1j)], dtype=object) * nm,
}


def set_target_packing_fraction(value):
    RSAOptions().target_packing_fraction = value


c = np.complex128

# Plain numbers: (call, the NumPy complex forms it refuses, refusal, Python complex value, what that raises).
INCOMPATIBLE = (TypeError, "incompatible (constructor|function) arguments")
FLOAT_OF_COMPLEX = (TypeError, "^float\\(\\) argument must be a string or a real number, not 'complex'$")
SCALAR_FORMS = [c(0.3), np.complex64(0.3), np.array(c(0.3), dtype=object)]
SEQUENCE_FORMS = [np.array([1, 1 + 5j]), [c(1 + 5j), c(2)], np.array([c(1 + 5j), 2], dtype=object),
                  [np.array(c(1 + 5j), dtype=object), 2]]
NUMBER_ENTRIES = {
    "volume_fraction": (
        lambda value: PercusYevickDomain(1000 * nm, [0.1, 0.2] * nm, value, [1, 1]),
        SCALAR_FORMS,
        "^volume_fraction must be a real number, not a complex one.$",
        0.3 + 0j,
        FLOAT_OF_COMPLEX,
    ),
    "number_fractions": (
        lambda value: PercusYevickDomain(1000 * nm, [0.1, 0.2] * nm, 0.3, value),
        SEQUENCE_FORMS,
        "^number_fractions must be real numbers, not complex ones.$",
        [1, 1 + 5j],
        FLOAT_OF_COMPLEX,
    ),
    "target_packing_fraction": (
        lambda value: RSAOptions(target_packing_fraction=value),
        SCALAR_FORMS,
        "^target_packing_fraction must be a real number, not a complex one.$",
        0.3 + 0j,
        INCOMPATIBLE,
    ),
    "target_packing_fraction setter": (
        set_target_packing_fraction,
        SCALAR_FORMS,
        "^target_packing_fraction must be a real number, not a complex one.$",
        0.3 + 0j,
        INCOMPATIBLE,
    ),
    "geometric_standard_deviation": (
        lambda value: LogNormalRadiusSampler(1 * nm, value, 5 * nm),
        [1.5 * form / form.real for form in SCALAR_FORMS],
        "^geometric_standard_deviation must be a real number, not a complex one.$",
        1.5 + 0j,
        INCOMPATIBLE,
    ),
    "weights": (
        lambda value: DiscreteRadiusSampler([1, 2] * nm, value),
        SEQUENCE_FORMS,
        "^weights must be real numbers, not complex ones.$",
        [1, 1 + 5j],
        INCOMPATIBLE,
    ),
}

# A complex-dtype 0-d array has no float() conversion: the plain numbers fail as a Python complex does,
# at the conversion, before any other fault of the call is found.
ZERO_D_COMPLEX = np.array(0.3 + 0j)
CONVERSION_REFUSES = [
    (lambda: PercusYevickDomain(1000 * nm, [0.1, 0.2] * nm, ZERO_D_COMPLEX, [1, 1]), FLOAT_OF_COMPLEX),
    (lambda: PercusYevickDomain(-1 * nm, [0.1, 0.2] * nm, ZERO_D_COMPLEX, [1, 1]), FLOAT_OF_COMPLEX),
    (lambda: RSAOptions(target_packing_fraction=ZERO_D_COMPLEX), INCOMPATIBLE),
    (lambda: set_target_packing_fraction(ZERO_D_COMPLEX), INCOMPATIBLE),
    (lambda: LogNormalRadiusSampler(1 * nm, np.array(1.5 + 0j), 5 * nm), INCOMPATIBLE),
]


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
    call, numpy_complex_forms, refusal, python_complex, (error, message) = NUMBER_ENTRIES[entry]
    for numpy_complex in numpy_complex_forms:
        with pytest.raises(TypeError, match=refusal):
            call(numpy_complex)
    with pytest.raises(error, match=message):
        call(python_complex)
    call(np.real(numpy_complex_forms[0]))


@pytest.mark.parametrize("call, error", CONVERSION_REFUSES)
def test_a_complex_0d_array_fails_its_conversion(call, error):
    error, message = error
    with pytest.raises(error, match=message):
        call()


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
    (lambda: DiscreteRadiusSampler([1, 2, 3] * nm, [c(1 + 5j), c(2)]), ValueError, "radii and weights must have"),
    (lambda: RSAOptions(minimum_gap=c(1) * nm, grid_cell_size=-1 * nm), ValueError,
     "grid_cell_size must be non-negative."),
    (lambda: assign(RSAOptions(), "minimum_gap")(c(-1) * nm), ValueError, "minimum_gap must be non-negative."),
    (lambda: PackingDomain(c(1) * nm, 1 * nm, -1 * nm), ValueError, "box_length_z must be positive."),
    (lambda: PackingConfiguration(np.zeros((2, 3)) * c(1) * nm, np.array([1, -1]) * nm), ValueError,
     "radii must be positive."),
    (lambda: PackingConfiguration(np.zeros((2, 3)) * nm, np.ones(2, complex) * nm, [0.5, 1]), TypeError,
     "class_indices must be an array of integers."),
]


@pytest.mark.parametrize("call, error, message", OTHER_FAULTS)
def test_another_fault_is_reported_before_the_complex_value(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error and message in str(raised.value)


def test_conversions_on_several_threads_each_refuse_their_value():
    # Their catches open and close in crossed order. Each refuses its own complex value, and once the last
    # has closed, the filters are the caller's again: ComplexWarning is an error here, as before.
    filters, shown = list(warnings.filters), warnings.showwarning
    outcomes = []

    def convert():
        for _ in range(200):
            try:
                DiscreteRadiusSampler([1, 2] * nm, [c(1 + 5j), c(2)])
                outcomes.append("accepted")
            except Exception as error:
                outcomes.append(str(error))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=convert) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert set(outcomes) == {"weights must be real numbers, not complex ones."}
    assert warnings.filters == filters and warnings.showwarning is shown
    with pytest.raises(np.exceptions.ComplexWarning):
        float(c(1 + 1j))


def test_a_complex_value_is_refused_where_a_complex_warning_was_shown_before():
    # A warning shown once is remembered by the place it came from, and the same warning from there skips
    # the filters until they change: here both come from line 1 of one piece of code.
    code = compile("float(c(1 + 1j)); DiscreteRadiusSampler([1, 2] * nm, [c(1 + 5j), c(2)])", "<session>", "exec")
    with warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter("default")
        with pytest.raises(TypeError, match="^weights must be real numbers, not complex ones.$"):
            exec(code, {"c": c, "nm": nm, "DiscreteRadiusSampler": DiscreteRadiusSampler})
    assert [warning.category for warning in shown] == [np.exceptions.ComplexWarning]
