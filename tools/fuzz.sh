#!/usr/bin/env bash
# Builds the setup library's fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time. Fails on any finding.
#   bash tools/fuzz.sh            about 30 s a target
#   FUZZ_SECONDS=300 bash tools/fuzz.sh
# Not part of the main build: it compiles the setup sources directly, so the main
# build keeps its own compiler and flags.
set -euo pipefail

seconds=${FUZZ_SECONDS:-30}
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-fuzz
targets=(setupblock chardelay setupfile)

# shellcheck source=tools/install-missing.sh
source "$root/tools/install-missing.sh"
# clang++ comes with clang; the fuzzer and sanitizer runtimes with libclang-rt-14-dev.
command -v clang++ >/dev/null || install_missing clang
install_missing libclang-rt-14-dev

mkdir -p "$out/artifacts"
# Qt's headers need position-independent code; -O1 keeps the sanitizers' reports readable.
flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
read -r -a qt <<<"$(pkg-config --cflags --libs Qt6Core)"

for t in "${targets[@]}"; do
  echo "== building fuzz_$t"
  clang++ "${flags[@]}" -I"$root/setup" "$root/fuzz/fuzz_$t.cpp" \
    "$root/setup/setupblock.cpp" "$root/setup/setupfile.cpp" "${qt[@]}" -o "$out/fuzz_$t"
done

# Seeds: the setup files the tests use, so the block and file targets start from
# real blocks.
seeds=$out/seeds
mkdir -p "$seeds"
cp "$root"/tests/data/*.eep "$seeds/"
printf '0\0%s' '15' >"$seeds/delay-15" # the char-delay target skips its first byte
printf '0\0%s' '$FF' >"$seeds/delay-hex"
printf '0\0%s' ' 0x0f' >"$seeds/delay-0x"

status=0
for t in "${targets[@]}"; do
  corpus=$out/corpus-$t
  mkdir -p "$corpus"
  log=$out/fuzz_$t.log
  echo "== running fuzz_$t for ${seconds} s"
  start=$(date +%s)
  if ! "$out/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$t-" "$corpus" "$seeds" >"$log" 2>&1; then
    status=1
    echo "!! fuzz_$t found a problem; see $log and $out/artifacts/"
    tail -n 40 "$log"
  fi
  end=$(date +%s)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "   fuzz_$t: $((end - start)) s, ${runs:-?} inputs"
done
exit $status
