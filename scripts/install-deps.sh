#!/usr/bin/env bash
# Installs the Debian packages Tolvanne needs; quiet when all are present.
# Usage: scripts/install-deps.sh [run] [test] [fuzz]      (no part: run)
#   run   build and run the workbench: compiler, CMake, freeglut, GLU, Mesa, Xlib, tinyobjloader,
#         assimp (the import library of the other model formats)
#   test  also tolvanne-bench, every test and the benchmarks: libpng, GoogleTest,
#         Google Benchmark, Xvfb, xdotool, the X DAMAGE extension, Embree 3 for
#         tolvanne-bench's reference row (optional there: found by CMake), and chromium
#         (opens the bench's report.html headless); pybind11, Python's headers and NumPy for
#         the Python module (built by default where pybind11 is found), pytest for its tests
#         and matplotlib for its example (docs/python.md)
#   fuzz  also clang and its libFuzzer runtime, for the mesh loader fuzzer
set -euo pipefail

run_packages=(
  g++ cmake make pkg-config
  freeglut3-dev libglu1-mesa-dev libgl1-mesa-dev libgl1-mesa-dri libx11-dev
  libtinyobjloader-dev libassimp-dev
)
test_packages=(
  libpng-dev libgtest-dev libbenchmark-dev libembree-dev nlohmann-json3-dev
  libx11-dev xvfb xdotool libxdamage1
  chromium
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest python3-matplotlib
)
fuzz_packages=(clang libclang-rt-dev)  # libclang-rt-dev: the runtime of the default clang

parts=("$@")
[[ ${#parts[@]} -eq 0 ]] && parts=(run)
packages=("${run_packages[@]}")
for part in "${parts[@]}"; do
  case "$part" in
    run) ;;
    test) packages+=("${test_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    *) echo "install-deps: unknown part '$part' (run, test or fuzz)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "These packages are missing and this user cannot install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
