#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# cpack packs what was built and builds nothing. On a tree that was configured but never
# built it must say how to build first, not name the first file it cannot find.
#   usage: check_unbuilt.sh SOURCE-FOLDER
set -euo pipefail

source=$1
# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

if ! cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  exit 1
fi
if (cd "$work/build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1; then
  echo "FAIL: cpack made a package of a tree that was never built" >&2
  exit 1
fi
# CMake breaks a message's lines where it likes.
said=$(tr -s '[:space:]' ' ' <"$work/cpack.log")
if ! grep -qF "is not built: build first (cmake --build $work/build)" <<<"$said"; then
  echo "FAIL: cpack on a tree that was not built does not say to build first:" >&2
  cat "$work/cpack.log" >&2
  exit 1
fi
echo "cpack on an unbuilt tree says to build first"
