#!/bin/bash
# Nanoseconds per call of Math.abs through the Java bridge's
# callstaticintmethod (bench/jni_calls.vessa, compiled with vessa9c -app -O)
# against the C++ peer's CallStaticIntMethodA inside a local frame, runs
# alternating on one core, medians with the lowest and highest, and the
# ratio against the target of 10.
# Usage: bench/jni/run.sh [TREE] [ROUNDS] (build and 7 by default)
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "${1:-$here/../../build}" && pwd)
rounds=${2:-7}
core=${BENCH_CORE:-$(($(nproc) - 1))}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
. "$here/../programs.sh"
compile_program "$here/../jni_calls.vessa" "$work/jni_calls" || exit 1
export VJAPI9_MODULE=$tree/home/VessaModules/vjapi9.so VJAPI9_CLASSPATH=$tree/home/VessaLibraries/VJAPI9.jar
export VESSA9_HOME=$tree/home
for round in $(seq "$rounds"); do
  taskset -c "$core" "$work/jni_calls" >>"$work/bridge" || exit 1
  taskset -c "$core" "$tree/bin/jni_calls_peer" >>"$work/peer" || exit 1
done
summary() { sort -n "$1" | awk '{ v[++n] = $1 } END { printf "%d (%d-%d)", v[int((n + 1) / 2)], v[1], v[n] }'; }
median() { sort -n "$1" | awk '{ v[++n] = $1 } END { print v[int((n + 1) / 2)] }'; }
echo "bridge ns/call: $(summary "$work/bridge")"
echo "C++ ns/call:    $(summary "$work/peer")"
awk -v b="$(median "$work/bridge")" -v p="$(median "$work/peer")" \
  'BEGIN { printf "ratio %.1f (target at most 10)\n", b / (p > 0 ? p : 1) }'
