#!/usr/bin/env bash
# Makes .venv with CPython 3.14 and installs the build and run-time
# dependencies pinned in pyproject.toml (the package itself is built by make).
set -euo pipefail
cd "$(dirname "$0")/.."

python=$(scripts/find-python.sh)
venv=.venv
if [ -x "$venv/bin/python" ] && ! "$venv/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 14))' 2>/dev/null; then
  rm -rf "$venv"
fi
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"

pip() { "$venv/bin/python" -m pip --disable-pip-version-check -q "$@"; }
# The package is built without isolation so that the build folder stays valid
# between runs; its build requirements therefore live in the environment.
mapfile -t build_requires < <("$venv/bin/python" - <<'PY'
import tomllib
with open("pyproject.toml", "rb") as f:
    project = tomllib.load(f)
for requirement in project["build-system"]["requires"]:
    print(requirement)
for requirement in project["project"]["dependencies"] + project["project"]["optional-dependencies"]["test"]:
    print(requirement)
PY
)
pip install "${build_requires[@]}" "cmake>=3.26,<5" "ninja>=1.11"
