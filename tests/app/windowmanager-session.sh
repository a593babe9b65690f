#!/bin/sh
# Runs a test on a virtual X server of 1366x768 under a real window manager (openbox),
# which frames each window only once it is mapped, as desktops do, inside a D-Bus
# session of its own. Ends with 77 (skipped) where those programs are missing.
set -u
for tool in Xvfb openbox xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing (Debian: xvfb, openbox, x11-utils)"
    exit 77
  fi
done

scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "Xvfb did not start:"
  cat "$scratch/xvfb.log"
  kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
  exit 1
fi
DISPLAY=:$(cat "$scratch/display")
export DISPLAY
# A configuration folder of its own: nothing of the machine's desktop settings.
XDG_CONFIG_HOME=$scratch/config openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
openbox=$!
# The window manager is there once it names itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "openbox did not start:"
  cat "$scratch/openbox.log"
  kill "$openbox" "$xvfb" 2>/dev/null
  rm -rf "$scratch"
  exit 1
fi
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS
# A D-Bus session of its own, as a desktop has: Qt on X11 looks there for the desktop's
# services, and without one libdbus keeps what it read when the connection fails.
if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$@"
else
  "$@"
fi
status=$?
kill "$openbox" 2>/dev/null
wait "$openbox" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$scratch"
exit $status
