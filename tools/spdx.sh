# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by check-spdx.sh and add-spdx.sh: which tracked files carry the licence's SPDX
# line, and in what comment. Source files carry it, each in its language's comment: C and
# C++ (//), shell, Python, awk, CMake and the shells' completion scripts (#), man pages
# (.\"). Data (tests/data, icons, setup files), templates (*.in), documents (*.md), JSON,
# XML and configuration files carry none. The line is the first of the file, or the second
# after a line that must stay first: a #! line, zsh's #compdef, an editor's -*- mode -*-.

SPDX_LINE="SPDX-License-Identifier: GPL-3.0-or-later"

# The line FILE must carry; fails for a file that carries none.
spdx_comment() {
  case $1 in
    tests/data/* | *.orig) return 1 ;;
    *.c | *.cpp | *.h) echo "// $SPDX_LINE" ;;
    *.1) echo ".\\\" $SPDX_LINE" ;;
    *.sh | *.py | *.awk | *.cmake | CMakeLists.txt | */CMakeLists.txt | *.fish | packaging/completions/*)
      echo "# $SPDX_LINE" ;;
    *)
      # Scripts without a suffix, known by their #! line.
      head -n 1 -- "$1" 2>/dev/null | grep -qE '^#!.*\b((ba|z)?sh|python3?)\b' || return 1
      echo "# $SPDX_LINE"
      ;;
  esac
}

spdx_first_stays() {
  [[ $1 == '#!'* || $1 == '#compdef'* || $1 == *'-*-'*'-*-'* ]]
}

# Whether FILE carries its line where it belongs.
spdx_has() {
  local file=$1 line first second
  line=$(spdx_comment "$file") || return 0
  first=$(sed -n 1p -- "$file")
  second=$(sed -n 2p -- "$file")
  [ "$first" = "$line" ] || { spdx_first_stays "$first" && [ "$second" = "$line" ]; }
}

# Puts the line into FILE where it is missing; the file keeps its mode.
spdx_add() {
  local file=$1 line first draft
  line=$(spdx_comment "$file") || return 0
  spdx_has "$file" && return 0
  first=$(sed -n 1p -- "$file")
  draft=$(mktemp)
  if spdx_first_stays "$first"; then
    { printf '%s\n%s\n' "$first" "$line"; tail -n +2 -- "$file"; } >"$draft"
  else
    { printf '%s\n' "$line"; cat -- "$file"; } >"$draft"
  fi
  cat -- "$draft" >"$file"
  rm -f -- "$draft"
}

# The tracked files that must carry it, one a line (NUL-separated), from the current folder.
spdx_files() {
  local file
  while IFS= read -r -d '' file; do
    [ -f "$file" ] && spdx_comment "$file" >/dev/null && printf '%s\0' "$file"
  done < <(git ls-files -z)
}
