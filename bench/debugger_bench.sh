#!/bin/bash
# The debugger's cost per statement: bench/debugger/loop.vessa through the
# JIT driver, 10^6 rounds of one statement, three ways: undebugged, with
# VESSA9_DEBUG=1 and no controller (stop points that pass through), and in
# run mode with an empty breakpoint list (each stop point polls the command
# pipe once). Each way runs at 10^6 rounds and at 0 in turn, pinned to one
# core; the difference of the medians over 10^6 is the cost of a round,
# start-up and compilation cancelled out.
# Usage: bench/debugger_bench.sh [TREE] [RUNS] (BENCH_ROUNDS=10000000 for a
# steadier figure on a loaded machine, BENCH_CORE to pick the core)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tree=${1:-$here/../build}
runs=${2:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/timing.sh"
export VESSA9_HOME=$tree/home
rounds=${BENCH_ROUNDS:-1000000}
core=${BENCH_CORE:-2}

run() { # ROUNDS DEBUG MODE
  ROUNDS=$1 VESSA9_DEBUG=$2 DEBUG_MODE=$3 taskset -c "$core" "$tree/bin/vessa9_run" "$here/debugger/loop.vessa"
}

declare -A big small
ways=(plain stops polling)
declare -A flag=([plain]=0 [stops]=1 [polling]=1)
declare -A mode=([plain]=none [stops]=none [polling]=run)
for way in "${ways[@]}"; do
  echo "$rounds" >"$work/expected"
  check_output "$work/expected" run "$rounds" "${flag[$way]}" "${mode[$way]}"
done
for ((r = 0; r < runs; r++)); do
  for way in "${ways[@]}"; do
    big[$way]+="$(wall_us run "$rounds" "${flag[$way]}" "${mode[$way]}") "
    small[$way]+="$(wall_us run 0 "${flag[$way]}" "${mode[$way]}") "
  done
done
printf "%-8s %12s %12s %14s\n" way "$rounds (ms)" "0 (ms)" "ns/round"
for way in "${ways[@]}"; do
  b=$(tr ' ' '\n' <<<"${big[$way]}" | grep . | median_of_us)
  s=$(tr ' ' '\n' <<<"${small[$way]}" | grep . | median_of_us)
  spread=$(tr ' ' '\n' <<<"${big[$way]}" | grep . | sort -n | awk '{v[++n]=$1} END {printf "%.1f-%.1f", v[1]/1000, v[n]/1000}')
  printf '%-8s %12s %12s %14s   (%s-round runs %s ms)\n' "$way" "$b" "$s" \
    "$(awk -v b="$b" -v s="$s" -v n="$rounds" 'BEGIN {printf "%.1f", (b - s) * 1e6 / n}')" "$rounds" "$spread"
done
