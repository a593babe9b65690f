#!/usr/bin/env bash
# Sets up a Debian 12 machine for this project and then runs it or tests it.
#   bash tools/bootstrap.sh run    install what is missing, build, start the program
#   bash tools/bootstrap.sh test   install what is missing, build, run every test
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
  # The package check builds and inspects the .deb, its MIME type and AppStream data.
  packages+=(desktop-file-utils dpkg-dev file appstream shared-mime-info)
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
