"""Another build of the Korvane package timed beside this one: the benchmarks'
--baseline DIR, which runs the same script in a child process on the build in
DIR with --korvane-only, where the script prints its own timings as JSON.

Imported by the benchmark scripts; run on its own it does nothing.
"""

import argparse
import json
import os
import subprocess
import sys


def parse_arguments(description):
    """The options of a benchmark that can time a baseline: --baseline DIR, and the child's --korvane-only."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--baseline", metavar="DIR", help="a directory holding another build of the Korvane package")
    parser.add_argument("--korvane-only", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args()


def timings(script, directory):
    """What `script --korvane-only` prints, read as JSON, when run on the build in `directory`."""
    environment = dict(os.environ, PYTHONPATH=os.path.abspath(directory))
    output = subprocess.run([sys.executable, os.path.abspath(script), "--korvane-only"], env=environment,
                            check=True, capture_output=True, text=True).stdout
    return json.loads(output)
