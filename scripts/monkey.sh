#!/bin/sh
# A long monkey run and a memory run (see tests/monkey/monkey_test.cpp).
#
#   scripts/monkey.sh [EVENTS] [SEED]
#
# 1. EVENTS (default 2000) random X events against the workbench built with AddressSanitizer and
#    UndefinedBehaviorSanitizer: fails on a sanitizer report from the workbench's code, a death
#    or a window that stops answering.
# 2. 1,300 events against the release build, printing its resident memory every 100 events and
#    the growth from event 300 to event 1300 (memory should stay flat: less than 10 MB). This run
#    keeps the scene and its tree as they are (TOLVANNE_MONKEY_KEEP_SCENE: no adding or deleting,
#    no other tree kind or depth), so that the scene's own memory stays the same and whatever
#    grows is a leak.
# Both print their seed; pass it again to replay a run. Needs `make test` built first (build/).
set -eu
cd "$(dirname "$0")/.."
events=${1:-2000}
seed=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
monkey=build/tests/tolvanne_monkey_tests
[ -x "$monkey" ] || { echo "monkey.sh: $monkey is missing: run make test first" >&2; exit 2; }

echo "== $events events against the sanitized workbench, seed $seed"
TOLVANNE_MONKEY_EVENTS=$events TOLVANNE_MONKEY_SEED=$seed "$monkey"

echo "== 1300 events against the release workbench, seed $seed: resident memory"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
TOLVANNE_MONKEY_EVENTS=1300 TOLVANNE_MONKEY_SEED=$seed TOLVANNE_MONKEY_KEEP_SCENE=1 TOLVANNE_MONKEY_BINARY="$PWD/build/tolvanne" \
    "$monkey" | tee "$log"
awk '/event 300: resident/ { a = $4 } /event 1300: resident/ { b = $4 }
     END { if (a && b) printf "resident memory from event 300 to event 1300: %d kB -> %d kB, %+.1f MB\n", a, b, (b - a) / 1024 }' "$log"
