#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time. Fails on any finding.
#   bash tools/fuzz.sh            about 30 s a target
#   FUZZ_SECONDS=300 bash tools/fuzz.sh
# Not part of the main build: the targets and every library they use are built with
# clang in a tree of their own (preset fuzz, build-fuzz/tree), so the main build keeps
# its own compiler and flags.
set -euo pipefail

seconds=${FUZZ_SECONDS:-30}
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-fuzz

# shellcheck source=tools/install-missing.sh
source "$root/tools/install-missing.sh"
# clang++ comes with clang, the fuzzer and sanitizer runtimes with libclang-rt-14-dev; the
# rest is what the project's own build needs.
command -v clang++ >/dev/null || install_missing clang
install_missing libclang-rt-14-dev cmake ninja-build qt6-base-dev qt6-serialport-dev libgl-dev

targets=(setupblock chardelay setupfile identification rxstream exchange rfc2217protocol)
echo "== building the fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p "$out/artifacts"

# Seeds: the setup files the tests use, so the block and file targets start from
# real blocks; banners of every kind for identification.
seeds=$out/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$root"/tests/data/*.eep "$seeds/"
printf '0\0%s' '15' >"$seeds/delay-15" # the char-delay target skips its first byte
# shellcheck disable=SC2016 # a Delphi hex number, not a variable
printf '0\0%s' '$FF' >"$seeds/delay-hex"
printf '0\0%s' ' 0x0f' >"$seeds/delay-0x"
# Identification reads a module type and a preset block length before the banner.
printf '\1\7%s\r\n' 'COMLI ver 2.1' >"$seeds/banner-comli"
printf '\2\7%s\r\n' 'MODBUS unit ver 1.0' >"$seeds/banner-modbus"
printf '\3\7%s\r\n' 'HF RS232 COMLI MODBUS ver 2.2' >"$seeds/banner-hf"
# What ser2net and pyserial sent, as the RFC 2217 core's server stream (no plan bytes).
printf '\0\377\373\003\377\375\003\377\373\001\377\376\001\377\375\000\377\373\000\377\375\054\377\372\054\153\000\377\360A\377\377' >"$seeds/rfc2217-ser2net"

# Fonts and styles that the window loads once and keeps are no leak.
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp
status=0
for t in "${targets[@]}"; do
  corpus=$out/corpus-$t
  mkdir -p "$corpus"
  log=$out/fuzz_$t.log
  dict=()
  [ -e "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  echo "== running fuzz_$t for ${seconds} s"
  start=$(date +%s)
  if ! "$out/tree/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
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
