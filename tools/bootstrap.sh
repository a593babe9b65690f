#!/usr/bin/env bash
# Sets up a Debian 12 machine for this project and then runs it or tests it.
#   bash tools/bootstrap.sh run    install what is missing, build, start the program
#   bash tools/bootstrap.sh test   install what is missing, build, run every test
#   bash tools/bootstrap.sh windows
#                                  the same for Windows: builds Qt for MinGW once (kept in
#                                  a cache folder, see tools/qt-mingw.sh), cross-builds the
#                                  program, runs its tests under Wine and packs
#                                  build-windows/kestrova-setup-<version>-windows-x86_64.zip
# Safe to run again: packages already present are not fetched, the build is incremental.
set -euo pipefail

mode=${1:-}
case "$mode" in
  run|test|windows) ;;
  *) echo "usage: $0 run|test|windows" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."

if [ "$mode" = windows ]; then
  # shellcheck source=tools/install-missing.sh
  source tools/install-missing.sh
  # The host's Qt lends moc, rcc and uic; python3 plays the far end of the serial tests;
  # unzip opens the bundle for its check.
  install_missing cmake ninja-build g++ qt6-base-dev python3 unzip
  timed() {
    local label=$1 start=$SECONDS
    shift
    "$@"
    echo "time: $label $((SECONDS - start)) s"
  }
  timed "Qt for Windows" bash tools/qt-mingw.sh build >/dev/null
  timed "configure" cmake --preset windows
  timed "build" cmake --build --preset windows
  timed "tests under Wine" ctest --preset windows
  (cd build-windows && timed "zip" cpack -G ZIP)
  exit 0
fi

packages=(cmake ninja-build g++ qt6-base-dev qt6-serialport-dev libgl-dev fonts-liberation2)
if [ "$mode" = test ]; then
  # The package check builds and inspects the .deb.
  packages+=(desktop-file-utils dpkg-dev file)
fi

# shellcheck source=tools/install-missing.sh
source tools/install-missing.sh
install_missing "${packages[@]}"

cmake --preset default
cmake --build --preset default

if [ "$mode" = run ]; then
  exec ./build/kestrova-setup
fi
ctest --preset default
