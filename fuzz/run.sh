#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time, as ctest does for every target that
# fuzz/CMakeLists.txt adds (label fuzz):
#   run.sh TARGET-PROGRAM NAME WORK-FOLDER
# Its corpus, its log and what it finds stay in WORK-FOLDER. FUZZ_SECONDS (30 unless
# given) bounds the run. Fails on any finding, and then shows the end of the log.
set -euo pipefail

program=$1 name=$2 work=$3
seconds=${FUZZ_SECONDS:-30}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work/artifacts"

# Seeds: the setup files the tests use, so the block and file targets start from real
# blocks; banners of every kind for identification; what RFC 2217 servers sent. Every
# target gets them all, in a folder of its own, as targets run side by side.
seeds=$work/seeds-$name
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$source_dir"/tests/data/*.eep "$seeds/"
printf '0\0%s' '15' >"$seeds/delay-15" # the char-delay target skips its first byte
# shellcheck disable=SC2016 # a Delphi hex number, not a variable
printf '0\0%s' '$FF' >"$seeds/delay-hex"
printf '0\0%s' ' 0x0f' >"$seeds/delay-0x"
# Read as UTF-16 (odd first byte): "15" after U+FEFF, and "1" after U+FFFE, the two
# code units that a byte-order mark is made of.
printf '\1\377\376\061\000\065\000' >"$seeds/delay-feff"
printf '\1\376\377\000\061' >"$seeds/delay-fffe"
# Identification reads a module type and a preset block length before the banner.
printf '\1\7%s\r\n' 'COMLI ver 2.1' >"$seeds/banner-comli"
printf '\2\7%s\r\n' 'MODBUS unit ver 1.0' >"$seeds/banner-modbus"
printf '\3\7%s\r\n' 'HF RS232 COMLI MODBUS ver 2.2' >"$seeds/banner-hf"
# What ser2net and pyserial sent, as the RFC 2217 core's server stream (no plan bytes).
printf '\0\377\373\003\377\375\003\377\373\001\377\376\001\377\375\000\377\373\000\377\375\054\377\372\054\153\000\377\360A\377\377' >"$seeds/rfc2217-ser2net"

corpus=$work/corpus-$name
mkdir -p "$corpus"
log=$work/$name.log
dict=()
[ -e "$source_dir/fuzz/${name#fuzz_}.dict" ] && dict=(-dict="$source_dir/fuzz/${name#fuzz_}.dict")
# Fonts and styles that the window loads once and keeps are no leak.
export LSAN_OPTIONS=suppressions=$source_dir/fuzz/lsan.supp

start=$SECONDS
status=0
"$program" -max_total_time="$seconds" -print_final_stats=1 "${dict[@]}" \
  -artifact_prefix="$work/artifacts/$name-" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
elapsed=$((SECONDS - start))
echo "$name: $elapsed s, ${runs:-?} inputs, $((${runs:-0} / (elapsed > 0 ? elapsed : 1))) a second"
if [ "$status" -ne 0 ]; then
  echo "!! $name found a problem; see $log and $work/artifacts/"
  tail -n 40 "$log"
fi
exit "$status"
