#!/usr/bin/env bash
# Runs each Vessa program of bench/vessa/ beside the same program in the other
# languages installed here and prints the median wall time of each and the
# ratio Vessa / other (below 1: Vessa is faster).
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
  "vessa|$driver|vessa"
  "php|php|php"
  "python|python3|py"
  "lua5.4|lua5.4|lua"
  "luajit|luajit|lua"
  "ruby|ruby|rb"
  "node|node|js"
)

# median_ms EXPECTED COMMAND...
source "$root/bench/timing.sh"

printf '%-8s %-8s %12s %14s\n' bench language "median ms" "vessa/other"
for program in "$src"/*.vessa; do
  name=$(basename "$program" .vessa)
  "$driver" "$program" >"$work/$name.expected"
  vessa_ms=
  for row in "${languages[@]}"; do
    IFS='|' read -r language interpreter suffix <<<"$row"
    file=$src/other/$name.$suffix
    [ "$language" = vessa ] && file=$program
    command -v "$interpreter" >/dev/null && [ -f "$file" ] || continue
    ms=$(median_ms "$work/$name.expected" "$interpreter" "$file")
    [ "$language" = vessa ] && vessa_ms=$ms
    ratio=$(awk -v a="$vessa_ms" -v b="$ms" 'BEGIN { if (a == "NA" || b == "NA" || b == 0) print "-"; else printf "%.2f", a / b }')
    printf '%-8s %-8s %12s %14s\n' "$name" "$language" "$ms" "$ratio"
  done
done
