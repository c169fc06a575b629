"""Every text the native code formats keeps a decimal point and no digit groups,
whatever global C++ locale another extension has set.

The texts are made in one child interpreter, after it set such a locale, so
that the locale never reaches the test run's process."""

import json
import textwrap

import pytest

from child import Child

CHILD = """
import json, os, sys, tempfile
import Korvane._native.statistics
from factories import make_domain, make_percus_yevick_domain
from Korvane._native import _testing
from Korvane._native.packing import RSAOptions

def message(call):
    try:
        call()
    except Exception as error:
        return str(error)

def native_stdout_lines(call, count):
    # What `call` writes to the process's std::cout: its first `count` lines.
    with tempfile.TemporaryFile("w+") as file:
        saved = os.dup(1)
        os.dup2(file.fileno(), 1)
        try:
            call()
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        file.seek(0)
        return "".join(file.readlines()[:count])

_testing.set_global_locale_with_digit_groups()
texts = {name: eval(code) for name, code in CODE.items()}
print(json.dumps(texts), file=sys.stderr)
"""

STATISTICS = "_testing.make_statistics(sphere_count=2000, packing_fraction_geometry=8.37758e-06)"

# name: (code run in the child, the text it must give)
CASES = {
    "RSAOptions repr": ("repr(RSAOptions())", "<RSAOptions random_seed=0, maximum_iterations=1000000>"),
    "PackingDomain repr": (
        "repr(make_domain(1234.5, 2.0, 0.25, periodic=False))",
        "<PackingDomain 1234.5 x 2 x 0.25 m, walls>",
    ),
    "PackingDomain volume message": (
        "message(lambda: make_domain(2.5e-100, 1e-100, 1e-110))",
        "box volume must be a finite, positive, normal double; box_length_x * box_length_y * box_length_z is "
        "2.5e-310 m^3.",
    ),
    "PercusYevickDomain repr": (
        "repr(make_percus_yevick_domain(size=1e-4))",
        "<PercusYevickDomain size=0.0001 m, species=3>",
    ),
    "PackingStatistics repr": (f"repr({STATISTICS})", "<PackingStatistics spheres=2000, packing_fraction=8.37758e-06>"),
    "PackingStatistics table on std::cout": (
        f"native_stdout_lines({STATISTICS}.print, 3)",
        "+" + "-" * 32 + "+" + "-" * 17 + "+\n"
        f"| {'sphere count':<30} | {'2000':>15} |\n"
        f"| {'packing fraction geometry':<30} | {'0.000008':>15} |\n",
    ),
}


@pytest.fixture(scope="module")
def texts():
    code = {name: code for name, (code, _) in CASES.items()}
    with Child(f"CODE = {code!r}\n" + textwrap.dedent(CHILD), reading="stderr") as process:
        done = process.finish(60)
    assert done.returncode == 0, done.err
    return json.loads(done.err)


@pytest.mark.parametrize("name", CASES)
def test_text_keeps_the_classic_locale(texts, name):
    assert texts[name] == CASES[name][1]
