# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the package checks. fail counts a fault and goes on, so that one run names
# every fault; $work is a scratch folder that goes when the check ends; pack makes a
# package with cpack in it, or ends the check with cpack's words.

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# pack GENERATOR CPackConfig.cmake
pack() {
  if ! cpack -G "$1" --config "$2" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
  fi
}
