#!/usr/bin/env bash
# Builds the Windows zip and checks that its folder runs on a machine that has nothing
# else: every DLL that the program and its plugins import is in the folder or is one of
# Windows' own (Wine's system32 holds those), the platform plugin and the TLS plugin sit
# where Qt looks for them, the program carries its icon, and both programs carry the
# manifest that makes their narrow text UTF-8 and lets them use long paths.
#   usage: check_bundle.sh CPackConfig.cmake VERSION OBJDUMP WINEPREFIX WINE-RUN
set -euo pipefail

config=$1 version=$2 objdump=$3 prefix=$4 winerun=$5
for tool in cpack unzip "$objdump"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
system32=$prefix/drive_c/windows/system32
# The first Wine start makes the prefix.
[ -d "$system32" ] || WINEPREFIX=$prefix "$winerun" cmd /c exit
[ -d "$system32" ] || { echo "no Wine prefix at $prefix" >&2; exit 1; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack -G ZIP --config "$config" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
name=kestrova-setup-$version-windows-x86_64
[ -f "$work/$name.zip" ] || { echo "FAIL: cpack made no $name.zip" >&2; ls "$work" >&2; exit 1; }
unzip -q "$work/$name.zip" -d "$work/unpacked"
bundle=$work/unpacked/$name
[ -d "$bundle" ] || { echo "FAIL: the zip does not unpack into $name/" >&2; exit 1; }

[ -f "$bundle/kestrova-setup.exe" ] || fail "no kestrova-setup.exe at the top of the folder"
[ -f "$bundle/platforms/qwindows.dll" ] || fail "no platforms/qwindows.dll"
[ -f "$bundle/sqldrivers/qsqlite.dll" ] || fail "no sqldrivers/qsqlite.dll: no register could be written"
[ -f "$bundle/tls/qschannelbackend.dll" ] ||
  fail "no tls/qschannelbackend.dll: the program would refuse every rfc2217s:// port"
[ -f "$bundle/libxlsxwriter.dll" ] || fail "no libxlsxwriter.dll: no spreadsheet could be written"
for terms in "BSD-2-Clause" "Mozilla Public License" "Zlib"; do
  grep -q "$terms" "$bundle/licenses/libxlsxwriter.txt" 2>/dev/null \
    || fail "licenses/libxlsxwriter.txt lacks the $terms terms of libxlsxwriter.dll"
done

shopt -s nullglob nocaseglob
in_folder() { [ -n "$(find "$bundle" -maxdepth 1 -iname "$1" -print -quit)" ]; }
# API sets (api-ms-win-*, ext-ms-*) are names the Windows loader resolves itself.
of_windows() {
  case "${1,,}" in api-ms-win-* | ext-ms-*) return 0 ;; esac
  [ -n "$(find "$system32" -maxdepth 1 -iname "$1" -print -quit)" ]
}
for binary in "$bundle"/*.exe "$bundle"/*.dll "$bundle"/*/*.dll; do
  while read -r dll; do
    in_folder "$dll" || of_windows "$dll" ||
      fail "${binary#"$bundle"/} needs $dll, which is neither in the folder nor Windows' own"
  done < <("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
done

# The icon is a resource of the program: its .rsrc section holds the whole .ico.
ico=$(dirname "$0")/../../packaging/windows/kestrova-setup.ico
rsrc=$("$objdump" -h "$bundle/kestrova-setup.exe" | awk '$2 == ".rsrc" { print $3 }')
if [ -z "$rsrc" ]; then
  fail "kestrova-setup.exe has no resources, so no icon"
elif [ $((16#$rsrc)) -lt "$(stat -c %s "$ico")" ]; then
  fail "kestrova-setup.exe's resources ($((16#$rsrc)) bytes) are smaller than its icon"
fi

# The manifest is stored as its own text, so its settings can be read from the file.
for program in kestrova-setup kestrova-setup-cli; do
  manifest=$(strings -n 8 "$bundle/$program.exe" | sed -n '/<assembly /,/<\/assembly>/p')
  [ -n "$manifest" ] || { fail "$program.exe has no application manifest"; continue; }
  grep -q '<activeCodePage [^>]*>UTF-8</activeCodePage>' <<<"$manifest" ||
    fail "$program.exe's manifest does not make UTF-8 its code page"
  grep -q '<longPathAware [^>]*>true</longPathAware>' <<<"$manifest" ||
    fail "$program.exe's manifest does not allow long paths"
done
# The loader takes the manifest: the command line starts from the folder and says its
# version.
if ! out=$(WINEPREFIX=$prefix "$winerun" "$bundle/kestrova-setup-cli.exe" --version 2>/dev/null) ||
  ! grep -q "$version" <<<"$out"; then
  fail "kestrova-setup-cli.exe --version did not run from the folder: ${out:-no output}"
fi

[ "$failures" -eq 0 ] || exit 1
echo "bundle $name.zip: $(find "$bundle" -type f | wc -l) files, $(du -sh "$bundle" | cut -f1)"
