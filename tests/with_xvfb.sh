#!/usr/bin/env bash
# Runs a command inside an Xvfb of its own (a free display number), and always stops it.
set -u
for n in $(seq 90 190); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [[ -e /tmp/.X11-unix/X$n ]] && break
    kill -0 $xvfb_pid 2>/dev/null || break
    sleep 0.05
  done
  if [[ -e /tmp/.X11-unix/X$n ]] && kill -0 $xvfb_pid 2>/dev/null; then
    trap 'kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null' EXIT
    DISPLAY=:$n "$@"
    exit $?
  fi
  kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null
done
echo "with_xvfb: no free display for Xvfb" >&2
exit 1
