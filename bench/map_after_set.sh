#!/usr/bin/env bash
# The map program's wall, user and system time where bench/run_lang_bench.sh
# runs it: after every entry of the set that comes before it (each program
# of bench/vessa/ compiled and through the JIT driver, and its twins), which
# leave the system's free memory in pieces, and once more right after,
# where the memory the first run gave back is at hand. PHP's twin runs
# after each. Each round prints both runs' times and how many huge pages
# were faulted in meanwhile, slow ones (compaction stalls) counted apart;
# the medians of the ratios to PHP, with the least and greatest, close.
# Everything runs on one core (BENCH_CORE, the last one by default).
# Usage: bench/map_after_set.sh [BUILD_TREE] [ROUNDS]   (defaults: build, 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
core=${BENCH_CORE:-$(($(nproc) - 1))}
[ -x "$tree/bin/vessa9_run" ] || { echo "no $tree/bin/vessa9_run: build the tree first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
command -v php >/dev/null || { echo "php is not installed" >&2; exit 1; }
export VESSA9_HOME=$tree/home
src=$root/bench/vessa
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/programs.sh"

before=()
for program in "$src"/*.vessa; do
  name=$(basename "$program" .vessa)
  [[ $name < map ]] || continue
  compile_program "$program" "$work/$name"
  before+=("$work/$name" "$tree/bin/vessa9_run $program")
  for twin in "php php" "python3 py" "lua5.4 lua" "luajit lua" "ruby rb" "node js"; do
    read -r interpreter suffix <<<"$twin"
    file=$src/other/$name.$suffix
    command -v "$interpreter" >/dev/null && [ -f "$file" ] && before+=("$interpreter $file")
  done
done
compile_program "$src/map.vessa" "$work/map"

vmstat() { awk -v k="$1" '$1 == k { print $2 }' /proc/vmstat; }
# timed LABEL COMMAND...: the command's wall, user and system seconds and
# the huge pages faulted in and compaction stalls system-wide meanwhile.
timed() {
  local label=$1 huge stalls
  shift
  huge=$(vmstat thp_fault_alloc) stalls=$(vmstat compact_stall)
  taskset -c "$core" /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null
  echo "$label $(<"$work/time") $(($(vmstat thp_fault_alloc) - huge)) $(($(vmstat compact_stall) - stalls))"
}

printf '%-6s %-10s %7s %6s %6s %6s %7s\n' round run wall user system huge stalls
for ((r = 1; r <= rounds; r++)); do
  for entry in "${before[@]}"; do
    read -ra command <<<"$entry"
    taskset -c "$core" "${command[@]}" >/dev/null 2>&1
  done
  for run in after-set again; do
    read -r _ wall user system huge stalls < <(timed x "$work/map")
    read -r _ php _ < <(timed x php "$src/other/map.php")
    printf '%-6s %-10s %7s %6s %6s %6s %7s\n' "$r" "$run" "$wall" "$user" "$system" "$huge" "$stalls"
    printf '%-6s %-10s %7s\n' "$r" "$run.php" "$php"
    awk -v a="$wall" -v b="$php" 'BEGIN { printf "%.3f\n", a / b }' >>"$work/$run.ratios"
  done
done

for run in after-set again; do
  sort -n "$work/$run.ratios" | awk -v run="$run" '{ v[++n] = $1 }
    END { printf "map / php %-9s median %.2f (%.2f-%.2f)\n", run, (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2, v[1], v[n] }'
done
