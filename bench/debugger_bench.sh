#!/bin/bash
# The debugger's cost per statement: bench/debugger/loop.vessa through the
# JIT driver, rounds of one statement, three ways: undebugged, with
# VESSA9_DEBUG=1 and no controller (stop points that pass through), and in
# run mode with an empty breakpoint list (each stop point polls the command
# pipe once). Each way runs at its rounds and at 0 in turn, pinned to one
# core; the difference of the medians over the rounds is the cost of a
# round, start-up and compilation cancelled out. With BENCH_INSTRUCTIONS=1
# callgrind then counts the instructions of a round each way, the same
# difference taken, exact where the wall time of a loaded machine is not.
# Usage: bench/debugger_bench.sh [TREE] [RUNS] (BENCH_ROUNDS, 10^7 by
# default, for the first two ways, BENCH_POLL_ROUNDS, 10^6, for the third,
# whose rounds are some 300 times dearer; BENCH_CORE to pick the core)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tree=${1:-$here/../build}
runs=${2:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/timing.sh"
export VESSA9_HOME=$tree/home
core=${BENCH_CORE:-2}

run() { # ROUNDS DEBUG MODE
  ROUNDS=$1 VESSA9_DEBUG=$2 DEBUG_MODE=$3 taskset -c "$core" "$tree/bin/vessa9_run" "$here/debugger/loop.vessa"
}

declare -A big small
ways=(plain stops polling)
declare -A flag=([plain]=0 [stops]=1 [polling]=1)
declare -A mode=([plain]=none [stops]=none [polling]=run)
declare -A rounds=([plain]=${BENCH_ROUNDS:-10000000} [stops]=${BENCH_ROUNDS:-10000000}
                   [polling]=${BENCH_POLL_ROUNDS:-1000000})
for way in "${ways[@]}"; do
  echo "${rounds[$way]}" >"$work/expected"
  check_output "$work/expected" run "${rounds[$way]}" "${flag[$way]}" "${mode[$way]}"
done
for ((r = 0; r < runs; r++)); do
  for way in "${ways[@]}"; do
    big[$way]+="$(wall_us run "${rounds[$way]}" "${flag[$way]}" "${mode[$way]}") "
    small[$way]+="$(wall_us run 0 "${flag[$way]}" "${mode[$way]}") "
  done
done
printf "%-8s %10s %12s %10s %14s\n" way rounds "rounds (ms)" "0 (ms)" "ns/round"
for way in "${ways[@]}"; do
  b=$(tr ' ' '\n' <<<"${big[$way]}" | grep . | median_of_us)
  s=$(tr ' ' '\n' <<<"${small[$way]}" | grep . | median_of_us)
  spread=$(tr ' ' '\n' <<<"${big[$way]}" | grep . | sort -n | awk '{v[++n]=$1} END {printf "%.1f-%.1f", v[1]/1000, v[n]/1000}')
  printf '%-8s %10s %12s %10s %14s   (runs with rounds %s ms)\n' "$way" "${rounds[$way]}" "$b" "$s" \
    "$(awk -v b="$b" -v s="$s" -v n="${rounds[$way]}" 'BEGIN {printf "%.1f", (b - s) * 1e6 / n}')" "$spread"
done

[ "${BENCH_INSTRUCTIONS:-0}" = 1 ] || exit 0
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
# instructions ROUNDS DEBUG MODE: what callgrind counts for one run.
instructions() {
  ROUNDS=$1 VESSA9_DEBUG=$2 DEBUG_MODE=$3 valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$tree/bin/vessa9_run" "$here/debugger/loop.vessa" 2>&1 >/dev/null | awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}
printf "%-8s %10s %22s\n" way rounds "instructions/round"
for way in "${ways[@]}"; do
  n=$((rounds[$way] / 10))
  a=$(instructions "$n" "${flag[$way]}" "${mode[$way]}")
  z=$(instructions 0 "${flag[$way]}" "${mode[$way]}")
  printf '%-8s %10s %22s\n' "$way" "$n" "$(awk -v a="$a" -v z="$z" -v n="$n" 'BEGIN {printf "%.1f", (a - z) / n}')"
done
