# Tolvanne: `make run` builds and opens the workbench; `make test` builds and runs every test.
#   make run     installs what running needs, builds the workbench only and starts it in data/
#   make test    installs what testing needs too, builds everything and runs every test (ctest)
#   make bench   the Google Benchmark programs (see README, Benchmarks)
#   make fuzz    the mesh loader fuzzers (text, OBJ, PLY), with clang (CMake preset "fuzz", in build-fuzz/)
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test test-build bench fuzz screenshots clean

all: test-build

# A fresh build folder for `make run` is configured without the tests, so that it needs neither
# GoogleTest nor Xvfb; `make test` turns them on in the same folder.
run:
	@scripts/install-deps.sh run
	@[ -f $(BUILD_DIR)/CMakeCache.txt ] || cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tolvanne
	cd data && ../$(BUILD_DIR)/tolvanne

test-build:
	@scripts/install-deps.sh test
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: test-build
	cd $(BUILD_DIR) && ctest --output-on-failure

bench: test-build
	cd data && ../$(BUILD_DIR)/tolvanne_benchmark

fuzz:
	@scripts/install-deps.sh run fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@echo "Run them: mkdir -p tests/fuzz/corpus && build-fuzz/mesh_loader_fuzzer tests/fuzz/corpus tests/fixtures/meshes"
	@echo "          mkdir -p tests/fuzz/corpus-obj && build-fuzz/obj_reader_fuzzer tests/fuzz/corpus-obj tests/fixtures/meshes/obj"
	@echo "          mkdir -p tests/fuzz/corpus-ply && build-fuzz/ply_reader_fuzzer tests/fuzz/corpus-ply tests/fixtures/meshes/ply"

# Refreshes the README's screenshots: a GUI test run saves the window it checks into docs/, and
# the browser test the report it opened (docs/report.png).
screenshots: test-build
	TOLVANNE_SCREENSHOT_DIR=$(CURDIR)/docs $(BUILD_DIR)/tests/tolvanne_gui_tests --gtest_filter='HeatMapWindow.*'
	TOLVANNE_SCREENSHOT_DIR=$(CURDIR)/docs $(BUILD_DIR)/tests/tolvanne_report_browser_tests --gtest_filter='ReportInBrowser.ImagesLoadAndBarChartsAreDrawn'

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz
