# make demo  - set up everything and run the package's main job
# make test  - set up everything and run all tests
# make sanitize - run all tests on a build checked by AddressSanitizer and UBSan
VENV   := .venv
PYTHON := $(VENV)/bin/python
STAMP  := $(VENV)/.korvane-deps

.PHONY: all install demo test sanitize bench clean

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

# A second build, in its own folders, that any report of AddressSanitizer or
# UndefinedBehaviorSanitizer fails; it shadows the .venv's package through
# PYTHONPATH, also in the tests' child interpreters. The modules are compiled with
# the sanitizers but not linked against their runtimes (the linker flag comes
# last), so they need the same libraries as always; the interpreter preloads the
# runtimes instead (ASan's first, and libstdc++ so that
# ASan sees its exceptions). CPython keeps memory at exit: no leak checking.
# Unoptimised, since GCC's optimiser folds (int64_t)floor(x) into a conversion
# that float-cast-overflow no longer checks; NDEBUG as in the release build,
# which keeps pybind11's messages those of the release build.
SANITIZE_DIR     := build-sanitize
SANITIZE_FLAGS   := -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer \
                    -DNDEBUG
SANITIZE_PRELOAD  = $(foreach lib,libasan.so libubsan.so libstdc++.so,$(shell $(CXX) -print-file-name=$(lib)))

sanitize: $(STAMP)
	$(PYTHON) -m pip install --disable-pip-version-check -q --no-build-isolation --no-deps --upgrade \
		--target $(SANITIZE_DIR)/site -Cbuild-dir=$(SANITIZE_DIR)/{wheel_tag} -Ccmake.build-type=Debug \
		"-Ccmake.define.CMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" -Ccmake.define.CMAKE_MODULE_LINKER_FLAGS=-fno-sanitize=all \
		-Ccmake.define.KORVANE_TEST_MODULE=ON .
	LD_PRELOAD="$(SANITIZE_PRELOAD)" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		PYTHONPATH=$(CURDIR)/$(SANITIZE_DIR)/site $(VENV)/bin/pytest -q

# The benchmarks compare against SciPy (and freud, when it is installed) and the
# comparison programs beside the repository; comparison_programs.py and baseline.py
# are their helpers.
BENCH_SCRIPTS := $(filter-out bench/comparison_programs.py bench/baseline.py,$(wildcard bench/*.py))
bench: $(STAMP)
	$(PYTHON) -m pip install --disable-pip-version-check -q --no-build-isolation \
		-Ccmake.define.KORVANE_TEST_MODULE=ON ".[bench]"
	for script in $(BENCH_SCRIPTS); do $(PYTHON) $$script || exit 1; done

clean:
	rm -rf build $(SANITIZE_DIR) $(VENV)
