#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# libxlsxwriter built for Windows (MinGW-w64, x86-64) from Debian's own source, for the
# spreadsheets the Windows build writes. Debian ships it for Linux only; the Windows DLL
# is made from the very source version of the host's libxlsxwriter-dev, with Debian's
# MinGW zlib linked into it, so the bundle carries one DLL for it.
#   bash tools/xlsxwriter-mingw.sh build    install what it needs, build the library if
#                                           its cache folder is missing, print the folder
#   bash tools/xlsxwriter-mingw.sh prefix   print the cache folder, fail if it is not built
# The folder is keyed by this script, the source version and the MinGW zlib's version, so
# a changed recipe or a Debian update builds anew and an unchanged one is reused. It holds
# include/, lib/ (the import library), bin/libxlsxwriter.dll and, in share/licenses/, the
# licence texts the bundle ships beside it.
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

# The source version of the host's library: Linux and Windows write the same files.
source_version() {
  dpkg-query -W -f='${source:Version}' libxlsxwriter-dev 2>/dev/null
}
zlib_version() {
  dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null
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
  key=$( { cat "$here/xlsxwriter-mingw.sh"; echo "$1"; echo "$2"; } | sha256sum | cut -c1-16)
  echo "$(cache_root)/xlsxwriter-mingw-$key"
}

if [ "$mode" = prefix ]; then
  version=$(source_version) || { echo "libxlsxwriter-dev is not installed" >&2; exit 1; }
  zlib=$(zlib_version) || { echo "libz-mingw-w64-dev is not installed" >&2; exit 1; }
  prefix=$(prefix_for "$version" "$zlib")
  [ -f "$prefix/.complete" ] ||
    { echo "libxlsxwriter for MinGW is not built: bash tools/xlsxwriter-mingw.sh build" >&2; exit 1; }
  echo "$prefix"
  exit 0
fi

# shellcheck source=tools/install-missing.sh
source "$here/install-missing.sh"
# Only the folder goes to standard output: the rest of the story goes to standard error.
install_missing cmake ninja-build dpkg-dev libxlsxwriter-dev libz-mingw-w64-dev \
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 >&2

version=$(source_version)
zlib=$(zlib_version)
prefix=$(prefix_for "$version" "$zlib")
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$(cache_root)"
# Two runs at once build once: the second waits.
exec 9>"$(cache_root)/xlsxwriter-mingw.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Debian's source packages: the machine's binary sources, once more as deb-src.
if ! apt-cache showsrc libxlsxwriter 2>/dev/null | grep -q "^Version: $version\$"; then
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
echo "Fetching Debian's libxlsxwriter $version source" >&2
apt-get source -qq --only-source "libxlsxwriter=$version" >&2
src=$(find . -maxdepth 1 -type d -name 'libxlsxwriter-*' | head -n1)
[ -n "$src" ] || { echo "libxlsxwriter source not unpacked" >&2; exit 1; }

# As Debian builds it, but with the source's own minizip and MD5 (Debian links the
# system's, which MinGW does not have) and zlib linked in from its static library.
echo "Building libxlsxwriter for MinGW into $prefix" >&2
cmake -S "$src" -B build -G Ninja \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
  -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 \
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
  -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=OFF -DUSE_NO_MD5=OFF \
  -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >&2
cmake --build build >&2
cmake --install build >&2
# The DLL must need nothing but Windows' own libraries and the C runtime.
if x86_64-w64-mingw32-objdump -p "$prefix/bin/libxlsxwriter.dll" | grep -qi 'DLL Name: zlib1.dll'; then
  echo "libxlsxwriter.dll needs zlib1.dll: zlib was not linked in" >&2
  exit 1
fi
# What the bundle ships beside the DLL: where its source is, the library's terms with
# those of the parts it carries (minizip, tmpfileplus, MD5, ...) as Debian lists them, the
# full text of the MPL 2.0 that tmpfileplus is under, and zlib's terms.
mkdir -p "$prefix/share/licenses"
{
  echo "libxlsxwriter.dll is built from Debian's libxlsxwriter source package, version"
  echo "$version (apt-get source libxlsxwriter=$version), with Debian's MinGW zlib $zlib"
  echo "linked into it. Debian's copyright file of that source follows."
  echo
  cat "$src/debian/copyright"
} >"$prefix/share/licenses/libxlsxwriter.txt"
cp /usr/share/common-licenses/MPL-2.0 "$prefix/share/licenses/MPL-2.0.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/share/licenses/zlib.txt"
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
exit 0
}
