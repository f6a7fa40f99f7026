# The two commands of the README, and the ones around them.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build build-app run test bench build-cost clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

# The program and the developer runner only: what `make run` needs.
build-app: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target nolu nolu-dev

# Everything a plain build makes: the programs and every test program.
build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build-app
	@bash scripts/run-app

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@bash bench/run

# Where the last build spent its compile time (per folder, and the 15 slowest units).
build-cost:
	@python3 tools/build-cost $(BUILD)

clean:
	rm -rf $(BUILD)
