"""Child interpreters for the tests of the estimator's native output, with the
package and the test factories imported and a check that statistics add up."""

import textwrap

from child import Child

PRELUDE = """
import sys, threading, time
import Korvane._native.result, Korvane._native.statistics
from factories import Recorder, make_estimator, make_rsa_options
from Korvane._native import _testing

def consistent(statistics):
    s = statistics
    return (s.accepted_insertions + s.rejected_insertions == s.attempted_insertions
            and s.completed_samples <= s.requested_samples
            and (s.completed_samples > 0 or s.attempted_insertions == 0))
"""


def child(code, stdout=None, before_prelude=""):
    """A child running `code` after the prelude, and `before_prelude` before it,
    reporting on its standard error; its standard output is the test run's unless given."""
    return Child(before_prelude + PRELUDE + textwrap.dedent(code), reading="stderr", stdout=stdout, cwd="/")


def finished(process, timeout=60):
    """The child's standard error, once it has exited cleanly; killed when it hangs."""
    with process:
        done = process.finish(timeout)
    assert done.returncode == 0, done.err
    return done.err
