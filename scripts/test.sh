#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test: the main
# tree's tests, then the native units again under AddressSanitizer and
# UndefinedBehaviorSanitizer with checked value words. Fails when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"

[ -f build-asan/build.ninja ] || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVESSA_SANITIZE=ON -DVESSA_CHECKED=ON -DVESSA_BENCHMARKS=OFF >/dev/null
cmake --build build-asan --target unit_tests
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs"
