#!/usr/bin/env bash
# The layer check: it passes on the sources as they are, and fails on each kind of violation
# planted in a small tree of its own and in a copy of the real sources.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
check="$here/check_layers.sh"
work=$(mktemp -d /tmp/tolvanne-layers.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect pass|fail NAME ROOT
    local want=$1 name=$2 root=$3 output status
    output=$("$check" "$root" 2>&1)
    status=$?
    if [[ $want == pass && $status -ne 0 ]] || [[ $want == fail && $status -ne 1 ]]; then
        echo "FAILED: $name: expected the check to $want, exit status $status"
        echo "$output" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

expect pass "the sources as they are" "$repo"

# Each case: a file, its content, and whether the check passes. Every case also has a harmless
# file in each layer, so that only the planted line decides.
cases=(
    "pass|src/ui/a.cpp|#include \"render/renderer.h\""
    "pass|src/scene/a.cpp|#include \"scene/math.h\""
    "pass|src/app/a.cpp|#include \"core/console.h\""
    "pass|src/accel/a.cpp|#include <vector>"
    "pass|src/ui/a_gl.cpp|#include <GL/gl.h>"
    "pass|src/scene/a.cpp|// #include \"app/scene.h\" in a comment"
    "fail|src/core/a.h|#include \"scene/math.h\""
    "fail|src/scene/a.cpp|#include \"app/input.h\""
    "fail|src/accel/a.h|#include \"core/x.h\"\n#include \"ui/layout.h\""
    "fail|src/render/a.cpp|  #  include \"app/scene.h\""
    "fail|src/ui/a.cpp|#include \"app/glut_app.h\""
    "fail|src/scene/a.cpp|#include \"bench/bench_run.h\""
    "fail|src/scene/a.cpp|#include \"math.h\""
    "fail|src/render/a.cpp|#include <GL/gl.h>"
    "fail|src/render/a.h|#include <GL/glu.h>"
    "fail|src/accel/a_gl.cpp|#include \"accel/ray.h\""
    "fail|src/core/a_gl.cpp|#include \"core/console.h\""
    "fail|src/tools/a.cpp|#include \"core/console.h\""
)
n=0
for c in "${cases[@]}"; do
    IFS='|' read -r want file content <<<"$c"
    n=$((n + 1))
    root="$work/case$n"
    for layer in core scene accel render ui app; do
        mkdir -p "$root/src/$layer"
        printf '#include "core/ok.h"\n' >"$root/src/$layer/ok.cpp"
    done
    mkdir -p "$root/$(dirname "$file")"
    printf "$content\n" >"$root/$file"
    expect "$want" "$file: $(printf "$content" | head -1)" "$root"
done

# A violation planted in a copy of the real sources.
cp -r "$repo/src" "$work/real"
mkdir -p "$work/planted" && mv "$work/real" "$work/planted/src"
printf '#include "app/scene.h"\n' >>"$work/planted/src/accel/ray.h"
expect fail "the real sources with accel/ray.h including app/scene.h" "$work/planted"

[[ $failures -eq 0 ]] && echo "all layer check cases passed"
exit $((failures > 0))
