#!/usr/bin/env bash
# Runs a Windows test under Wine with a private X server, for tests that need top-level
# windows of Wine's own (without a display Wine makes none):
#   with-xvfb.sh WINE-RUN PROGRAM.exe [ARG...]
# Wine's desktop belongs to the server of the prefix, made by the first program that
# starts it: the prefix must be one that only programs with this display use, and its
# server ends with the test, before the display does.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX")
xvfb=
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
# shellcheck disable=SC2317 # run by the trap below
cleanup() {
  wineserver -k 2>/dev/null || true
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
