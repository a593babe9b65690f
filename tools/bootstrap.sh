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
  # The package check builds and inspects the .deb.
  packages+=(desktop-file-utils dpkg-dev file)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset default
cmake --build --preset default

if [ "$mode" = run ]; then
  exec ./build/kestrova-setup
fi
ctest --preset default
