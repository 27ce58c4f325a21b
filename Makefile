# The two commands of the README, each doing all of its set-up itself:
#   make demo   — a real run of the library (dependencies, configure, build, run; the phantom scan)
#   make test   — the whole test suite through CTest, then again under the sanitizers with the
#                 fuzz targets (scripts/run-sanitized-tests.sh)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS  ?= $(shell nproc)

.PHONY: all deps configure build test test-sanitized demo bench install clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	bash scripts/run-sanitized-tests.sh $(SANITIZE_BUILD) $(JOBS)

test-sanitized: deps
	bash scripts/run-sanitized-tests.sh $(SANITIZE_BUILD) $(JOBS)

# The demo also writes the phantom scan in the PATATO toolkit's HDF5 layout (two wavelengths,
# five spheres of known sO2) and reconstructs it with the Python command and no option, then
# model-based (damped LSQR).
demo: build
	KORVEXFILES1=$(CURDIR)/$(BUILD)/lib $(BUILD)/bin/korvex_demo
	/usr/bin/python3 scripts/phantom_scan.py out/phantom_scan.hdf5
	cd out && KORVEXCTCL_LIBRARY=$(CURDIR)/$(BUILD)/lib/libkorvexctcl.so PYTHONPATH=$(CURDIR)/python \
	  /usr/bin/python3 -m korvexctcl phantom_scan.hdf5 --quiet
	cd out && KORVEXCTCL_LIBRARY=$(CURDIR)/$(BUILD)/lib/libkorvexctcl.so PYTHONPATH=$(CURDIR)/python \
	  /usr/bin/python3 -m korvexctcl phantom_scan.hdf5 --method mbr --out phantom_scan_mbr_results.h5 --quiet

bench: build
	bash scripts/run-benchmarks.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
