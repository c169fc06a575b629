"""Every text the native code formats keeps a decimal point and no digit groups,
whatever locale another extension has set: a global C++ locale with digit
groups, or a C library locale with a decimal comma, as a named global C++
locale or Python's locale.setlocale sets.

The texts are made in child interpreters, after they set such a locale, so
that the locale never reaches the test run's process."""

import json
import os
import subprocess
import textwrap

import pytest

from child import Child

CHILD = """
import contextlib, io, json, locale, os, sys, tempfile
import Korvane._native.statistics
from factories import make_domain, make_estimator, make_percus_yevick_domain, make_rsa_options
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

def python_stdout_lines(call, count):
    # What `call` writes to sys.stdout: its first `count` lines.
    with contextlib.redirect_stdout(io.StringIO()) as text:
        call()
    return "".join(text.getvalue().splitlines(keepends=True)[:count])

def estimator():
    estimator = make_estimator(options=make_rsa_options(random_seed=3, maximum_iterations=2000))
    estimator.estimate(2)
    return estimator

exec(SET_LOCALE)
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
    # Seeded: the rows before the run times are the same in every run; None: as in the classic locale.
    "EstimatorStatistics table": ("python_stdout_lines(estimator().print_statistics, 8)", None),
    "PercusYevickDomain table": ("make_percus_yevick_domain(size=1e-4).bins_table(8)", None),
}

LOCALES = {
    "classic": "",
    "digit groups": "_testing.set_global_locale_with_digit_groups()",
    "decimal comma": "locale.setlocale(locale.LC_ALL, 'de_DE.UTF-8')",
}


@pytest.fixture(scope="module")
def compiled_locales(tmp_path_factory):
    """A folder with the de_DE.UTF-8 locale, compiled for the child, whose machine may have none."""
    folder = tmp_path_factory.mktemp("locales")
    try:
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(folder / "de_DE.UTF-8")],
                       check=True, capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None
    return folder


def texts_in(locale_name, compiled_locales):
    env = dict(os.environ)
    if locale_name == "decimal comma":
        if compiled_locales is None:
            pytest.skip("localedef cannot compile de_DE.UTF-8 here")
        env["LOCPATH"] = str(compiled_locales)
    code = {name: code for name, (code, _) in CASES.items()}
    child = f"CODE = {code!r}\nSET_LOCALE = {LOCALES[locale_name]!r}\n" + textwrap.dedent(CHILD)
    with Child(child, reading="stderr", env=env) as process:
        done = process.finish(60)
    assert done.returncode == 0, done.err
    return json.loads(done.err)


@pytest.fixture(scope="module")
def texts(compiled_locales):
    made = {}

    def of(locale_name):
        if locale_name not in made:
            made[locale_name] = texts_in(locale_name, compiled_locales)
        return made[locale_name]

    return of


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("locale_name", ["digit groups", "decimal comma"])
def test_text_keeps_the_classic_locale(texts, locale_name, name):
    expected = CASES[name][1]
    assert texts(locale_name)[name] == texts("classic")[name]
    if expected is not None:
        assert texts("classic")[name] == expected
