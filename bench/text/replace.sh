#!/usr/bin/env bash
# The milliseconds of replace on a text of 100 KB and of 1 MB, a comma every
# second character: each comma by two semicolons and back, as a string and as
# bytes. A replace is one pass over the text, so the larger should take about
# ten times the smaller (one that edited the receiver at each match took
# 0.2 s at 100 KB and tens of seconds at 1 MB). The program is compiled with
# vessa9c -app -O; the sizes take turns, pinned to one core (BENCH_CORE, the
# last one by default); medians with the least and greatest.
# Usage: bench/text/replace.sh [BUILD_TREE] [ROUNDS]   (defaults: build, 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/programs.sh"
compiled_bench_setup "$root" "${1:-}" "${2:-}" 7
compile_program "$root/bench/text/replace.vessa" "$work/replace"

sizes=(100 1000)
for ((r = 1; r <= rounds; r++)); do
  for kb in "${sizes[@]}"; do TEXT_KB=$kb taskset -c "$core" "$work/replace" >>"$work/kb$kb"; done
done
# stats FILE COLUMN: the median, least and greatest of a column's microseconds, in ms.
stats() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[++n] = $1 } END { printf "%.1f (%.1f-%.1f)", v[int((n + 1) / 2)] / 1000, v[1] / 1000, v[n] / 1000 }'; }
names=("string , to ;;" "string ;; to ," "bytes , to ;;" "bytes ;; to ,")
for kb in "${sizes[@]}"; do
  for column in 1 2 3 4; do
    printf '%5d KB  %-15s %s ms\n' "$kb" "${names[column - 1]}" "$(stats "$work/kb$kb" "$column")"
  done
done
