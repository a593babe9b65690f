#!/usr/bin/env bash
# Sets up a Debian 12 machine for this project and then runs it or tests it.
#   bash tools/bootstrap.sh run    install what is missing, build, start the program
#   bash tools/bootstrap.sh test   install what is missing, build, run every test: once as
#                                  shipped and once under AddressSanitizer and
#                                  UndefinedBehaviorSanitizer (preset asan, folder build-asan);
#                                  every benchmark once in its quick mode (preset bench);
#                                  every fuzz target for 30 s (tools/fuzz.sh, with clang);
#                                  the project's code built with warnings as errors, the
#                                  tree clang-format clean, the scripts shellcheck clean
#   bash tools/bootstrap.sh windows
#                                  the same for Windows: builds Qt for MinGW once (kept in
#                                  a cache folder, see tools/qt-mingw.sh), cross-builds the
#                                  program, runs its tests under Wine and packs
#                                  build-windows/kestrova-setup-<version>-windows-x86_64.zip
#                                  and its installer, ...-windows-x86_64-setup.exe
# Safe to run again: packages already present are not fetched, the build is incremental.
set -euo pipefail

mode=${1:-}
case "$mode" in
  run|test|windows) ;;
  *) echo "usage: $0 run|test|windows" >&2; exit 2 ;;
esac

cd "$(dirname "$0")/.."

if [ "$mode" = windows ]; then
  # shellcheck source=tools/install-missing.sh
  source tools/install-missing.sh
  # The host's Qt lends moc, rcc and uic; python3 plays the far end of the serial tests;
  # unzip opens the bundle for its check; nsis makes the installer, whose test draws the
  # windows on Xvfb and takes their pictures with xwd and xwininfo; the TLS test reads a
  # unit through ser2net with a certificate made by openssl. The bundle's licences are
  # Debian's copyright files of what it carries: libsqlite3-0's for SQLite.
  had_ser2net=no
  dpkg-query -W -f='${Status}' ser2net 2>/dev/null | grep -q 'install ok installed' && had_ser2net=yes
  install_missing cmake ninja-build g++ qt6-base-dev python3 unzip nsis xvfb x11-apps \
    x11-utils ser2net openssl libsqlite3-0
  # As below: the service that ser2net's package starts would serve the console.
  if [ "$had_ser2net" = no ] && command -v systemctl >/dev/null; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" systemctl disable --now ser2net.service >/dev/null 2>&1 || true
  fi
  timed() {
    local label=$1 start=$SECONDS
    shift
    "$@"
    echo "time: $label $((SECONDS - start)) s" >&2
  }
  # libxlsxwriter for Windows is made from the source of the host's libxlsxwriter-dev, with
  # Debian's MinGW zlib; the workbooks the Windows build writes are read by openpyxl and
  # pandas.
  install_missing libxlsxwriter-dev libz-mingw-w64-dev python3-openpyxl python3-pandas
  timed "Qt for Windows" bash tools/qt-mingw.sh build >/dev/null
  timed "libxlsxwriter for Windows" bash tools/xlsxwriter-mingw.sh build >/dev/null
  timed "configure" cmake --preset windows -DKESTROVA_WERROR=ON
  timed "build" cmake --build --preset windows
  timed "tests under Wine" ctest --preset windows
  (cd build-windows && timed "zip and installer" cpack -G "ZIP;NSIS")
  exit 0
fi

# qt6-base-dev brings Qt SQL's headers; its drivers are packages of their own: SQLite for
# the register on this PC, PostgreSQL for one that a team shares. libpq's headers let the
# register cut off a statement that a hung server never answers; libxlsxwriter writes the
# spreadsheets.
packages=(cmake ninja-build g++ qt6-base-dev qt6-serialport-dev libgl-dev fonts-liberation2
  libqt6sql6-sqlite libqt6sql6-psql libpq-dev libxlsxwriter-dev)
if [ "$mode" = test ]; then
  # The package check builds and inspects the .deb (lintian too, and its programs'
  # hardening as dpkg-buildflags gives it), its MIME type (through GIO, as file managers
  # see it) and AppStream data, formats its man pages and types into bash, zsh and fish
  # with its completion, python3 driving them; the remote port tests run two real RFC 2217 servers, and make their TLS
  # certificates with openssl; the screen reader test listens on the accessibility bus of
  # a virtual X server; the register's tests start PostgreSQL servers of their own; the
  # fleet's records are opened in LibreOffice Calc, as a spreadsheet user opens them; the
  # placement test frames the window there with openbox, a real window manager, and waits
  # for it with xprop; clang-format and shellcheck keep the tree's form; the fuzz targets
  # are built with clang and its fuzzer and sanitizer runtimes.
  packages+=(desktop-file-utils dpkg-dev file appstream shared-mime-info libglib2.0-bin
    groff-base bash-completion zsh fish python3 lintian ser2net python3-serial openssl xvfb
    xauth dbus at-spi2-core libreoffice-calc-nogui openbox x11-utils clang-format shellcheck
    postgresql clang libclang-rt-14-dev)
fi

# The spreadsheets the fleet writes are read by openpyxl and pandas as well, as a script
# reads them.
if [ "$mode" = test ]; then
  packages+=(python3-openpyxl python3-pandas)
fi

# shellcheck source=tools/install-missing.sh
source tools/install-missing.sh
had_ser2net=no
dpkg-query -W -f='${Status}' ser2net 2>/dev/null | grep -q 'install ok installed' && had_ser2net=yes
had_postgresql=no
dpkg-query -W -f='${Status}' postgresql 2>/dev/null | grep -q 'install ok installed' && had_postgresql=yes
install_missing "${packages[@]}"
# ser2net's package enables a system service whose default configuration serves
# /dev/ttyS0, the console on the development machines, on localhost. The tests start
# ser2net themselves, so a service that this script brought in is stopped again.
if [ "$mode" = test ] && [ "$had_ser2net" = no ] && command -v systemctl >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" systemctl disable --now ser2net.service >/dev/null 2>&1 || true
fi
# Likewise the cluster that PostgreSQL's package starts: nothing here uses it.
if [ "$mode" = test ] && [ "$had_postgresql" = no ] && command -v systemctl >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" systemctl disable --now postgresql.service >/dev/null 2>&1 || true
fi

if [ "$mode" = run ]; then
  cmake --preset default
  cmake --build --preset default
  exec ./build/kestrova-setup
fi

# A failing check or test run does not stop the others, so one report shows every failure.
status=0
echo "== form of the tree"
bash tools/check-format.sh || status=1
bash tools/check-scripts.sh || status=1
for preset in default asan; do
  echo "== tests of preset $preset"
  cmake --preset "$preset" -DKESTROVA_WERROR=ON
  cmake --build --preset "$preset"
  ctest --preset "$preset" || status=1
  # Every benchmark once, quickly, so that one which no longer reaches its end is seen;
  # under the sanitizers their runs would only repeat the tests' findings, slower.
  if [ "$preset" = default ]; then
    echo "== benchmarks of preset default, quick mode"
    ctest --preset bench || status=1
  fi
done
# Every fuzz target briefly, so that one which no longer builds or runs is seen; the
# fuzz tree holds only the targets and their libraries.
echo "== fuzz targets, 30 s each"
KESTROVA_WERROR=ON FUZZ_SECONDS=30 bash tools/fuzz.sh || status=1
exit $status
