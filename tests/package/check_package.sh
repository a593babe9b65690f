#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package and checks that it holds what a desktop needs: the program,
# a desktop entry that validates and points at both, the icons in every hicolor size,
# the setup files' MIME type that the entry opens, AppStream metadata that validates,
# and dependencies that name the Qt libraries, so that apt can install it on its own;
# beside it the command line, with a man page for each program and the completion of
# bash, zsh and fish, each tried in its shell; the licence and the changelog where Debian
# keeps them, programs built with Debian's hardening, and nothing lintian objects to.
#   usage: check_package.sh CPackConfig.cmake VERSION
set -euo pipefail

config=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags dpkg-parsechangelog \
  desktop-file-validate file readelf appstreamcli update-mime-database gio groff lintian \
  python3 bash zsh fish; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing tool: $tool ('bash tools/bootstrap.sh test' installs what is needed)" >&2
    exit 1
  fi
done

# shellcheck source=tests/package/checks.sh
source "$(dirname "$0")/checks.sh"
pack DEB "$config"

arch=$(dpkg --print-architecture)
deb=$work/kestrova-setup_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  echo "FAIL: cpack made no $(basename "$deb"); it made:" >&2
  ls "$work" >&2
  exit 1
fi

# --- control fields
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestrova-setup ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for dependency in libqt6core6 libqt6gui6 libqt6network6 libqt6widgets6 libqt6serialport6 libc6 \
  fonts-liberation2 libqt6sql6-sqlite; do
  grep -Eq "(^|[ ,|])${dependency}([ ,(|]|$)" <<<"$depends" ||
    fail "Depends does not name $dependency: $depends"
done

# --- files: exactly these, so test and benchmark programs never ship
root=$work/root
dpkg-deb -x "$deb" "$root"
icon_sizes=(16 24 32 48 64 128 256)
mime_type=application/x-kestrova-setup
metainfo_glob='usr/share/metainfo/*.metainfo.xml'
expected=(
  usr/bin/kestrova-setup
  usr/bin/kestrova-setup-cli
  usr/share/applications/kestrova-setup.desktop
  usr/share/bash-completion/completions/kestrova-setup-cli
  usr/share/zsh/vendor-completions/_kestrova-setup-cli
  usr/share/fish/vendor_completions.d/kestrova-setup-cli.fish
  usr/share/doc/kestrova-setup/copyright
  usr/share/doc/kestrova-setup/changelog.gz
  usr/share/man/man1/kestrova-setup.1.gz
  usr/share/man/man1/kestrova-setup-cli.1.gz
  usr/share/icons/hicolor/scalable/apps/kestrova-setup.svg
  usr/share/mime/packages/kestrova-setup.xml
)
for size in "${icon_sizes[@]}"; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/kestrova-setup.png")
done
# The metadata file is named after its component id, which a release may set.
metainfo=$(cd "$root" && { compgen -G "$metainfo_glob" || true; })
if [ "$(wc -w <<<"$metainfo")" -ne 1 ]; then
  fail "expected one AppStream file $metainfo_glob, found: '$metainfo'"
else
  expected+=("$metainfo")
fi
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$actual" != "$wanted" ]; then
  fail "package files differ from the expected list:"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi

# --- the programs
for name in kestrova-setup kestrova-setup-cli; do
  program=$root/usr/bin/$name
  [ -f "$program" ] || continue
  [ -x "$program" ] || fail "usr/bin/$name is not executable"
  description=$(file -b "$program")
  [[ $description == ELF* ]] || fail "usr/bin/$name is not an ELF program: $description"
  [[ $description != *"not stripped"* ]] || fail "usr/bin/$name still has its symbols"
  # A run path into the build tree would load the developer's libraries, or none.
  dynamic=$(readelf -d "$program")
  if grep -Eq '\((RUNPATH|RPATH)\)' <<<"$dynamic"; then
    fail "usr/bin/$name keeps a run path: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
  fi
  # Debian's hardening, as far as the program shows it: relocations read-only and bound
  # at start, a stack protector, and position independence.
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
    fail "usr/bin/$name binds its symbols lazily (no -z now)"
  grep -q GNU_RELRO <<<"$(readelf -lW "$program")" ||
    fail "usr/bin/$name has no read-only relocations"
  grep -q 'Type: *DYN' <<<"$(readelf -hW "$program")" ||
    fail "usr/bin/$name is not position independent"
  grep -q ' __stack_chk_fail' <<<"$(readelf --dyn-syms -W "$program")" ||
    fail "usr/bin/$name has no stack protector"
done

# The rest of the hardening shows only in how the sources were compiled: each with every
# flag that dpkg-buildflags gives for it.
commands=$(dirname "$config")/compile_commands.json
flags=()
for kind in CPPFLAGS CXXFLAGS; do
  for flag in $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$kind"); do
    case $flag in -g* | -O* | -ffile-prefix-map=* | -fdebug-prefix-map=*) ;; *) flags+=("$flag") ;; esac
  done
done
if ! unhardened=$(python3 - "$commands" "$(cd "$here/../.." && pwd)" "${flags[@]}" <<'PYTHON'
import json, shlex, sys
commands, source, flags = sys.argv[1], sys.argv[2] + "/", sys.argv[3:]
for entry in json.load(open(commands)):
    if entry["file"].startswith(source) and "/build" not in entry["file"][len(source):]:
        missing = [f for f in flags if f not in shlex.split(entry["command"])]
        if missing:
            print(entry["file"][len(source):], "lacks", " ".join(missing))
PYTHON
); then
  fail "cannot read $commands to see the compiler's flags"
elif [ -n "$unhardened" ]; then
  fail "sources compiled without Debian's hardening: $(head -n 5 <<<"$unhardened")"
fi

# --- the command line: it runs, needs no display libraries, and its man page and
# completion offer what its help lists
cli=$root/usr/bin/kestrova-setup-cli
if [ -x "$cli" ]; then
  if grep -Eq 'NEEDED.*libQt6(Gui|Widgets)' <(readelf -d "$cli"); then
    fail "usr/bin/kestrova-setup-cli loads Qt's display libraries"
  fi
  cli_version=$("$cli" --version) || fail "kestrova-setup-cli --version failed"
  [ "$cli_version" = "kestrova-setup-cli $version" ] ||
    fail "kestrova-setup-cli --version says '$cli_version'"
  # The command names: the lines of the help's command list that begin with a name (a
  # long one has its summary on the next line).
  mapfile -t commands < <("$cli" --help |
    awk '/^Commands:/ { listing = 1; next } listing && NF == 0 { exit } listing && /^  [a-z]/ { print $1 }')
  [ ${#commands[@]} -gt 0 ] || fail "kestrova-setup-cli --help lists no commands"
  cli_page=$root/usr/share/man/man1/kestrova-setup-cli.1.gz
  # Read once: grep -q leaves a pipe before zcat has written all of a page longer than
  # zcat's buffer, and with pipefail zcat's SIGPIPE would fail the check.
  cli_text=
  [ -f "$cli_page" ] && cli_text=$(zcat "$cli_page")
  for command in "${commands[@]}"; do
    [ -f "$cli_page" ] && ! grep -Eq "^\.BI? $command( |\$)" <<<"$cli_text" &&
      fail "the man page does not describe the command $command"
  done
  # Each shell finds the completion where the package put it, and offers what the help
  # lists and what a port, a kind or an entry may be.
  python3 "$here/completion.py" "$root/usr/share" "$root/usr/bin" ||
    fail "the shells' completion does not offer what it should"
  # The man page names every key of every command's JSON, on the simulated unit; the
  # register is one of the check's own.
  json=$work/json
  mkdir -p "$json"
  if (
    cd "$json" && export XDG_DATA_HOME=$json/data
    "$cli" read simulated -o unit.eep --json >read.json 2>/dev/null
    "$cli" program simulated unit.eep --json >program.json 2>/dev/null
    "$cli" verify simulated unit.eep --json >verify.json 2>/dev/null
    "$cli" show unit.eep --json >show.json
    "$cli" diff unit.eep unit.eep --json >diff.json
    "$cli" ports --json >ports.json
    "$cli" register --json >register.json
  ); then
    outputs=()
    for command in show diff read program verify ports register; do
      outputs+=("$command=$json/$command.json")
    done
    python3 "$here/manpage_json.py" "$cli_page" "${outputs[@]}" ||
      fail "the man page does not name every key of the JSON"
  else
    fail "kestrova-setup-cli's commands on the simulated unit failed"
  fi
fi

# --- the licence and the changes, where Debian keeps them
doc=$root/usr/share/doc/kestrova-setup
if [ -f "$doc/copyright" ]; then
  head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in Debian's machine-readable format"
  grep -qx 'License: GPL-3+' "$doc/copyright" || fail "the copyright file does not name GPL-3+"
  grep -q '/usr/share/common-licenses/GPL-3' "$doc/copyright" ||
    fail "the copyright file does not point at the licence's text"
fi
release_date=
if [ -f "$doc/changelog.gz" ]; then
  gzip -t "$doc/changelog.gz" || fail "changelog.gz is not gzip"
  zcat "$doc/changelog.gz" >"$work/changelog"
  if parsed=$(dpkg-parsechangelog -l "$work/changelog" 2>&1); then
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
      fail "the changelog's newest version is not $version"
    release_date=$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F)
  else
    fail "dpkg-parsechangelog cannot read the changelog: $parsed"
  fi
fi

# --- the man pages: compressed roff with no warnings, dated as the release
for page in "$root"/usr/share/man/man1/*.1.gz; do
  [ -f "$page" ] || continue
  gzip -t "$page" || fail "$(basename "$page") is not gzip"
  # Read once, as above: awk leaves at the heading, and zcat must not be left writing.
  page_text=$(zcat "$page")
  warnings=$(groff -man -ww -z 2>&1 <<<"$page_text") ||
    fail "groff cannot format $(basename "$page")"
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  page_date=$(awk '/^\.TH / { gsub(/"/, ""); print $4; exit }' <<<"$page_text")
  if [ -z "$page_date" ] || [ "$page_date" != "$release_date" ]; then
    fail "$(basename "$page") is dated '$page_date', the release $release_date"
  fi
done

# --- the desktop entry
entry=$root/usr/share/applications/kestrova-setup.desktop
if [ -f "$entry" ]; then
  # Warnings leave desktop-file-validate's status at 0 but are faults all the same.
  if ! report=$(desktop-file-validate "$entry" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate: $report"
  fi
  key() { awk -v key="$1" 'index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$entry"; }
  exec_program=$(key Exec | cut -d ' ' -f 1)
  [ -x "$root/usr/bin/$exec_program" ] ||
    fail "Exec runs '$exec_program', which the package does not put in usr/bin"
  # Qt names the window class after the program, and docks match the two.
  [ "$(key StartupWMClass)" = "$exec_program" ] ||
    fail "StartupWMClass '$(key StartupWMClass)' is not the program's window class '$exec_program'"
  icon=$(key Icon)
  [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] ||
    fail "Icon '$icon' has no hicolor icon in the package"
  [ "$(key Terminal)" = false ] || fail "Terminal is '$(key Terminal)', not false"
  # A double-click on a setup file starts the program with the file.
  [ "$(key Exec)" = "kestrova-setup %f" ] || fail "Exec is '$(key Exec)', not 'kestrova-setup %f'"
  [[ ";$(key MimeType)" == *";$mime_type;"* ]] ||
    fail "MimeType '$(key MimeType)' does not name $mime_type"
fi

# --- the setup files' MIME type: the database built from the package knows *.eep
mime_xml=$root/usr/share/mime/packages/kestrova-setup.xml
if [ -f "$mime_xml" ]; then
  mkdir -p "$work/mime/packages"
  cp "$mime_xml" "$work/mime/packages/"
  # Pointed at the scratch folder, it has nothing to say about the search path.
  if ! report=$(XDG_DATA_HOME=$work update-mime-database "$work/mime" 2>&1) || [ -n "$report" ]; then
    fail "update-mime-database: $report"
  fi
  grep -qx "50:$mime_type:\*\.eep" "$work/mime/globs2" 2>/dev/null ||
    fail "the MIME database does not map *.eep to $mime_type"
  grep -q '<comment>Kestrova setup file</comment>' "$work/mime/$mime_type.xml" 2>/dev/null ||
    fail "$mime_type is not called 'Kestrova setup file'"
  # Content: a block as the program writes it (lead byte 0x10, then 8 setup bytes, then
  # the filler 0xFF) is a setup file even without its name; the lead byte alone, or a
  # block with another lead byte, is not. GIO asks the database as file managers do.
  mkdir -p "$work/sniff"
  block() { printf '%b' "\\x$1"; printf '\x01\x02\x03\x04\x05\x06\x07\x08'; head -c 119 /dev/zero | tr '\0' '\377'; }
  block 10 >"$work/sniff/setup-block"
  block 11 >"$work/sniff/other-lead-byte"
  { printf '\x10'; head -c 127 /dev/zero; } >"$work/sniff/lead-byte-only"
  content_type() {
    XDG_DATA_DIRS=$work:/usr/share XDG_DATA_HOME=$work/nowhere \
      gio info -a standard::content-type "$work/sniff/$1" | sed -n 's/^ *standard::content-type: //p'
  }
  [ "$(stat -c %s "$work/sniff/setup-block")" -eq 128 ] || fail "the sample block is not 128 bytes"
  [ "$(content_type setup-block)" = "$mime_type" ] ||
    fail "a setup block without its name is $(content_type setup-block), not $mime_type"
  for sample in other-lead-byte lead-byte-only; do
    [ "$(content_type $sample)" != "$mime_type" ] || fail "$sample is taken for $mime_type"
  done
fi

# --- AppStream: valid offline, launching the packaged entry, opening the MIME type
if [ -n "$metainfo" ] && [ -f "$root/$metainfo" ]; then
  # Warnings and errors fail the validation; infos do not.
  if ! report=$(appstreamcli validate --no-net "$root/$metainfo" 2>&1); then
    fail "appstreamcli validate: $report"
  fi
  echo "$report"
  grep -q '<launchable type="desktop-id">kestrova-setup.desktop</launchable>' "$root/$metainfo" ||
    fail "AppStream launchable is not the packaged desktop entry"
  grep -q "<mediatype>$mime_type</mediatype>" "$root/$metainfo" ||
    fail "AppStream does not say that the program opens $mime_type"
  for element in id name summary description screenshots content_rating releases; do
    grep -q "<${element}[ >]" "$root/$metainfo" || fail "AppStream metadata lacks <$element>"
  done
  grep -q '<project_license>GPL-3.0-or-later</project_license>' "$root/$metainfo" ||
    fail "AppStream metadata does not give the project's licence"
  for name in kestrova-setup kestrova-setup-cli; do
    grep -q "<binary>$name</binary>" "$root/$metainfo" || fail "AppStream does not list $name"
  done
  grep -q "<release version=\"$version\" date=\"$release_date\">" "$root/$metainfo" ||
    fail "AppStream's releases lack $version of $release_date, as the changelog dates it"
fi

# --- lintian: no error and no warning, but those overridden with a reason
if ! report=$(lintian --fail-on error,warning --display-info --show-overrides "$deb" 2>&1); then
  fail "lintian: $report"
fi
echo "$report"

# --- the icons are real images of their size
for size in "${icon_sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/kestrova-setup.png
  [ -f "$png" ] || continue
  description=$(file -b "$png")
  [[ $description == "PNG image data, $size x $size,"* ]] ||
    fail "${size}x${size} icon is not a ${size}x${size} PNG: $description"
done
svg=$root/usr/share/icons/hicolor/scalable/apps/kestrova-setup.svg
if [ -f "$svg" ]; then
  description=$(file -b "$svg")
  [[ $description == *SVG* ]] || fail "scalable icon is not an SVG: $description"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") holds the programs, desktop entry, icons, MIME type, AppStream data, man pages, completion, licence and changelog"
