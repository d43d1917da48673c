#!/usr/bin/env bash
# Instructions executed by each program of bench/vessa/, counted by
# callgrind: through the JIT driver and as a stand-alone program compiled
# with vessa9c -app -O. Unlike wall time on a shared or virtual machine, the
# counts repeat exactly, so two builds compare to the instruction.
# Each program runs at its own size (the totals) and again at a smaller one:
# the difference in instructions over the difference in units of work is
# the cost of one unit, with start-up and the final print cancelled out.
# Usage: bench/instruction_counts.sh [BUILD_TREE] [PROGRAM...]
#   (defaults: build, every program of bench/vessa/; a program is named
#   without its folder and suffix, e.g. fib)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$root/build}" && pwd)
shift || true
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
[ -x "$tree/bin/vessa9_run" ] || { echo "no $tree/bin/vessa9_run: build the tree first" >&2; exit 1; }
export VESSA9_HOME=$tree/home
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/programs.sh"
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=($(cd "$root/bench/vessa" && ls *.vessa | sed 's/\.vessa$//'))

# program|the text of the source that holds its size, SIZE standing for the
# number|the size the source has|the smaller size|the unit of work
sizes=(
  "deep|down(SIZE))|1000000|100000|levels"
  "fib|fib(SIZE))|30|25|calls"
  "format|#i < SIZE)|1000000|100000|rounds"
  "group|1 to SIZE group|100000|10000|elements"
  "loop|#i < SIZE)|10000000|1000000|rounds"
  "loops|n = SIZE,|10000000|1000000|rounds"
  "map|n = SIZE,|1000000|100000|keys"
  "mapgrowth|n = SIZE,|400000|50000|keys"
  "methods|#i < SIZE)|1000000|100000|rounds"
  "nested|n = SIZE,|10000|1000|levels"
  "order|1 to SIZE order|100000|10000|elements"
  "query|1 to SIZE where|1000000|100000|elements"
  "sort|n = SIZE,|1000000|100000|elements"
  "sortgen|n = SIZE,|1000000|100000|elements"
  "sortkey|n = SIZE,|1000000|100000|elements"
  "strings|#i < SIZE)|1000000|100000|appends"
  "xml|#i < SIZE)|100000|10000|items"
)

# units PROGRAM SIZE: the units of work the program does at that size; fib(n)
# makes 2 * F(n + 1) - 1 calls, every other program one unit per size step.
units() {
  case $1 in
    fib) awk -v n="$2" 'BEGIN { a = 0; b = 1; for (i = 0; i < n; i++) { t = a + b; a = b; b = t } printf "%d\n", 2 * b - 1 }' ;;
    *) echo "$2" ;;
  esac
}

# count COMMAND...: the instructions callgrind counts for the command, which
# must succeed.
count() {
  if ! valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.err"; then
    echo "failed under callgrind: $*" >&2
    cat "$work/cg.err" >&2
    return 1
  fi
  awk '/refs:/ { gsub(",", "", $NF); print $NF }' "$work/cg.err"
}

# per_unit BIG SMALL UNITS: instructions per unit, to one decimal.
per_unit() { awk -v a="$1" -v b="$2" -v u="$3" 'BEGIN { printf "%.1f", (a - b) / u }'; }

printf '%-10s %14s %14s %-8s %10s %12s\n' program "JIT driver" "compiled -O" unit "JIT/unit" "compiled/unit"
for name in "${programs[@]}"; do
  source=$root/bench/vessa/$name.vessa
  [ -f "$source" ] || { echo "no $source" >&2; exit 1; }
  row=
  for candidate in "${sizes[@]}"; do [ "${candidate%%|*}" = "$name" ] && row=$candidate; done
  [ -n "$row" ] || { echo "no size known for $name: add it to sizes in $0" >&2; exit 1; }
  IFS='|' read -r _ pattern size small unit <<<"$row"
  text=$(<"$source")
  from=${pattern/SIZE/$size}
  # Another copy of the text would change with it and miscount the units.
  [ "$(grep -cF -- "$from" "$source")" = 1 ] || { echo "$name.vessa does not hold '$from' exactly once" >&2; exit 1; }
  printf '%s\n' "${text/"$from"/"${pattern/SIZE/$small}"}" >"$work/$name.small.vessa"
  compile_program "$source" "$work/$name"
  compile_program "$work/$name.small.vessa" "$work/$name.small"
  jit=$(count "$tree/bin/vessa9_run" "$source")
  jit_small=$(count "$tree/bin/vessa9_run" "$work/$name.small.vessa")
  compiled=$(count "$work/$name")
  compiled_small=$(count "$work/$name.small")
  steps=$(($(units "$name" "$size") - $(units "$name" "$small")))
  printf '%-10s %14s %14s %-8s %10s %12s\n' "$name" "$jit" "$compiled" "$unit" \
    "$(per_unit "$jit" "$jit_small" "$steps")" "$(per_unit "$compiled" "$compiled_small" "$steps")"
done
