"""Where the benchmarks find the hand-written comparison programs, and how they build them.

The programs' folder is $KORVANE_ANCHORS when set, else shared/anchors beside
the repository. Imported by the benchmark scripts; run on its own it does nothing.
"""

import os
import shutil
import subprocess
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parent.parent
FOLDER = Path(os.environ["KORVANE_ANCHORS"]) if os.environ.get("KORVANE_ANCHORS") else (
    REPOSITORY.parent / "shared" / "anchors")


def build(source_name, folder, program_name):
    """The program compiled from FOLDER / source_name into `folder`, and None; or None and why not."""
    source = FOLDER / source_name
    if not source.is_file():
        return None, f"{source} not found (set KORVANE_ANCHORS to the comparison programs' folder)"
    compiler = shutil.which("g++")
    if compiler is None:
        return None, "g++ not found"
    program = Path(folder) / program_name
    command = [compiler, "-O2", "-ffp-contract=off", "-std=c++20", "-o", str(program), str(source)]
    if subprocess.run(command, capture_output=True).returncode != 0:
        return None, f"{source} did not compile"
    return program, None
