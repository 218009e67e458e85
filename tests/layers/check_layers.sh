#!/usr/bin/env bash
# Checks that the layers under src/ depend one way. The layers, lowest first:
#   core   PtrList, console, mouse-button state, window size
#   scene  math, objects, camera, lights, meshes, the Scene record
#   accel  rays and trees (no OpenGL)
#   render the ray tracer, its window render loop, picking
#   ui     widgets and panels
#   app    GLUT, the workbench's start-up and actions, the preview and the tree animation
# A file includes headers of its own layer and of the layers below it only, naming them by
# folder ("scene/mesh.h"); OpenGL headers appear only in files ending in _gl.cpp, and core and
# accel have none. Prints each violation; exit status 1 when there is one.
# Usage: tests/layers/check_layers.sh [source-root]   (default: this repository)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
[[ -d "$root/src" ]] || { echo "check_layers: no src/ folder in $root" >&2; exit 2; }

cd "$root"
find src -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z | xargs -0 awk '
BEGIN {
    split("core scene accel render ui app", names, " ")
    for (i in names) rank[names[i]] = i
    failed = 0
}
function fail(message) {
    print FILENAME ":" FNR ": " message
    failed = 1
}
FNR == 1 {
    split(FILENAME, parts, "/")
    layer = parts[2]
    glFile = FILENAME ~ /_gl\.cpp$/
    if (!(layer in rank)) fail("folder " layer " is no layer (" names[1] " ... " names[6] ")")
    else if (glFile && (layer == "core" || layer == "accel")) fail("OpenGL code in " layer ", which has none")
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/".*$/, "", target)
    if (index(target, "/") == 0) { fail("includes \"" target "\" without its layer folder"); next }
    split(target, t, "/")
    if (!(t[1] in rank)) { fail("includes \"" target "\", outside the layers"); next }
    if ((layer in rank) && rank[t[1]] > rank[layer])
        fail("includes \"" target "\" from " t[1] ", a layer above " layer)
}
/^[ \t]*#[ \t]*include[ \t]*<GL\// {
    if (!glFile) fail("includes an OpenGL header in a file not ending in _gl.cpp")
}
END { exit failed }
' || exit 1
