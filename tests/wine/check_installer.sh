#!/usr/bin/env bash
# Builds the Windows installer and tries it under Wine in a fresh prefix, as a user would
# and as an IT department would:
#   1. for the current user, silently: the files, the "Apps" entry, the *.eep association
#      (an association another program held is remembered), the Start menu shortcut; the
#      installed command line answers --version and both programs carry their version;
#      a setup file opened with the registered command shows in the window; then a silent
#      uninstall leaves the prefix's files and registry as they were before the install,
#      the other program's association included.
#   2. over an earlier install: with the program running, a silent install ends with
#      exit code 32 and changes nothing; then the earlier install (one that shipped a
#      file this one does not) is removed first, and only this one's files stay.
#   3. for all users into a chosen folder, with the PATH entry: `wine start` on a setup
#      file (Windows' double-click) starts the installed program with it; the uninstall
#      takes the PATH entry out again and leaves the rest of PATH alone.
# The windows are drawn on a private X server, where xwd takes their pictures; pictures go
# to OUTPUT-FOLDER.
#   usage: check_installer.sh CPackConfig.cmake VERSION OUTPUT-FOLDER
set -euo pipefail

config=$1 version=$2 output=$3
here=$(cd "$(dirname "$0")" && pwd)
winerun=$here/../../tools/wine-run.sh
for tool in cpack makensis Xvfb xwd xwininfo iconv python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
mkdir -p "$output"
rm -f "$output"/*.xwd "$output"/*.png

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*"; }

work=$(mktemp -d)
xvfb_pid=
keepalive_pid=
cleanup() {
  # The waiting command reads the end of its pipe and ends, and Wine's processes with it,
  # before their X server goes.
  exec 8>&- || true
  if [ -n "$keepalive_pid" ]; then
    for _ in $(seq 100); do
      kill -0 "$keepalive_pid" 2>/dev/null || break
      sleep 0.2
    done
  fi
  sleep 3
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step "building the installer"
if ! cpack -G NSIS --config "$config" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
installer=$work/cpack/kestrova-setup-$version-windows-x86_64-setup.exe
[ -f "$installer" ] || { echo "FAIL: cpack made no $(basename "$installer")" >&2; ls "$work/cpack" >&2; exit 1; }
# The files the installer must put in place: the zip's.
if ! cpack -G ZIP --config "$config" -B "$work/zip" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
(cd "$work/zip" && python3 -m zipfile -e "kestrova-setup-$version-windows-x86_64.zip" unpacked)
bundle_files=$(cd "$work/zip/unpacked/kestrova-setup-$version-windows-x86_64" &&
  find . -type f | sed 's|^\./||' | LC_ALL=C sort)

# A fresh prefix of this test's own. No Wine menu or MIME entries on the host: the
# associations written here stay in the prefix.
export WINEPREFIX=$work/prefix
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export XDG_DATA_HOME=$work/xdg XDG_CONFIG_HOME=$work/xdg-config
unset KESTROVA_WINE_PATH WINEPATH

# A private X server: the first free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
export DISPLAY=":$display"

# The keep-alive pipe's writer (fd 8) stays with this script: a Wine process that held it
# would keep the waiting command, and with it Wine's server, alive after the test.
wine() { bash "$winerun" "$@" 8>&-; }
# wine prints Windows line ends.
wine_out() { wine "$@" 2>/dev/null | tr -d '\r'; }

# reg_value KEY [NAME]: the data of a value (the default value without NAME), or failure.
reg_value() {
  local key=$1 query
  if [ $# -ge 2 ]; then
    query=$(wine_out reg query "$key" /v "$2") || return 1
  else
    query=$(wine_out reg query "$key" /ve) || return 1
  fi
  awk 'NR > 1 && $2 ~ /^REG_/ { sub(/^[ \t]*[^ \t]+([ \t]+[^ \t]+)?[ \t]+REG_[A-Z_]+[ \t]*/, ""); print; found = 1; exit }
       END { exit !found }' <<<"$query"
}
key_exists() { wine reg query "$1" >/dev/null 2>&1; }

expect_value() {
  local expected=$1 actual
  shift
  if ! actual=$(reg_value "$@"); then
    fail "no registry value $*"
  elif [ "$actual" != "$expected" ]; then
    fail "registry value $* is '$actual', not '$expected'"
  fi
}

# Everything the install could touch: the prefix's files and the registry of the machine
# and the user, as text.
snapshot() {
  local name=$1 hive
  (cd "$WINEPREFIX/drive_c" && find . ! -path './windows/*' ! -path './users/*/Temp/*' \
    ! -path './users/*/AppData/Local/Temp/*' | LC_ALL=C sort) >"$work/$name.files"
  : >"$work/$name.reg"
  for hive in HKEY_CURRENT_USER HKEY_LOCAL_MACHINE; do
    wine regedit /E "Z:${work//\//\\}\\$name-$hive.reg" "$hive" >/dev/null 2>&1 ||
      fail "regedit could not export $hive"
    # Values that Wine and Windows change on their own.
    iconv -f UTF-16 -t UTF-8 "$work/$name-$hive.reg" | tr -d '\r' |
      awk '/^\[/ { volatile = ($0 ~ /\\(Explorer\\(FileExts|RecentDocs|UserAssist|Shell Folders)|MuiCache|ComDlg32|Dynamic Data|PerfData|Wine\\(Fonts|WineDbg|Temporary System Parameters)|ShellNoRoam|Time Zones|Enum\\|DeviceClasses|HARDWARE\\|Hardware\\DEVICEMAP|Control\\(Video|Class)|Hardware Profiles|ServiceCurrent)|^\[HKEY_CURRENT_USER\\Console/) }
           # Windows deletes the uninstaller'"'"'s temporary copy at the next start.
           /^"PendingFileRenameOperations"=/ { pending = 1 }
           pending { pending = /\\$/; next }
           !volatile { print }' >>"$work/$name.reg"
  done
}

compare_snapshots() {
  local before=$1 after=$2 what=$3
  if ! diff -u "$work/$before.files" "$work/$after.files" >"$work/files.diff"; then
    fail "$what left files behind or took files away:"
    sed 1,2d "$work/files.diff" | head -40 >&2
  fi
  if ! diff -u "$work/$before.reg" "$work/$after.reg" >"$work/reg.diff"; then
    fail "$what left the registry changed:"
    sed 1,2d "$work/reg.diff" | head -60 >&2
  fi
}

to_windows() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
unix_path() { wine_out winepath -u "$1"; }

# A setup block as the program writes it: lead byte 0x10, the ID "K7Q", RS232 baud code
# 0xC0, radio code 2, flags ID mode, hardware handshake, complement and checksum (0x6C),
# 128, character delay 15, and the filler.
{
  printf '\x10K7Q\xc0\x02\x6c\x80\x0f'
  head -c 119 /dev/zero | tr '\0' '\377'
} >"$work/site-7.eep"
[ "$(stat -c %s "$work/site-7.eep")" -eq 128 ] || { echo "the sample setup file is not 128 bytes" >&2; exit 1; }

# window_id TITLE: the X window, shown on the screen, that Wine made for the top-level
# window of that title.
window_id() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk -v title="\"$1\"" 'index($0, title) { print $1 }'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return
    fi
  done
}
window_count() {
  xwininfo -root -tree 2>/dev/null | grep -cF "\"$1\"" || true
}
title="Kestrova SETUP of HF RS232 modules ver 2.0"

# shoot NAME: waits for the window, lets it paint, and takes its picture; fails when the
# program shows a message box beside it (a file that could not be read, say).
shoot() {
  local name=$1 id=
  for _ in $(seq 120); do
    id=$(window_id "$title")
    [ -n "$id" ] && break
    sleep 0.5
  done
  [ -n "$id" ] || { fail "$name: no window '$title' appeared"; return 1; }
  sleep 3
  xwininfo -root -tree | grep -F '"kestrova-setup"' >&2 && { fail "$name: the program shows a message box"; return 1; }
  xwd -silent -id "$id" >"$output/$name.xwd" || { fail "$name: xwd failed"; return 1; }
}

# How many pixels two pictures of the window differ in. A caret, should one blink, is a
# few; a setup file's values in the controls are hundreds.
differing() { python3 "$here/xwd.py" diff "$output/$1.xwd" "$output/$2.xwd"; }
few_pixels=60

stop_program() {
  wine taskkill /F /IM kestrova-setup.exe >/dev/null 2>&1 || true
  for _ in $(seq 40); do
    [ -z "$(window_id "$title")" ] && return 0
    sleep 0.25
  done
  fail "the program did not end"
}

# uninstall FOLDER ROOT: the silent uninstall, as "Apps" or an IT department runs it. The
# uninstaller copies itself to the temporary folder and returns at once; the copy deletes
# the "Apps" entry last.
uninstall() {
  local folder=$1 key="$2\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrovaSetup"
  local quiet
  quiet=$(reg_value "$key" QuietUninstallString) || { fail "no QuietUninstallString"; return; }
  [ "$quiet" = "\"$folder\\Uninstall.exe\" /S" ] || fail "QuietUninstallString is '$quiet'"
  local unix_uninstaller
  unix_uninstaller=$(unix_path "$folder\\Uninstall.exe")
  wine "$folder\\Uninstall.exe" /S || fail "the uninstaller failed"
  for _ in $(seq 240); do
    [ -e "$unix_uninstaller" ] || break
    sleep 0.25
  done
  for _ in $(seq 20); do
    key_exists "$key" || break
    sleep 0.5
  done
  key_exists "$key" && fail "the uninstaller did not finish"
  # Its temporary copy ends right after.
  sleep 2
}

step "a fresh Wine prefix, where another program opens *.eep files"
wine cmd /c exit >/dev/null 2>&1
# Wine's server, and the services it starts, would end between two commands and start
# again for the next: a command that waits on a pipe keeps them.
mkfifo "$work/keepalive"
wine cmd /c "set /p keep=" <"$work/keepalive" >/dev/null 2>&1 &
keepalive_pid=$!
exec 8>"$work/keepalive"
user_classes='HKCU\Software\Classes'
wine reg add "$user_classes\\.eep" /ve /d OtherTool.eep /f >/dev/null 2>&1
wine reg add "$user_classes\\OtherTool.eep\\shell\\open\\command" /ve /d 'notepad.exe "%1"' /f >/dev/null 2>&1
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\tools;%USERPROFILE%\bin' /f >/dev/null 2>&1
# Carets that blink would make two pictures of one window differ.
wine reg add 'HKCU\Control Panel\Desktop' /v CursorBlinkRate /d -1 /f >/dev/null 2>&1
snapshot before

step "silent install for the current user"
start=$SECONDS
wine "$installer" /S || fail "the silent install ended with status $?"
echo "installed in $((SECONDS - start)) s"
profile=$(wine_out cmd /c echo %USERPROFILE%)
folder="$profile\\AppData\\Local\\Programs\\Kestrova Setup"
unix_folder=$(unix_path "$folder")
program="$folder\\kestrova-setup.exe"
if [ ! -d "$unix_folder" ]; then
  fail "nothing installed in $folder"
else
  installed=$(cd "$unix_folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  expected=$(printf '%s\nUninstall.exe\n' "$bundle_files" | LC_ALL=C sort)
  [ "$installed" = "$expected" ] || {
    fail "the installed files are not the zip's and the uninstaller:"
    diff <(echo "$expected") <(echo "$installed") >&2 || true
  }
fi

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestrovaSetup'
expect_value "Kestrova Setup" "$uninstall_key" DisplayName
expect_value "$version" "$uninstall_key" DisplayVersion
expect_value "\"$folder\\Uninstall.exe\"" "$uninstall_key" UninstallString
expect_value "\"$program\",0" "$uninstall_key" DisplayIcon
expect_value "$folder" "$uninstall_key" InstallLocation
key_exists 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestrovaSetup' &&
  fail "an install for the current user wrote the machine's Apps entry"

expect_value KestrovaSetup.eep "$user_classes\\.eep"
expect_value "Kestrova setup file" "$user_classes\\KestrovaSetup.eep"
expect_value "\"$program\",0" "$user_classes\\KestrovaSetup.eep\\DefaultIcon"
expect_value "\"$program\" \"%1\"" "$user_classes\\KestrovaSetup.eep\\shell\\open\\command"
key_exists 'HKLM\Software\Classes\KestrovaSetup.eep' &&
  fail "an install for the current user wrote to the machine's classes"
expect_value 'C:\tools;%USERPROFILE%\bin' 'HKCU\Environment' Path

shortcut=$(unix_path "$profile\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrova Setup.lnk")
if [ ! -f "$shortcut" ]; then
  fail "no Start menu shortcut $shortcut"
else
  target=$(strings -a "$shortcut"; strings -a -e l "$shortcut")
  grep -qiF "$program" <<<"$target" || fail "the Start menu shortcut does not start $program"
fi

step "the installed programs"
cli_version=$(wine_out "$folder\\kestrova-setup-cli.exe" --version) || fail "kestrova-setup-cli --version failed"
[ "$cli_version" = "kestrova-setup-cli $version" ] || fail "kestrova-setup-cli --version says '$cli_version'"
# Explorer's properties: the version block of each program (UTF-16 text in its resources).
for exe in kestrova-setup kestrova-setup-cli; do
  strings=$(strings -n 2 -e l "$unix_folder/$exe.exe" 2>/dev/null | tr '\n' '|')
  for pair in "ProductName|Kestrova Setup" "ProductVersion|$version" "FileVersion|$version" \
    "OriginalFilename|$exe.exe"; do
    [[ "|$strings" == *"|$pair|"* ]] || fail "$exe.exe's version block lacks ${pair%%|*} '${pair#*|}'"
  done
done

step "a setup file opened with the registered command"
# Wine's shell reads only the machine's classes, where Windows joins the user's to them:
# for this install the registered command runs as Explorer would run it.
command=$(reg_value "$user_classes\\KestrovaSetup.eep\\shell\\open\\command") || command=
sample=$(to_windows "$work/site-7.eep")
if [ "$command" = "\"$program\" \"%1\"" ]; then
  (wine "$program" >/dev/null 2>&1 &)
  shoot started-empty && stop_program
  (wine "$program" "$sample" >/dev/null 2>&1 &)
  shoot opened-by-command && stop_program
  if [ -f "$output/started-empty.xwd" ] && [ -f "$output/opened-by-command.xwd" ]; then
    changed=$(differing started-empty opened-by-command)
    [ "$changed" -gt "$few_pixels" ] ||
      fail "the window with the setup file looks as it does without it ($changed pixels differ)"
  fi
fi

step "an install over an earlier one"
installed_files() { (cd "$unix_folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
expected=$(printf '%s\nUninstall.exe\n' "$bundle_files" | LC_ALL=C sort)
(wine "$program" >/dev/null 2>&1 &)
if shoot running-during-install; then
  status=0
  wine "$installer" /S || status=$?
  [ "$status" -eq 32 ] || fail "a silent install while the program runs ended with status $status, not 32"
  [ "$(installed_files)" = "$expected" ] || fail "a refused install changed the installed files"
  expect_value "$folder" "$uninstall_key" InstallLocation
fi
stop_program
# The earlier version: this installer's script with one file more, which its uninstaller
# knows and this one does not ship.
nsi=$work/cpack/_CPack_Packages/win64/NSIS/project.nsi
earlier=$work/earlier-setup.exe
echo "a file of the earlier version" >"$work/retired.txt"
sed -e "s|^OutFile .*|OutFile \"$earlier\"|" \
  -e "s|^\( *\)WriteUninstaller |\1File \"/oname=retired.txt\" \"$work/retired.txt\"\n\1WriteUninstaller |" \
  -e "s|^\( *\)Delete \"\$INSTDIR\\\\\${UNINSTALLER}\"|\1Delete \"\$INSTDIR\\\\retired.txt\"\n&|" \
  "$nsi" >"$work/earlier.nsi"
if ! makensis -V2 "$work/earlier.nsi" >"$work/makensis.log" 2>&1; then
  cat "$work/makensis.log" >&2
  fail "the earlier version's installer could not be made"
else
  wine "$earlier" /S || fail "the earlier version's silent install ended with status $?"
  [ -f "$unix_folder/retired.txt" ] || fail "the earlier version did not install retired.txt"
  wine "$installer" /S || fail "the silent install over the earlier one ended with status $?"
  [ "$(installed_files)" = "$expected" ] || {
    fail "after an install over the earlier one, the files are not the zip's and the uninstaller:"
    diff <(echo "$expected") <(installed_files) >&2 || true
  }
  expect_value "$folder" "$uninstall_key" InstallLocation
  expect_value KestrovaSetup.eep "$user_classes\\.eep"
fi

step "silent uninstall"
uninstall "$folder" HKCU
snapshot after
compare_snapshots before after "the install for the current user and its uninstall"
expect_value OtherTool.eep "$user_classes\\.eep"

step "silent install for all users into a chosen folder, with the PATH entry"
machine_env='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
machine_path=$(reg_value "$machine_env" Path)
# NSIS takes /D= unquoted, so a folder name with blanks cannot pass through Wine's
# quoting of arguments.
folder='C:\RadioTools\Kestrova'
program="$folder\\kestrova-setup.exe"
wine "$installer" /S /ALLUSERS /ADDTOPATH "/D=$folder" || fail "the silent install ended with status $?"
[ -f "$(unix_path "$program")" ] || fail "nothing installed in $folder"
machine_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestrovaSetup'
expect_value "$folder" "$machine_key" InstallLocation
key_exists "$uninstall_key" && fail "an install for all users wrote the user's Apps entry"
expect_value KestrovaSetup.eep 'HKLM\Software\Classes\.eep'
expect_value "\"$program\" \"%1\"" 'HKLM\Software\Classes\KestrovaSetup.eep\shell\open\command'
expect_value "$machine_path;$folder" "$machine_env" Path
expect_value 'C:\tools;%USERPROFILE%\bin' 'HKCU\Environment' Path
all_users=$(wine_out cmd /c echo %ProgramData%)
[ -f "$(unix_path "$all_users\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrova Setup.lnk")" ] ||
  fail "no Start menu shortcut for all users"

step "wine start on a setup file"
(wine start /wait "$sample" >/dev/null 2>&1 &)
shoot opened-by-double-click && stop_program
if [ -f "$output/opened-by-double-click.xwd" ] && [ -f "$output/opened-by-command.xwd" ]; then
  changed=$(differing opened-by-command opened-by-double-click)
  [ "$changed" -le "$few_pixels" ] ||
    fail "the window opened by double-click does not show the setup file as the command does ($changed pixels differ)"
fi

step "silent uninstall for all users"
uninstall "$folder" HKLM
expect_value "$machine_path" "$machine_env" Path
key_exists 'HKLM\Software\Classes\KestrovaSetup.eep' && fail "the machine's class is left"
key_exists 'HKLM\Software\Classes\.eep' && fail "the machine's .eep key is left"
[ -e "$(unix_path "$folder")" ] && fail "$folder is left"
snapshot after-all
compare_snapshots before after-all "the install for all users and its uninstall"

# The pictures, for people: as PNG.
for picture in "$output"/*.xwd; do
  [ -f "$picture" ] || continue
  python3 "$here/xwd.py" png "$picture" "${picture%.xwd}.png" && rm -f "$picture"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "installer $(basename "$installer"): installs, opens setup files, uninstalls cleanly for one user and for all"
