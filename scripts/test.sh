#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test: the main
# tree's tests, then the native units and a slice of the script tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer with checked value
# words, then in the same tree a slice of the script tests on a runtime that
# collects at every allocation, then bounded fuzzing runs of the parser,
# the web readers, the envelope reader, the zip archive reader, and the XML
# parse, XPath and stream reader.
# Fails when any fails; prints each step's time last.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each step's wall time, printed as the last lines, also when a step fails.
timings=() current="" started=0
step() {
  current=$1 started=$SECONDS
  shift
  "$@"
  timings+=("$(printf '%-16s %5d s' "$current" $((SECONDS - started)))")
  current=""
}
report() {
  [ -z "$current" ] || timings+=("$(printf '%-16s %5d s (failed)' "$current" $((SECONDS - started)))")
  echo "--- time by step"
  printf '%s\n' "${timings[@]}" "$(printf '%-16s %5d s' total $SECONDS)"
}
trap report EXIT

step setup bash scripts/setup.sh
step build bash scripts/build.sh

# The sanitizer and fuzzing trees build at the lowest priority while the
# main tree's tests run: those tests wait on servers, browsers and timeouts
# for about a third of their time, and the builds take up what they leave,
# while a test that wants a core still gets it. Their output goes to
# build-side.log, shown when a build fails.
side_builds() {
  [ -f build-asan/build.ninja ] || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVESSA_SANITIZE=ON -DVESSA_CHECKED=ON -DVESSA_BENCHMARKS=OFF
  cmake --build build-asan --target unit_tests -j"$jobs"
  [ -f build-fuzz/build.ninja ] || cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16
  cmake --build build-fuzz -j"$jobs"
  echo "the sanitizer and fuzzing trees took $SECONDS s to build"
}
setsid -w nice -n 19 bash -c "$(declare -f side_builds); set -euo pipefail; jobs=$jobs; side_builds" \
  >build-side.log 2>&1 &
side_pid=$!
trap 'kill -- -"$side_pid" 2>/dev/null || true; report' EXIT
side_built() {
  wait "$side_pid" && return
  tail -60 build-side.log
  echo "the sanitizer or fuzzing tree did not build; the whole log is build-side.log"
  return 1
}

step "main tests" ctest --test-dir build --output-on-failure -j"$jobs"

# The sanitizer tree's steps run two cases more than there are cores: its
# native units wait out timeouts of seconds and nothing else runs beside
# them to take up the cores meanwhile.
sanitizer_jobs=$((jobs + 2))
sanitizer_tests() {
  side_built
  tail -1 build-side.log
  # Cases labelled long (load behind a web server) run in the main tree only.
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" ASAN_OPTIONS=detect_leaks=1 \
    ctest --test-dir build-asan -LE 'gc_stress|long' --output-on-failure -j"$sanitizer_jobs"
}
step "sanitizer tree" sanitizer_tests

# The gc_stress slice of the script tests, which the checked sanitizer tree
# registers again on a runtime that collects before every allocation
# (VESSA9_GC_STRESS=1) and reports any reference to a freed block.
step "stress slice" ctest --test-dir build-asan -L gc_stress --output-on-failure -j"$sanitizer_jobs"

# One bounded run of a fuzz target: target, seconds, its corpus, its seeds,
# then any options of its own. Targets run side by side, at most four at
# once (each holds a core and up to its memory limit); fuzz_results waits
# for them and shows the end of each failed target's log.
fuzz_slots=$((jobs < 4 ? jobs : 4)) fuzz_names=()
fuzz_target() {
  while [ "$(jobs -rp | wc -l)" -ge "$fuzz_slots" ]; do wait -n || true; done
  mkdir -p "$3"
  rm -f build-fuzz/"$1".failed
  (build-fuzz/"$1" -max_total_time="$2" -max_len=4096 -timeout=10 -artifact_prefix=build-fuzz/"$1"- \
     "${@:5}" "$3" "$4" >build-fuzz/"$1".log 2>&1 || touch build-fuzz/"$1".failed) &
  fuzz_names+=("$1")
}
fuzz_results() {
  wait
  local name failed=0
  for name in "${fuzz_names[@]}"; do
    [ -e build-fuzz/"$name".failed ] || continue
    tail -40 build-fuzz/"$name".log
    echo "$name failed; the input is in build-fuzz/"
    failed=1
  done
  return "$failed"
}

# Bounded fuzzing runs of the parser, the web readers, the envelope and
# the zip archive readers, and the XML parse, XPath and stream reader, in
# their own clang tree: each for 20 s (the parser 30) where four run at
# once, half that on a machine of fewer cores, so that the step keeps its
# length there.
fuzzing() {
  local s=$((fuzz_slots < 4 ? 10 : 20))
  fuzz_target parser_fuzz $((s * 3 / 2)) build-fuzz/corpus tests/stages/parser
  fuzz_target fastcgi_records_fuzz $s build-fuzz/corpus-fastcgi tests/fuzz/seeds/fastcgi_records
  fuzz_target multipart_reader_fuzz $s build-fuzz/corpus-multipart tests/fuzz/seeds/multipart_reader
  fuzz_target curl_transfer_fuzz $s build-fuzz/corpus-curl tests/fuzz/seeds/curl_transfer
  fuzz_target cipher_open_fuzz $s build-fuzz/corpus-cipher-open tests/fuzz/seeds/cipher_open
  fuzz_target zip_archive_fuzz $s build-fuzz/corpus-zip tests/fuzz/seeds/zip
  fuzz_target xml_parse_fuzz $s build-fuzz/corpus-xml tests/fuzz/seeds/xml -rss_limit_mb=2048
  fuzz_target xml_xpath_fuzz $s build-fuzz/corpus-xpath tests/fuzz/seeds/xpath -rss_limit_mb=2048
  fuzz_target xml_stream_fuzz $s build-fuzz/corpus-xml-stream tests/fuzz/seeds/xml -rss_limit_mb=2048
  fuzz_results
}
step fuzzing fuzzing
