#!/usr/bin/env bash
# Runs a Windows test under Wine with a private X server, for tests that need top-level
# windows of Wine's own (without a display Wine makes none):
#   with-xvfb.sh WINE-RUN PROGRAM.exe [ARG...]
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX")
xvfb=
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display itself and says which: no race with other servers.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >"$work/log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not say its display" >&2; exit 1; }
display=$(head -n 1 "$work/display")
export DISPLAY=":$display"
status=0
"$@" || status=$?
exit "$status"
