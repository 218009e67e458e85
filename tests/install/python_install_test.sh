#!/usr/bin/env bash
# cmake --install into a fresh prefix puts the Python module into <prefix>/PYTHON_DIR, from where
# the interpreter imports it (PYTHONPATH set to that folder, as docs/python.md says for a prefix
# other than /usr/local), with the programs' version; and it builds and answers there.
# Usage: python_install_test.sh CMAKE BUILD_DIR PYTHON PYTHON_DIR VERSION
set -uo pipefail
cmake=$1 build=$2 python=$3 python_dir=$4 version=$5
prefix=$(mktemp -d /tmp/tolvanne-python-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
    local description=$1
    shift
    if "$@"; then echo "ok: $description"; else echo "FAILED: $description"; failures=$((failures + 1)); fi
}

"$cmake" --install "$build" --prefix "$prefix/usr" >"$prefix/install.log" 2>&1
check "cmake --install succeeds" test $? -eq 0 || cat "$prefix/install.log"
module=$(ls "$prefix/usr/$python_dir"/tolvanne*.so 2>/dev/null | head -1)
check "installs the module into $python_dir (found '$module')" test -n "$module"

# Imported from an empty folder, so that nothing but the installed module can answer.
mkdir -p "$prefix/work"
output=$(cd "$prefix/work" && env -u DISPLAY PYTHONPATH="$prefix/usr/$python_dir" "$python" -c '
import numpy as np, tolvanne
print(tolvanne.__file__)
print(tolvanne.__version__)
tree = tolvanne.Tree("kd", np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]]), np.array([[0, 1, 2]]))
print(tree.intersect([[0.2, 0.2, 1]], [[0, 0, -1]])["triangle"][0])
' 2>&1)
status=$?
check "python imports the installed module (status $status)" test $status -eq 0 || echo "$output"
check "it is the installed one" test "$(sed -n 1p <<<"$output")" = "$module"
check "its version is the programs' ($version, got '$(sed -n 2p <<<"$output")')" test "$(sed -n 2p <<<"$output")" = "$version"
check "it builds a tree and answers" test "$(sed -n 3p <<<"$output")" = "0"

echo "$failures failed"
[[ $failures -eq 0 ]]
