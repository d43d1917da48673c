#!/usr/bin/env bash
# Runs each Vessa program of bench/vessa/ beside the same program in the other
# languages installed here and prints the median wall time of each and the
# ratios Vessa / other (below 1: Vessa is faster). Vessa runs twice: as the
# executable vessa9c -app -O makes of the program ("vessa", the ratio
# column), and from source through the JIT driver ("vessa-jit", which pays
# for loading LLVM and generating code in every run; the jit/other column).
# Usage: bench/run_lang_bench.sh [BUILD_TREE] [RUNS]   (defaults: build, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
driver=$tree/bin/vessa9_run
[ -x "$driver" ] || { echo "no $driver: build the tree first" >&2; exit 1; }
export VESSA9_HOME=$tree/home
src=$root/bench/vessa
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# language name, interpreter, file suffix
languages=(
  "vessa-jit|$driver|vessa"
  "php|php|php"
  "python|python3|py"
  "lua5.4|lua5.4|lua"
  "luajit|luajit|lua"
  "ruby|ruby|rb"
  "node|node|js"
)

# median_ms EXPECTED COMMAND...
source "$root/bench/timing.sh"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "NA" || b == "NA" || b == 0) print "-"; else printf "%.2f", a / b }'; }

printf '%-8s %-9s %12s %12s %10s\n' bench language "median ms" "vessa/other" "jit/other"
for program in "$src"/*.vessa; do
  name=$(basename "$program" .vessa)
  "$driver" "$program" >"$work/$name.expected"
  "$tree/bin/vessa9c" -app -O -obj -o "$work/$name" "$program" >/dev/null
  cc -o "$work/$name" "$work/$name.o" -L"$tree/lib" -lvessa9_runtime -lm -Wl,-rpath,"$tree/lib"
  vessa_ms=$(median_ms "$work/$name.expected" "$work/$name")
  printf '%-8s %-9s %12s %12s %10s\n' "$name" vessa "$vessa_ms" - -
  jit_ms=
  for row in "${languages[@]}"; do
    IFS='|' read -r language interpreter suffix <<<"$row"
    file=$src/other/$name.$suffix
    [ "$language" = vessa-jit ] && file=$program
    command -v "$interpreter" >/dev/null && [ -f "$file" ] || continue
    ms=$(median_ms "$work/$name.expected" "$interpreter" "$file")
    [ "$language" = vessa-jit ] && jit_ms=$ms
    printf '%-8s %-9s %12s %12s %10s\n' "$name" "$language" "$ms" "$(ratio "$vessa_ms" "$ms")" "$(ratio "$jit_ms" "$ms")"
  done
done
