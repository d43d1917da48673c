#!/usr/bin/env bash
# The cost of one read of a global, a message served by the storage thread,
# with 500 and with 8000 globals stored: a read descends the storage's map
# once, so the larger should stay within 1.5x of the smaller (a read that
# copied every key cost about 0.3 ms at 500 and 1.1 ms at 2000). The program is
# compiled with vessa9c -app -O; the sizes take turns, pinned to one core
# (BENCH_CORE, the last one by default); medians with the least and greatest
# of the microseconds per read, and the ratio.
# Usage: bench/compat/globals_reads.sh [BUILD_TREE] [ROUNDS]   (defaults: build, 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/programs.sh"
compiled_bench_setup "$root" "${1:-}" "${2:-}" 7
compile_program "$root/bench/compat/globals_reads.vessa" "$work/reads"

sizes=(500 8000)
for ((r = 1; r <= rounds; r++)); do
  for n in "${sizes[@]}"; do GLOBALS=$n taskset -c "$core" "$work/reads" >>"$work/n$n"; done
done
# stats FILE: the median, least and greatest of its figures.
stats() { sort -n "$1" | awk '{ v[++n] = $1 } END { printf "%s %s %s\n", v[int((n + 1) / 2)], v[1], v[n] }'; }
read -r small small_lo small_hi < <(stats "$work/n500")
read -r large large_lo large_hi < <(stats "$work/n8000")
echo "read of a global, us: 500 stored $small ($small_lo-$small_hi), 8000 stored $large ($large_lo-$large_hi)"
awk -v a="$large" -v b="$small" 'BEGIN { printf "ratio 8000/500: %.2f (target at most 1.5)\n", a / b }'
