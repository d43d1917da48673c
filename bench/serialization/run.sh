#!/usr/bin/env bash
# The XML serialisation that sessions are saved and loaded with: a map of
# 2 000 and of 20 000 string keys and integer values written, parsed with
# xml() and read back, in ms, and a session of 100 variables written, parsed
# and read, in us (the script writer and reader took about 35 and 50 us an
# entry, 0.7 s and 1 s at 20 000). The program is compiled with
# vessa9c -app -O; the sizes take turns, pinned to one core (BENCH_CORE, the
# last one by default); medians with the least and greatest.
# Usage: bench/serialization/run.sh [BUILD_TREE] [ROUNDS]   (defaults: build, 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/programs.sh"
compiled_bench_setup "$root" "${1:-}" "${2:-}" 7
compile_program "$root/bench/serialization/roundtrip.vessa" "$work/roundtrip"

sizes=(2000 20000)
for ((r = 1; r <= rounds; r++)); do
  for n in "${sizes[@]}"; do SER_ENTRIES=$n taskset -c "$core" "$work/roundtrip" >>"$work/n$n"; done
done
# stats FILE COLUMN SCALE: the median, least and greatest of a column's
# microseconds, divided by the scale.
stats() {
  cut -d' ' -f"$2" "$1" | sort -n |
    awk -v s="$3" '{ v[++n] = $1 } END { printf "%.1f (%.1f-%.1f)", v[int((n + 1) / 2)] / s, v[1] / s, v[n] / s }'
}
names=(write parse read)
for n in "${sizes[@]}"; do
  for column in 1 2 3; do printf '%6d entries  %-6s %s ms\n' "$n" "${names[column - 1]}" "$(stats "$work/n$n" "$column" 1000)"; done
done
for column in 4 5 6; do
  printf '100 variables   %-6s %s us\n' "${names[column - 4]}" "$(stats "$work/n${sizes[0]}" "$column" 1)"
done
