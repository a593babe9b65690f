#!/bin/sh
# Runs a test as a screen reader would meet the program: on a virtual X server, with a
# D-Bus session of its own and the accessibility bus that at-spi2-core starts in it.
# Ends with 77 (skipped) where those programs are missing.
set -u
for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing (Debian: xvfb, dbus)"
    exit 77
  fi
done
if [ ! -e /usr/share/dbus-1/services/org.a11y.Bus.service ]; then
  echo "SKIP: the accessibility bus is missing (Debian: at-spi2-core)"
  exit 77
fi

scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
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
export QT_QPA_PLATFORM=xcb
# Qt speaks AT-SPI only once a screen reader is running, which it learns from the
# desktop's settings; here no desktop tells it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS
dbus-run-session -- "$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$scratch"
exit $status
