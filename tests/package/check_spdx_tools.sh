#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/check-spdx.sh and tools/add-spdx.sh on a small repository of their own: the check
# names each source file without the SPDX line; the adder puts it in each file's comment,
# after a #! or #compdef line, leaves data, documents and files that have it alone, keeps
# a script executable, and changes nothing when run again.
#   usage: check_spdx_tools.sh TOOLS-FOLDER
set -euo pipefail

tools=$(cd "$1" && pwd)
# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"

repo=$work/repo
mkdir -p "$repo/tests/data" "$repo/packaging/completions" "$repo/docs"
cd "$repo"
git init -q .
line='SPDX-License-Identifier: GPL-3.0-or-later'
printf 'int x;\n' >unit.cpp
printf '// %s\n#pragma once\n' "$line" >carries.h
printf '#!/usr/bin/env bash\necho hi\n' >script.sh
chmod 755 script.sh
printf '#!/bin/sh\n:\n' >runner
printf '#compdef tool\n_tool() { :; }\n' >packaging/completions/_tool
printf '.TH TOOL 1\n' >docs/tool.1
printf 'project(x)\n' >CMakeLists.txt
printf 'not code\n' >tests/data/sample.txt
printf '# Notes\n' >notes.md
printf '{}\n' >presets.json
git add -A

if report=$(bash "$tools/check-spdx.sh" "$repo" 2>&1); then
  fail "check-spdx.sh passes a tree whose files lack the line"
fi
for file in unit.cpp script.sh runner packaging/completions/_tool docs/tool.1 CMakeLists.txt; do
  grep -qx "no $line: $file" <<<"$report" || fail "check-spdx.sh does not name $file: $report"
done
for file in carries.h tests/data/sample.txt notes.md presets.json; do
  ! grep -q ": $file\$" <<<"$report" || fail "check-spdx.sh names $file"
done

bash "$tools/add-spdx.sh" "$repo" >/dev/null
expect() {
  local file=$1 wanted=$2
  [ "$(cat "$file")" = "$(printf '%b' "$wanted")" ] ||
    fail "$file after add-spdx.sh: $(cat "$file")"
}
expect unit.cpp "// $line\nint x;"
expect carries.h "// $line\n#pragma once"
expect script.sh "#!/usr/bin/env bash\n# $line\necho hi"
expect runner "#!/bin/sh\n# $line\n:"
expect packaging/completions/_tool "#compdef tool\n# $line\n_tool() { :; }"
expect docs/tool.1 ".\\\\\" $line\n.TH TOOL 1"
expect CMakeLists.txt "# $line\nproject(x)"
expect tests/data/sample.txt "not code"
expect notes.md "# Notes"
expect presets.json "{}"
[ -x script.sh ] || fail "script.sh is no longer executable"

bash "$tools/check-spdx.sh" "$repo" >/dev/null || fail "check-spdx.sh fails after add-spdx.sh"
git add -A
again=$(bash "$tools/add-spdx.sh" "$repo")
[ -z "$(git diff --name-only)" ] || fail "a second add-spdx.sh changed: $(git diff --name-only)"
grep -q 'added to 0 files' <<<"$again" || fail "a second add-spdx.sh says: $again"

[ "$failures" -eq 0 ] || exit 1
echo "check-spdx.sh and add-spdx.sh: each language's comment, after #!, once"
