#!/usr/bin/env bash
# Fails when a tracked C, C++ or header file is not as clang-format writes it with the
# root's .clang-format; names each place. `clang-format -i FILE` mends a file. The tree is
# formatted with Debian 12's clang-format (14): another version may break lines otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files as formatted"
