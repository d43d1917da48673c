#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test: the main
# tree's tests, then the native units again under AddressSanitizer and
# UndefinedBehaviorSanitizer with checked value words, then a slice of the
# script tests on a runtime that collects at every allocation, then a bounded
# fuzzing run of the parser. Fails when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"

[ -f build-asan/build.ninja ] || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVESSA_SANITIZE=ON -DVESSA_CHECKED=ON -DVESSA_BENCHMARKS=OFF >/dev/null
cmake --build build-asan --target unit_tests
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs"

# The gc_stress slice of the script tests on a runtime that collects before
# every allocation and, with checked value words, reports any reference to a
# freed block; only what those tests run is built.
[ -f build-stress/build.ninja ] || cmake -S . -B build-stress -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVESSA_GC_STRESS=ON -DVESSA_CHECKED=ON -DVESSA_BENCHMARKS=OFF >/dev/null
cmake --build build-stress --target vessa9_run
ctest --test-dir build-stress -L gc_stress --output-on-failure -j"$jobs"

# A bounded fuzzing run of the parser, in its own clang tree.
[ -f build-fuzz/build.ninja ] || cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build-fuzz
mkdir -p build-fuzz/corpus
if ! build-fuzz/parser_fuzz -max_total_time=30 -max_len=4096 -timeout=10 -artifact_prefix=build-fuzz/ \
    build-fuzz/corpus tests/stages/parser >build-fuzz/parser_fuzz.log 2>&1; then
  tail -40 build-fuzz/parser_fuzz.log
  echo "parser fuzzing failed; the input is in build-fuzz/"
  exit 1
fi
