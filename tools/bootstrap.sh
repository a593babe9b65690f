#!/usr/bin/env bash
# Sets up a Debian 12 machine for this project and then runs it or tests it.
#   bash tools/bootstrap.sh run    install what is missing, build, start the program
#   bash tools/bootstrap.sh test   install what is missing, build, run every test: once as
#                                  shipped and once under AddressSanitizer and
#                                  UndefinedBehaviorSanitizer (preset asan, folder build-asan)
# Safe to run again: packages already present are not fetched, the build is incremental.
set -euo pipefail

mode=${1:-}
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ qt6-base-dev qt6-serialport-dev libgl-dev fonts-liberation2)
if [ "$mode" = test ]; then
  # The package check builds and inspects the .deb.
  packages+=(desktop-file-utils dpkg-dev file)
fi

# shellcheck source=tools/install-missing.sh
source tools/install-missing.sh
install_missing "${packages[@]}"

if [ "$mode" = run ]; then
  cmake --preset default
  cmake --build --preset default
  exec ./build/kestrova-setup
fi

# A failing test run does not stop the other, so one report shows the failures of both.
status=0
for preset in default asan; do
  echo "== tests of preset $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" || status=1
done
exit $status
