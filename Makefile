# Tolvanne: `make run` builds and opens the workbench; `make test` builds and runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test bench screenshots clean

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

# Refreshes the README's screenshots: a GUI test run saves the window it checks into docs/.
screenshots: build
	TOLVANNE_SCREENSHOT_DIR=$(CURDIR)/docs $(BUILD_DIR)/tests/tolvanne_gui_tests --gtest_filter='HeatMapWindow.*'

clean:
	rm -rf $(BUILD_DIR)
