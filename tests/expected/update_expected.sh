#!/usr/bin/env bash
# Regenerates the stored expectations in tests/fixtures/expected (the bench's images and counts
# of every tree on the default, dragon and area-light scenes) from the current code.
# Usage: tests/expected/update_expected.sh [build-dir]   (default: build)
# Review the change (git diff --stat, and look at the images) before committing it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
[[ -f "$build_dir/CMakeCache.txt" ]] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target tolvanne-bench tolvanne_expected_tests
TOLVANNE_UPDATE_EXPECTED=1 "$build_dir/tests/tolvanne_expected_tests"
git status --short tests/fixtures/expected
