# Tolvanne: `make run` builds and opens the workbench; `make test` builds and runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	cd data && ../$(BUILD_DIR)/tolvanne

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure

bench: build
	cd data && ../$(BUILD_DIR)/tolvanne_benchmark

clean:
	rm -rf $(BUILD_DIR)
