#!/usr/bin/env bash
# Runs a Windows program under Wine, for the Windows build's tests:
#   WINEPREFIX=... bash tools/wine-run.sh PROGRAM.exe [ARG...]
#
# Wine links COM1, COM2, ... to /dev/ttyS0, /dev/ttyS1, ... at every start, and on the
# development machines /dev/ttyS0 is the console. So Wine never sees the real /dev: it
# runs in a mount namespace of its own whose /dev is a small tmpfs with the few devices a
# program needs (pseudo-terminals included) and no ttyS* at all. Nothing else changes,
# so Wine's server and its files are shared as usual.
#
# Environment, besides Wine's own:
#   KESTROVA_WINE_PATH  folders (Unix paths, ':'-separated) searched for DLLs
#   KESTROVA_QTEST_LOG  a QtTest program writes its report to this file (Wine loses the
#                       program's standard output), which is then printed
set -euo pipefail

: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix to use}"
export WINEPREFIX
# No Gecko or Mono installer dialogs, no debug chatter.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"

if [ "${KESTROVA_WINE_PRIVATE_DEV:-}" != "$$" ]; then
  unshare_args=(--mount --propagation private)
  # Without root a user namespace grants the mounts; the files stay the user's own.
  [ "$(id -u)" -eq 0 ] || unshare_args+=(--map-root-user)
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec unshare "${unshare_args[@]}" bash -c \
    'export KESTROVA_WINE_PRIVATE_DEV=$$; exec bash "$0" "$@"' "$0" "$@"
fi

stage=$(mktemp -d "${TMPDIR:-/tmp}/wine-dev.XXXXXX")
mount -t tmpfs -o size=64k,mode=755 wine-dev "$stage"
for node in null zero full random urandom tty ptmx; do
  touch "$stage/$node"
  mount --bind "/dev/$node" "$stage/$node"
done
for dir in pts shm; do
  mkdir "$stage/$dir"
  mount --bind "/dev/$dir" "$stage/$dir"
done
ln -s /proc/self/fd "$stage/fd"
ln -s /proc/self/fd/0 "$stage/stdin"
ln -s /proc/self/fd/1 "$stage/stdout"
ln -s /proc/self/fd/2 "$stage/stderr"
mount --move "$stage" /dev
rmdir "$stage"
if compgen -G '/dev/ttyS*' >/dev/null; then
  echo "wine-run: /dev/ttyS* still visible; not starting Wine" >&2
  exit 1
fi

to_windows() {
  local path
  path=$(realpath -m "$1")
  echo "Z:${path//\//\\}"
}

if [ -n "${KESTROVA_WINE_PATH:-}" ]; then
  winepath=()
  IFS=: read -r -a dirs <<<"$KESTROVA_WINE_PATH"
  for d in "${dirs[@]}"; do winepath+=("$(to_windows "$d")"); done
  WINEPATH=$(IFS=';'; echo "${winepath[*]}")
  export WINEPATH
fi

# The first start builds the prefix; tests started side by side wait for it.
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Wine makes the C: and Z: drives only in a prefix folder it made itself; a test
    # that put its COM link into dosdevices first would leave the prefix without them,
    # and wineboot then never ends.
    mkdir -p "$WINEPREFIX/drive_c" "$WINEPREFIX/dosdevices"
    [ -e "$WINEPREFIX/dosdevices/c:" ] || ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
    [ -e "$WINEPREFIX/dosdevices/z:" ] || ln -s / "$WINEPREFIX/dosdevices/z:"
    wine wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
) 9>"$WINEPREFIX.lock"

# Wine's server outlives the program by a few seconds and serves the next one too. It
# is started here so that what it prints (a dump of its objects when a terminal hangs
# up) goes to its log rather than into a test's report; a server already running stays.
wineserver 2>>"$WINEPREFIX/wineserver.log" </dev/null || true

args=("$@")
if [ -n "${KESTROVA_QTEST_LOG:-}" ]; then
  rm -f "$KESTROVA_QTEST_LOG"
  args+=(-o "$(to_windows "$KESTROVA_QTEST_LOG"),txt")
fi

status=0
wine "${args[@]}" || status=$?
if [ -n "${KESTROVA_QTEST_LOG:-}" ] && [ -f "$KESTROVA_QTEST_LOG" ]; then
  cat "$KESTROVA_QTEST_LOG"
fi
exit "$status"
