#!/usr/bin/env bash
# Runs a Windows test under Wine with a pseudo-terminal behind a COM name:
#   with-ptybridge.sh SHIM.so COMNAME WINE-RUN PROGRAM.exe [ARG...]
# ptybridge.py holds the pty's master and plays the far end on the test's orders; the
# shim, preloaded into Wine, gives the pty the modem lines Wine's serial code asks for.
set -euo pipefail
shim=$1 com=$2
shift 2
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"

work=$(mktemp -d "${TMPDIR:-/tmp}/ptybridge.XXXXXX")
bridge=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  [ -z "$bridge" ] || kill "$bridge" 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/${com,,}"
  rm -rf "$work"
}
trap cleanup EXIT

# The prefix must be there for the COM link. It is made here, by the Wine wrapper, when
# this test is the first to run: a first wineboot with the shim preloaded and a pty
# behind COM12 never ended.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$1" cmd.exe /c exit 0 >/dev/null
fi
mkdir -p "$WINEPREFIX/dosdevices"
python3 "$(dirname "$0")/ptybridge.py" --dosdevices "$WINEPREFIX/dosdevices" --com "$com" \
  --device-link "$work/unit-tty" --lines "$work/lines" --port-file "$work/port" &
bridge=$!
for _ in $(seq 100); do
  [ -f "$work/port" ] && break
  kill -0 "$bridge" 2>/dev/null || { echo "ptybridge.py did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$work/port" ] || { echo "ptybridge.py did not say its port" >&2; exit 1; }

bridge_port=$(cat "$work/port")
export KESTROVA_PTY_BRIDGE="127.0.0.1:$bridge_port" KESTROVA_PTY_COM="$com"
export MODEMSHIM_DEVICE="$work/unit-tty" MODEMSHIM_FILE="$work/lines"
export LD_PRELOAD="$shim${LD_PRELOAD:+:$LD_PRELOAD}"
status=0
"$@" || status=$?
exit "$status"
