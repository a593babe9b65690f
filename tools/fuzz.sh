#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, several side by side.
# Fails on any finding.
#   bash tools/fuzz.sh            30 s a target
#   FUZZ_SECONDS=300 bash tools/fuzz.sh
#   FUZZ_JOBS=1 bash tools/fuzz.sh    one target at a time (else one a core, at most 4)
# Not part of the main build: the targets and every library they use are built with
# clang in a tree of their own (preset fuzz, build-fuzz/tree), so the main build keeps
# its own compiler and flags. Only the targets and their libraries are built there, and
# every target that fuzz/CMakeLists.txt adds is run (test preset fuzz); corpora, logs and
# findings are kept in build-fuzz/runs, so that a second run starts where the first ended.
set -euo pipefail

export FUZZ_SECONDS=${FUZZ_SECONDS:-30}
cd "$(dirname "$0")/.."

# shellcheck source=tools/install-missing.sh
source tools/install-missing.sh
# clang++ comes with clang, the fuzzer and sanitizer runtimes with libclang-rt-14-dev; the
# rest is what the project's own build needs.
command -v clang++ >/dev/null || install_missing clang
install_missing libclang-rt-14-dev cmake ninja-build qt6-base-dev qt6-serialport-dev libgl-dev

cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores < 4 ? cores : 4))}
echo "== building the fuzz targets"
# CI sets KESTROVA_WERROR=ON, as for the other trees.
cmake --preset fuzz -DKESTROVA_WERROR="${KESTROVA_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz -j "$jobs"
echo "== running every fuzz target for ${FUZZ_SECONDS} s, $jobs at a time"
mkdir -p build-fuzz/runs
stamp=build-fuzz/runs/.started
touch "$stamp"
status=0
# Each target runs for its seconds whatever the load, so the limit only catches a hang.
ctest --preset fuzz -j "$jobs" --timeout $((FUZZ_SECONDS + 120)) || status=1
while IFS= read -r log; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "   $(basename "$log" .log): ${runs:-?} inputs"
done < <(find build-fuzz/runs -maxdepth 1 -name '*.log' -newer "$stamp" | sort)
exit $status
