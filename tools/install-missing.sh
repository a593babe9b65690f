# shellcheck shell=bash
# Sourced by the tools' scripts: install_missing PACKAGE... installs, with apt, those of
# the named Debian packages that are not installed yet; nothing is fetched otherwise.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # Several scripts may install at once (a test run beside the Windows build): each
  # waits for the others' lock instead of failing on it.
  local lock=(-o DPkg::Lock::Timeout=900)
  "${sudo_cmd[@]}" apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${lock[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
}
