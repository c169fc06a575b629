"""Complex lengths are refused by every entry point that takes a length, whatever their imaginary part.

NumPy would turn them into doubles by dropping the imaginary part with no more than a ComplexWarning; warnings
are errors here, so such a quiet conversion fails the test as well. Each real part is a valid length, so the
refusal comes from the complex value alone. The box and the configuration of the packing module are in
test_packing.py.
"""

import warnings

import numpy as np
import pytest

from factories import ureg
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
    "mean": lambda length: NormalRadiusSampler(length, 1 * nm),
    "standard_deviation": lambda length: NormalRadiusSampler(1 * nm, length, 5 * nm),
    "maximum_clip": lambda length: NormalRadiusSampler(1 * nm, 0.1 * nm, length),
    "maximum_displacement": lambda length: assign(MetropolisOptions(), "maximum_displacement")(length),
    "size": lambda length: PercusYevickDomain(length, [0.1, 0.2] * nm, 0.3, [1, 1]),
    "minimum_gap": lambda length: RSAOptions(minimum_gap=length),
    "wall_clearance": lambda length: assign(RSAOptions(), "wall_clearance")(length),
    "grid_cell_size": lambda length: assign(RSAOptions(), "grid_cell_size")(length),
}

SCALAR_VALUES = {
    "a Python complex": (2 + 1j) * nm,
    "a NumPy complex": np.complex128(2 + 1j) * nm,
    "a zero imaginary part": np.complex128(2) * nm,
    "a one-element complex array": np.array([2 + 0j]) * nm,
    "another unit": (0.002 + 0j) * ureg.micrometer,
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


@pytest.mark.parametrize("value", ARRAY_VALUES)
@pytest.mark.parametrize("entry", ARRAY_ENTRIES)
def test_complex_lengths_are_refused(entry, value):
    with pytest.raises(TypeError, match="^radii must be real lengths, not complex ones.$"):
        ARRAY_ENTRIES[entry](ARRAY_VALUES[value])


def test_the_real_parts_alone_are_accepted():
    for call in SCALAR_ENTRIES.values():
        call(2 * nm)
    for call in ARRAY_ENTRIES.values():
        call(np.array([1.0, 2.0]) * nm)
