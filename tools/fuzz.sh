#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time. Fails on any finding.
#   bash tools/fuzz.sh            about 30 s a target
#   FUZZ_SECONDS=300 bash tools/fuzz.sh
# Not part of the main build: it compiles the library sources a target needs directly,
# with Qt's moc for the classes that have signals, so the main build keeps its own
# compiler and flags.
set -euo pipefail
shopt -s inherit_errexit # a failed compile inside $(...) stops the script

seconds=${FUZZ_SECONDS:-30}
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-fuzz

# shellcheck source=tools/install-missing.sh
source "$root/tools/install-missing.sh"
# clang++ comes with clang; the fuzzer and sanitizer runtimes with libclang-rt-14-dev;
# Qt Core's headers, its pkg-config file and moc with qt6-base-dev.
command -v clang++ >/dev/null || install_missing clang
install_missing libclang-rt-14-dev qt6-base-dev pkgconf
moc=/usr/lib/qt6/libexec/moc

targets=(setupblock chardelay setupfile identification rxstream)
# What each target links besides its own source: library sources, and headers whose
# classes moc must see.
declare -A sources=(
  [setupblock]="setup/setupblock.cpp"
  [chardelay]="setup/setupblock.cpp"
  [setupfile]="setup/setupblock.cpp setup/setupfile.cpp"
  [identification]="unitlink/identification.cpp setup/setupblock.cpp"
  [rxstream]="unitlink/tcomm.cpp unitlink/seriallink.cpp unitlink/pump.cpp unitlink/rxqueue.cpp
    unitlink/terminating.cpp unitlink/ecommerror.cpp
    unitlink/serialdevice.h unitlink/tcomm.h unitlink/seriallink.h tests/common/fakedevice.h"
)
includes=(-I"$root/setup" -I"$root/unitlink" -I"$root/tests/common")

rm -rf "$out/obj"
mkdir -p "$out/artifacts" "$out/obj"
# Qt's headers need position-independent code; -O1 keeps the sanitizers' reports readable.
flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
read -r -a qt_cflags <<<"$(pkg-config --cflags Qt6Core)"
read -r -a qt_libs <<<"$(pkg-config --libs Qt6Core)"

# One object per source, shared by the targets that need it; a header gives the object
# of its moc output.
object() {
  local source=$root/$1 name
  name=${1//\//_}
  name=${name%.*}
  if [[ $source == *.h ]]; then
    name=moc_$name
    [ -e "$out/obj/$name.cpp" ] || "$moc" "${includes[@]}" "$source" -o "$out/obj/$name.cpp"
    source=$out/obj/$name.cpp
  fi
  local object=$out/obj/$name.o
  [ -e "$object" ] || clang++ "${flags[@]}" "${includes[@]}" "${qt_cflags[@]}" -c "$source" -o "$object"
  echo "$object"
}

for t in "${targets[@]}"; do
  echo "== building fuzz_$t"
  objects=()
  for s in ${sources[$t]}; do
    objects+=("$(object "$s")")
  done
  clang++ "${flags[@]}" "${includes[@]}" "${qt_cflags[@]}" "$root/fuzz/fuzz_$t.cpp" \
    "${objects[@]}" "${qt_libs[@]}" -o "$out/fuzz_$t"
done

# Seeds: the setup files the tests use, so the block and file targets start from
# real blocks; banners of every kind for identification.
seeds=$out/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$root"/tests/data/*.eep "$seeds/"
printf '0\0%s' '15' >"$seeds/delay-15" # the char-delay target skips its first byte
printf '0\0%s' '$FF' >"$seeds/delay-hex"
printf '0\0%s' ' 0x0f' >"$seeds/delay-0x"
# Identification reads a module type and a preset block length before the banner.
printf '\1\7%s\r\n' 'COMLI ver 2.1' >"$seeds/banner-comli"
printf '\2\7%s\r\n' 'MODBUS unit ver 1.0' >"$seeds/banner-modbus"
printf '\3\7%s\r\n' 'HF RS232 COMLI MODBUS ver 2.2' >"$seeds/banner-hf"

status=0
for t in "${targets[@]}"; do
  corpus=$out/corpus-$t
  mkdir -p "$corpus"
  log=$out/fuzz_$t.log
  dict=()
  [ -e "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  echo "== running fuzz_$t for ${seconds} s"
  start=$(date +%s)
  if ! "$out/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$out/artifacts/$t-" "$corpus" "$seeds" >"$log" 2>&1; then
    status=1
    echo "!! fuzz_$t found a problem; see $log and $out/artifacts/"
    tail -n 40 "$log"
  fi
  end=$(date +%s)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  elapsed=$((end - start))
  echo "   fuzz_$t: $elapsed s, ${runs:-?} inputs, $(( ${runs:-0} / (elapsed > 0 ? elapsed : 1) )) a second"
done
exit $status
