"""Python code that runs while a value is looked at for complex parts (a subclass's property, a __float__,
a sequence's own iteration) cannot crash the call, make it convert a complex value that the look did not
see, or make the refusal depend on what that code says. A value is complex by its type alone; what is
converted is what the look saw.

The rows run in a child process, since the faults they guard against crashed the interpreter, with warnings
as errors, so that a ComplexWarning leaving a call fails its row. A crash fails the rows from there on.
"""

import json
import re

import pytest

from child import run_child

CHILD = """
import collections, json, warnings
import numpy as np
from factories import ureg
from Korvane._native.domain import PercusYevickDomain
from Korvane._native.packing import RSAOptions
from Korvane._native.samplers import DiscreteRadiusSampler
nm = ureg.nanometer
c = np.complex128
warnings.simplefilter("error")


def fractions_of(values):
    return lambda: PercusYevickDomain(1000 * nm, [1, 2] * nm, 0.3, values).number_fractions.tolist()


def weights_of(values):
    return lambda: DiscreteRadiusSampler([1, 2] * nm, values).to_bins()[1].tolist()


def nested(value, depth):
    for _ in range(depth):
        holder = np.empty((), dtype=object)
        holder[()] = value
        value = holder
    return value


class EmptiesList(c):
    @property
    def real(self):
        values.clear()
        return 1.0


class DropsList(c):
    @property
    def real(self):
        values[0] = None
        return 1.0


class RealRaises(c):
    @property
    def real(self):
        raise ValueError("no real part")


class RealIsComplex(c):
    @property
    def real(self):
        return c(1 + 1j)


class WritesComplex:
    def __float__(self):
        values[1] = c(2 + 5j)
        return 1.0


class WritesComplexLength:
    def __float__(self):
        values[1] = c(2e-9 + 1j)
        return 1e-9


class IteratesComplex(list):
    def __iter__(self):
        return iter([1.0, c(2 + 5j)])


class Sequence:
    def __len__(self):
        return 2

    def __getitem__(self, k):
        if k >= 2:
            raise IndexError(k)
        return c(k + 1j)


class NeedsDtype:
    def __array__(self, dtype):
        return np.array([1.0, 3.0], dtype)


class CutsInside:
    def __array__(self, dtype=None, copy=None):
        return np.array([1 + 5j, 3]).astype(float)


def outcome(setup, call):
    global values
    values = None
    exec(setup, globals())
    try:
        result = eval(call)()
    except Exception as error:
        return f"{type(error).__name__}: {error}"
    return f"accepted {result}"


for name, (setup, call) in json.loads(ROWS).items():
    print(json.dumps([name, outcome(setup, call)]), flush=True)
"""

FRACTIONS = "TypeError: number_fractions must be real numbers, not complex ones."
WEIGHTS = "TypeError: weights must be real numbers, not complex ones."
TARGET = "TypeError: target_packing_fraction must be a real number, not a complex one."
TWO_DIMENSIONAL = "ValueError: number_fractions must be a one dimensional array."

# (setup, call, what the child prints)
ROWS = {
    "a .real that empties the list": ("values = [1.0, EmptiesList(2)]", "fractions_of(values)", FRACTIONS),
    "a .real that empties the weights": ("values = [1.0, EmptiesList(2)]", "weights_of(values)", WEIGHTS),
    "a .real that drops a held list": (
        "values = np.empty(2, dtype=object); values[0] = [1.0]; values[1] = DropsList(2)",
        "fractions_of(values)",
        "ValueError: setting an array element with a sequence.",
    ),
    "a .real that raises": ("", "lambda: RSAOptions(target_packing_fraction=RealRaises(0.3))", TARGET),
    "a .real that is complex": ("", "fractions_of([RealIsComplex(1), 1.0])", FRACTIONS),
    "a .real that raises, as a weight": ("", "weights_of([RealRaises(1), 1.0])", WEIGHTS),
    # What was looked at is converted, whatever is written into the caller's list meanwhile.
    "a __float__ writing a complex into the list": (
        "values = [WritesComplex(), 1.0]", "fractions_of(values)", "accepted [0.5, 0.5]"),
    "a __float__ writing a complex into the object array": (
        "values = np.array([WritesComplex(), 1.0], dtype=object)", "fractions_of(values)", "accepted [0.5, 0.5]"),
    "a __float__ writing a complex into the radii": (
        "values = np.array([WritesComplexLength(), 2e-9], dtype=object)",
        "lambda: PercusYevickDomain(1e-6 * ureg.meter, ureg.Quantity(values, 'meter'), 0.3, [1, 1]).radii.m.tolist()",
        "accepted [1e-09, 2e-09]",
    ),
    # Weights are looked at and converted one by one, so the complex value written next is seen.
    "a __float__ writing a complex into the weights": ("values = [WritesComplex(), 1.0]", "weights_of(values)",
                                                       WEIGHTS),
    "a list whose __iter__ yields a complex": ("", "fractions_of(IteratesComplex([1.0, 2.0]))", FRACTIONS),
    "a complex 70 0-d object arrays deep": (
        "", "lambda: RSAOptions(target_packing_fraction=nested(c(0.3), 70)).target_packing_fraction", TARGET),
    "a complex 70 0-d object arrays deep in a list": ("", "fractions_of([nested(c(1), 70), 1.0])", FRACTIONS),
    "a complex deque in a list": ("", "fractions_of([collections.deque([c(1), c(2)])])", TWO_DIMENSIONAL),
    "a complex memoryview in a list": ("", "fractions_of([memoryview(np.array([1, 2 + 5j]))])", TWO_DIMENSIONAL),
    "a complex sequence in a list": ("", "fractions_of([Sequence()])", TWO_DIMENSIONAL),
    "an __array__ that needs a dtype": ("", "fractions_of(NeedsDtype())", "accepted [0.25, 0.75]"),
    # NumPy itself would follow it to the end of the stack, setting it as an element.
    "a 0-d object array holding itself in a list": (
        "values = np.empty((), dtype=object); values[()] = values", "fractions_of([values, 1.0])",
        re.compile(r"RecursionError: .* in ndarray\.__float__")),
    # Another library's own conversion is not looked into.
    "an __array__ that cuts a complex inside": (
        "", "fractions_of(CutsInside())", "ComplexWarning: Casting complex values to real discards the imaginary part"),
}


@pytest.fixture(scope="module")
def outcomes():
    rows = json.dumps({name: (setup, call) for name, (setup, call, _) in ROWS.items()})
    finished = run_child(f"ROWS = {rows!r}\n" + CHILD)
    return dict(json.loads(line) for line in finished.out.splitlines()), finished


@pytest.mark.parametrize("row", ROWS)
def test_python_code_during_the_look(outcomes, row):
    printed, finished = outcomes
    expected = ROWS[row][2]
    if isinstance(expected, re.Pattern):
        assert expected.fullmatch(printed.get(row, "")), (printed.get(row), finished.returncode, finished.err)
    else:
        assert printed.get(row) == expected, (finished.returncode, finished.err)
