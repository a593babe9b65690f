#!/usr/bin/env bash
# Prints, one a line, what bash completion offers for the last word of a command line,
# as bash-completion would run it.
#   usage: complete.sh COMPLETION-SCRIPT "COMMAND LINE"   (a trailing blank starts a word)
set -uo pipefail

loader=/usr/share/bash-completion/bash_completion
[ -f "$loader" ] || { echo "bash-completion is not installed" >&2; exit 1; }
# shellcheck source=/dev/null
source "$loader"
# shellcheck source=/dev/null
source "$1"

line=$2
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
function=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
COMPREPLY=()
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
printf '%s\n' "${COMPREPLY[@]}"
