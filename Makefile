# The two commands of the README, and the ones around them.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# DESTDIR (empty by default) is honoured by install and uninstall.

.PHONY: all deps deps-test configure build build-app run test bench build-cost clean install uninstall deb check-debian-node

all: build

# `make run` installs what building and running need; `make test` adds the test packages.
deps:
	@bash scripts/install-deps run

deps-test:
	@bash scripts/install-deps test

# Configures again when the build folder exists, so that GoogleTest installed since the
# last run brings the tests in. A folder keeps one set of flags: `make run` and `make test`
# share it, so alternating them rebuilds nothing. WERROR=ON (CI: .ci/run) builds src/ with
# -Werror and stays with the folder until WERROR=OFF is given; without WERROR the folder's
# setting is kept (a new folder: off, so a newer compiler's new warning cannot stop `make run`).
WERROR ?=
configure:
	@echo "make: configuring $(BUILD)"
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(if $(WERROR),-DNOLU_WARNINGS_AS_ERRORS=$(WERROR)) \
	  >$(BUILD)/configure.log 2>&1 \
	  || { cat $(BUILD)/configure.log; exit 1; }

# The program and the developer runner only: what `make run` needs.
build-app: deps configure
	@echo "make: building nolu and nolu-dev (the page first)"
	cmake --build $(BUILD) -j $(JOBS) --target nolu nolu-dev

# Everything a plain build makes: the programs and every test program.
build: deps configure
	@echo "make: building the programs and the tests"
	cmake --build $(BUILD) -j $(JOBS)

run: build-app
	@bash scripts/run-app

test: deps-test configure
	@echo "make: building the programs and the tests"
	cmake --build $(BUILD) -j $(JOBS)
	@echo "make: running the tests (install.hardened_build compiles src/ once more with the package's flags:" \
	  "a few quiet minutes, in $(BUILD)/hardened, removed when it passes)"
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Writes docs/benchmarks.md. `make bench BENCH_QUICK=1`: short inputs and 2 runs per side,
# to check the machinery (not figures to quote).
bench: deps-test configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@BUILD=$(BUILD) BENCH_QUICK=$(BENCH_QUICK) bash bench/run

# Where the last build spent its compile time (per folder, and the 15 slowest units).
build-cost:
	@python3 tools/build-cost $(BUILD)

include mk/install.mk
include mk/asan.mk

clean:
	rm -rf $(BUILD)
