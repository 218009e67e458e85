#!/usr/bin/env bash
# cmake --install into a fresh prefix: both programs and the meshes where the installed
# workbench looks for them; --version of both programs, with no display; the installed
# tolvanne-bench rendering from the installed meshes.
# Usage: install_test.sh CMAKE BUILD_DIR VERSION
set -uo pipefail
cmake=$1 build=$2 version=$3
prefix=$(mktemp -d /tmp/tolvanne-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
    local description=$1
    shift
    if "$@"; then echo "ok: $description"; else echo "FAILED: $description"; failures=$((failures + 1)); fi
}

"$cmake" --install "$build" --prefix "$prefix/usr" >"$prefix/install.log" 2>&1
check "cmake --install succeeds" test $? -eq 0 || cat "$prefix/install.log"

for file in bin/tolvanne bin/tolvanne-bench share/tolvanne/bunny.txt share/tolvanne/dragon.txt \
            share/tolvanne/plane.txt share/doc/Tolvanne/LICENSE; do
    check "installs $file" test -f "$prefix/usr/$file"
done
check "the programs are executable" test -x "$prefix/usr/bin/tolvanne" -a -x "$prefix/usr/bin/tolvanne-bench"

# --version: one line, status 0, and no display needed (DISPLAY unset).
for program in "$build/tolvanne" "$prefix/usr/bin/tolvanne" "$build/tolvanne-bench" "$prefix/usr/bin/tolvanne-bench"; do
    name=$(basename "$program")
    output=$(env -u DISPLAY "$program" --version 2>&1)
    status=$?
    check "$program --version prints '$name $version' (got '$output', status $status)" \
        test "$output" = "$name $version" -a $status -eq 0
done

# The installed tolvanne-bench on the installed meshes, from a folder without meshes.
mkdir -p "$prefix/work"
output=$(cd "$prefix/work" && "$prefix/usr/bin/tolvanne-bench" --mesh-dir="$prefix/usr/share/tolvanne" \
         --width=8 --height=8 --trees=kd --csv --dragon 2>&1)
status=$?
check "the installed tolvanne-bench renders from the installed meshes (status $status)" test $status -eq 0 || echo "$output"
check "it writes kd.png" test -f "$prefix/work/kd.png"

[[ $failures -eq 0 ]] && echo "install: all checks passed"
exit $((failures > 0))
