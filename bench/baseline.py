"""Another build of the Korvane package timed beside this one: the benchmarks'
--baseline DIR, which runs the same script in a child process on the build in
DIR with --korvane-only, where the script prints its own timings as JSON.

Imported by the benchmark scripts; run on its own it does nothing.
"""

import argparse
import glob
import json
import os
import subprocess
import sys


def parse_arguments(description):
    """The options of a benchmark that can time a baseline: --baseline DIR, and the child's --korvane-only."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--baseline", metavar="DIR", help="a directory holding another build of the Korvane package")
    parser.add_argument("--korvane-only", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    # A checkout holds no built modules: the child would import this build instead.
    if arguments.baseline and not glob.glob(os.path.join(arguments.baseline, "Korvane", "_native", "*.so")):
        parser.error(f"--baseline {arguments.baseline}: no built Korvane package there (no Korvane/_native/*.so); "
                     "give a folder that a build was installed into, as by pip install --target DIR")
    return arguments


def timings(script, directory):
    """What `script --korvane-only` prints, read as JSON, when run on the build in `directory`."""
    directory = os.path.abspath(directory)
    environment = dict(os.environ, PYTHONPATH=directory)
    output = subprocess.run([sys.executable, os.path.abspath(script), "--korvane-only"], env=environment,
                            check=True, capture_output=True, text=True).stdout
    child = json.loads(output)
    # The child says where it imported the package from, so that a baseline
    # shadowed by another install is not timed in its place.
    if not os.path.abspath(child["imported from"]).startswith(directory + os.sep):
        sys.exit(f"--baseline {directory}: the child imported Korvane from {child['imported from']} instead.")
    return child["timings"]


def child_report(timings):
    """What a --korvane-only child prints: its timings and where its Korvane came from."""
    import Korvane

    print(json.dumps({"timings": timings, "imported from": os.path.dirname(Korvane.__file__)}))
