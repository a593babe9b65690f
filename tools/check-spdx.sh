#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a tracked source file lacks the licence's SPDX line at its top, naming each
# such file; tools/add-spdx.sh puts the line in. Which files, and in what comment:
# tools/spdx.sh.
#   usage: check-spdx.sh [FOLDER]   (the project's own folder unless given)
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
cd "${1:-$tools/..}"
# shellcheck source=tools/spdx.sh
source "$tools/spdx.sh"

missing=()
count=0
while IFS= read -r -d '' file; do
  count=$((count + 1))
  spdx_has "$file" || missing+=("$file")
done < <(spdx_files)
if [ ${#missing[@]} -gt 0 ]; then
  printf '%s\n' "${missing[@]}" | sed "s/^/no $SPDX_LINE: /" >&2
  echo "${#missing[@]} of $count source files lack the SPDX line (tools/add-spdx.sh adds it)" >&2
  exit 1
fi
echo "spdx: $count source files carry the SPDX line"
