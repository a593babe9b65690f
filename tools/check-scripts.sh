#!/usr/bin/env bash
# Fails when shellcheck finds anything in a tracked shell script: every file whose first
# line starts it with bash or sh, and the scripts that are only sourced (*.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts=()
while IFS= read -r -d '' file; do
  if [[ $file == *.sh ]] || head -n 1 -- "$file" | grep -qE '^#!.*\b(ba)?sh\b'; then
    scripts+=("$file")
  fi
done < <(git ls-files -z)
shellcheck -- "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"
