#!/usr/bin/env bash
# The time per insertion of bench/vessa/mapgrowth.vessa at 50 000 keys and at
# the 400 000 its source holds, and their ratio: a tree's cost should grow
# with the log n of its descent alone (target: the larger within 1.5x of the
# smaller). Each size is the executable vessa9c -app -O makes; a copy with no
# keys gives the start-up, which is taken off both. The runs interleave on
# one core (BENCH_CORE, the last one by default), so a load that comes and
# goes slows the sizes alike; medians and the spread of each are printed.
# Usage: bench/map_growth.sh [BUILD_TREE] [ROUNDS]   (defaults: build, 11)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/timing.sh"
source "$root/bench/programs.sh"
compiled_bench_setup "$root" "${1:-}" "${2:-}" 11

source=$root/bench/vessa/mapgrowth.vessa
from='n = 400000,'
[ "$(grep -cF -- "$from" "$source")" = 1 ] || { echo "mapgrowth.vessa does not hold '$from' exactly once" >&2; exit 1; }
sizes=(0 50000 400000)
text=$(<"$source")
for n in "${sizes[@]}"; do
  printf '%s\n' "${text/"$from"/"n = $n,"}" >"$work/m$n.vessa"
  compile_program "$work/m$n.vessa" "$work/m$n"
  echo "$n" >"$work/m$n.expected"
  check_output "$work/m$n.expected" "$work/m$n"
done

for ((r = 1; r <= rounds; r++)); do
  for n in "${sizes[@]}"; do wall_us taskset -c "$core" "$work/m$n" >>"$work/m$n.times"; done
done

# stats FILE: the median, least and greatest of its microsecond times, in ms.
stats() { sort -n "$1" | awk '{ v[++n] = $1 } END { printf "%.1f %.1f %.1f\n", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2000, v[1] / 1000, v[n] / 1000 }'; }
read -r base lo hi < <(stats "$work/m0.times")
printf 'start-up     median %8.1f ms (%.1f to %.1f)\n' "$base" "$lo" "$hi"
declare -A per
for n in 50000 400000; do
  read -r med lo hi < <(stats "$work/m$n.times")
  per[$n]=$(awk -v t="$med" -v b="$base" -v n="$n" 'BEGIN { printf "%.3f", (t - b) * 1000 / n }')
  printf '%6d keys  median %8.1f ms (%.1f to %.1f), %s us per insertion\n' "$n" "$med" "$lo" "$hi" "${per[$n]}"
done
awk -v a="${per[400000]}" -v b="${per[50000]}" 'BEGIN { printf "per insertion, 400000 / 50000 keys: %.2f (target: 1.5 at most)\n", a / b }'
