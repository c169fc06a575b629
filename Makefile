# make demo  - set up everything and run the package's main job
# make test  - set up everything and run all tests
VENV   := .venv
PYTHON := $(VENV)/bin/python
STAMP  := $(VENV)/.korvane-deps

.PHONY: all install demo test bench clean

all: install

$(STAMP): pyproject.toml scripts/setup-venv.sh scripts/find-python.sh
	scripts/setup-venv.sh
	touch $@

# Incremental: CMake keeps its build folder under build/ between runs.
install: $(STAMP)
	$(PYTHON) -m pip install --disable-pip-version-check -q --no-build-isolation --no-deps \
		-Ccmake.define.KORVANE_TEST_MODULE=ON .

demo: install
	$(PYTHON) examples/demo.py

test: install
	$(VENV)/bin/pytest -q

# The benchmarks compare against SciPy (and freud, when it is installed).
bench: $(STAMP)
	$(PYTHON) -m pip install --disable-pip-version-check -q --no-build-isolation \
		-Ccmake.define.KORVANE_TEST_MODULE=ON ".[bench]"
	for script in bench/*.py; do $(PYTHON) $$script || exit 1; done

clean:
	rm -rf build $(VENV)
