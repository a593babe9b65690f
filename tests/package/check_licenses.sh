#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows zip and checks that it carries the licence of everything in it: each
# program and DLL is covered by a file in licenses/ (its "Covers:" line), every such file
# covers something the bundle holds, and the texts that the licences require travel with
# them: the GPL 3 with the program, the LGPL 3 and the GPL 3 with Qt, the GCC Runtime
# Library Exception with GCC's runtime.
#   usage: check_licenses.sh CPackConfig.cmake VERSION
set -euo pipefail

config=$1 version=$2
for tool in cpack unzip; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"
pack ZIP "$config"
name=kestrova-setup-$version-windows-x86_64
unzip -q "$work/$name.zip" -d "$work/unpacked"
bundle=$work/unpacked/$name
licenses=$bundle/licenses
[ -d "$licenses" ] || { echo "FAIL: the bundle has no folder licenses" >&2; exit 1; }

# Which licence covers which of the bundle's files, by the globs on each "Covers:" line.
declare -A covered=()
shopt -s nullglob
for license in "$licenses"/*; do
  file=${license#"$licenses"/}
  covers=$(sed -n 's/^Covers: //p;2q' "$license")
  [ -n "$covers" ] || { fail "$file has no Covers: line"; continue; }
  [ "$(wc -c <"$license")" -gt 1000 ] || fail "$file holds no licence text"
  read -ra globs <<<"$covers"
  matched=0
  for glob in "${globs[@]}"; do
    for path in "$bundle"/$glob; do
      covered[${path#"$bundle"/}]+=" $file"
      matched=1
    done
  done
  [ "$matched" -eq 1 ] || fail "$file covers nothing the bundle holds: $covers"
done
while IFS= read -r path; do
  [ -n "${covered[$path]:-}" ] || fail "$path has no licence in licenses/"
done < <(cd "$bundle" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | sort)

# The texts that must go with a component: in one of the files that cover it.
gpl3='GNU GENERAL PUBLIC LICENSE
                       Version 3, 29 June 2007'
lgpl3='GNU LESSER GENERAL PUBLIC LICENSE
                       Version 3, 29 June 2007'
goes_with() {
  local path=$1 what=$2 text=$3 file
  for file in ${covered[$path]:-}; do
    grep -qziF -- "$text" "$licenses/$file" && return 0
  done
  fail "no licence of $path holds $what"
}
goes_with kestrova-setup.exe "the GPL 3" "$gpl3"
goes_with Qt6Core.dll "the LGPL 3" "$lgpl3"
goes_with Qt6Core.dll "the GPL 3, which the LGPL 3 builds on" "$gpl3"
goes_with libstdc++-6.dll "the GPL 3" "$gpl3"
goes_with libstdc++-6.dll "the GCC Runtime Library Exception" "GCC RUNTIME LIBRARY EXCEPTION"
goes_with sqldrivers/qsqlite.dll "SQLite's public domain notice" "public domain"

[ "$failures" -eq 0 ] || exit 1
echo "bundle $name.zip: $(find "$licenses" -type f | wc -l) licences cover its programs and DLLs"
