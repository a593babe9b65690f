#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence's SPDX line at the top of every tracked source file that lacks it, in
# the file's own comment, after a #! line where there is one; a file that has it is left
# as it is, so the script may run again. Which files: tools/spdx.sh.
#   usage: add-spdx.sh [FOLDER]   (the project's own folder unless given)
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
cd "${1:-$tools/..}"
# shellcheck source=tools/spdx.sh
source "$tools/spdx.sh"

added=0
while IFS= read -r -d '' file; do
  if ! spdx_has "$file"; then
    spdx_add "$file"
    echo "added: $file"
    added=$((added + 1))
  fi
done < <(spdx_files)
echo "spdx: the line added to $added files"
