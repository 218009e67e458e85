#!/usr/bin/env bash
# Runs a command inside an Xvfb of its own, and always stops it. The server picks a free display
# number itself and writes it to a file once it accepts connections (-displayfd): the command
# starts then, however long the server takes on a busy machine.
set -u
ready=$(mktemp)
trap 'rm -f "$ready"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null; rm -f "$ready"' EXIT
until [[ $(wc -l < "$ready") -ge 1 ]]; do
  if ! kill -0 $xvfb_pid 2>/dev/null; then
    echo "with_xvfb: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=:$(tr -d '\n' < "$ready") "$@"
