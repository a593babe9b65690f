#!/usr/bin/env bash
# Qt's base built for Windows (MinGW-w64, x86-64) from Debian's own qt6-base source, for
# the project's Windows build. Debian ships no Qt for MinGW; Qt SerialPort's source cannot
# be fetched here, so the Windows build uses its own Win32 serial device instead.
#   bash tools/qt-mingw.sh build    install the toolchain, build Qt if its cache folder is
#                                   missing, print the folder
#   bash tools/qt-mingw.sh prefix   print the cache folder, fail if it is not built
# The folder is keyed by this script and the Debian source version, so a changed recipe or
# a Debian update builds anew and an unchanged one is reused.
set -euo pipefail

# Bash reads a script while it runs it. As one block, which bash reads whole before it
# starts, this one cannot be changed under a running build.
{
mode=${1:-build}
case "$mode" in
  build|prefix) ;;
  *) echo "usage: $0 build|prefix" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)

# The host's moc, rcc and uic generate code for the Windows libraries, so the source must
# be the very version of the host's Qt.
qt_version() {
  dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null
}

cache_root() {
  if [ "$(id -u)" -eq 0 ]; then
    echo /var/cache/kestrova-setup
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-setup"
  fi
}

prefix_for() {
  local key
  key=$( { cat "$here/qt-mingw.sh"; echo "$1"; } | sha256sum | cut -c1-16)
  echo "$(cache_root)/qt6-mingw-$key"
}

if [ "$mode" = prefix ]; then
  version=$(qt_version) || { echo "qt6-base-dev is not installed" >&2; exit 1; }
  prefix=$(prefix_for "$version")
  [ -f "$prefix/.complete" ] || { echo "Qt for MinGW is not built: bash tools/qt-mingw.sh build" >&2; exit 1; }
  echo "$prefix"
  exit 0
fi

# shellcheck source=tools/install-missing.sh
source "$here/install-missing.sh"
# Wine runs the Windows tests; dpkg-dev unpacks the source; the host Qt lends its tools;
# tcl makes SQLite's one-file source from Debian's sqlite3 source.
# Only the folder goes to standard output: the rest of the story goes to standard error.
install_missing cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools dpkg-dev tcl \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine64 wine >&2

version=$(qt_version)
prefix=$(prefix_for "$version")
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$(cache_root)"
# Two runs at once (a CI run beside a developer's) build once: the second waits.
exec 9>"$(cache_root)/qt6-mingw.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Debian's source packages: the machine's binary sources, once more as deb-src.
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q "^Version: $version\$"; then
  src_list=/etc/apt/sources.list.d/kestrova-setup-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -n 's/^Types:.*/Types: deb-src/; p' /etc/apt/sources.list.d/debian.sources |
      "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      "${sudo_cmd[@]}" tee "${src_list%.sources}.list" >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
fi

work="$prefix.build"
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"
echo "Fetching Debian's qt6-base $version source" >&2
apt-get source -qq --only-source "qt6-base=$version" >&2
src=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
[ -n "$src" ] || { echo "qt6-base source not unpacked" >&2; exit 1; }

# Qt 6.4 takes the DirectWrite font database as present whenever directwrite3 is, but
# that database is built only with direct2d, which this build leaves out (the source
# lacks what it needs): the platform plugin then fails to link.
integration="$src/src/plugins/platforms/windows/qwindowsintegration.cpp"
if ! grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$integration"; then
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$integration"
  [ "$(grep -c 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$integration")" -eq 2 ] ||
    { echo "the DirectWrite patch did not apply to $integration" >&2; exit 1; }
fi

# Debian's Qt source comes without the SQLite that Qt bundles. The register needs Qt's
# SQLite driver on Windows, so SQLite's single-file source is made from Debian's own
# sqlite3 source and put where Qt looks for its bundled copy.
echo "Fetching Debian's sqlite3 source" >&2
apt-get source -qq --only-source sqlite3 >&2
sqlite_src=$(find . -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)
[ -n "$sqlite_src" ] || { echo "sqlite3 source not unpacked" >&2; exit 1; }
(cd "$sqlite_src" && ./configure --quiet >&2 && make -s sqlite3.c >&2)
mkdir -p "$src/src/3rdparty/sqlite"
cp "$sqlite_src/sqlite3.c" "$sqlite_src/sqlite3.h" "$src/src/3rdparty/sqlite/"

cat >toolchain.cmake <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

# The remote ports need TCP and TLS: TLS through Windows' own Schannel (the tls plugin
# qschannelbackend), so no OpenSSL has to travel with the program. Without OpenGL its
# dynamic loading must go as well: Qt 6.4 does not switch it off by itself, and the
# platform plugin then fails to compile.
features_on=(network ssl schannel gui widgets testlib sql sql_sqlite)
features_off=(opengl dynamicgl vulkan printsupport dbus concurrent xml tabletevent
  direct2d openssl zstd pkg_config sql_odbc sql_psql sql_mysql sql_ibase sql_oci sql_db2)
bundled=(zlib pcre2 harfbuzz freetype png jpeg doubleconversion libb2 textmarkdownreader
  sqlite)
args=()
for f in "${features_on[@]}"; do args+=("-DFEATURE_$f=ON"); done
for f in "${features_off[@]}"; do args+=("-DFEATURE_$f=OFF"); done
for f in "${bundled[@]}"; do args+=("-DFEATURE_system_$f=OFF"); done

echo "Configuring Qt for MinGW into $prefix" >&2
cmake -S "$src" -B build -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  "${args[@]}" >&2
echo "Building Qt for MinGW (about 20-30 minutes on two cores)" >&2
cmake --build build --parallel "$(nproc)" >&2
cmake --install build >&2
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
exit 0
}
