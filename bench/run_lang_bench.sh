#!/usr/bin/env bash
# Runs each Vessa program of bench/vessa/ beside the same program in the other
# languages installed here and prints the median wall time of each and the
# ratios Vessa / other (below 1: Vessa is faster). Vessa runs twice: as the
# executable vessa9c -app -O makes of the program ("vessa", the ratio
# column), and from source through the JIT driver ("vessa-jit", which pays
# for loading LLVM and generating code in every run; the jit/other column).
# The runs interleave: each round runs every program once in every language,
# in turn, so a machine that slows down part-way slows all of them alike;
# beside each ratio of medians stand the least and greatest of the rounds'
# own ratios, and beside each median the least and greatest time.
# Every run is pinned to one core (BENCH_CORE, the last one by default), so
# that the pairs share one core's caches and no run lands beside other work.
# Usage: bench/run_lang_bench.sh [BUILD_TREE] [ROUNDS]   (defaults: build, 11)
# BENCH_PROGRAMS and BENCH_LANGUAGES (names, space-separated) keep only those
# programs and those languages beside the compiled program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-11}
core=${BENCH_CORE:-$(($(nproc) - 1))}
driver=$tree/bin/vessa9_run
[ -x "$driver" ] || { echo "no $driver: build the tree first" >&2; exit 1; }
export VESSA9_HOME=$tree/home
src=$root/bench/vessa
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/timing.sh"
source "$root/bench/programs.sh"

# language name, interpreter, file suffix; "vessa" is the compiled program.
languages=(
  "vessa||"
  "vessa-jit|$driver|vessa"
  "php|php|php"
  "python|python3|py"
  "lua5.4|lua5.4|lua"
  "luajit|luajit|lua"
  "ruby|ruby|rb"
  "node|node|js"
)

# Each entry is program.language; its command's words are kept in
# $work/ENTRY.cmd, separated by NULs, and its times in $work/ENTRY.times.
# An entry whose first run fails or prints the wrong output keeps NA.
entries=()
programs=()
# listed LIST NAME: whether NAME is one of the words of LIST, or LIST is empty.
listed() { [ -z "$1" ] || [[ " $1 " == *" $2 "* ]]; }
for program in "$src"/*.vessa; do
  name=$(basename "$program" .vessa)
  listed "${BENCH_PROGRAMS:-}" "$name" || continue
  programs+=("$name")
  "$driver" "$program" >"$work/$name.expected"
  compile_program "$program" "$work/$name"
  for row in "${languages[@]}"; do
    IFS='|' read -r language interpreter suffix <<<"$row"
    [ "$language" = vessa ] || listed "${BENCH_LANGUAGES:-}" "$language" || continue
    case $language in
      vessa) command=("$work/$name") ;;
      vessa-jit) command=("$driver" "$program") ;;
      *)
        file=$src/other/$name.$suffix
        command -v "$interpreter" >/dev/null && [ -f "$file" ] || continue
        command=("$interpreter" "$file")
        ;;
    esac
    entry=$name.$language
    if check_output "$work/$name.expected" "${command[@]}"; then
      entries+=("$entry")
      printf '%s\0' "${command[@]}" >"$work/$entry.cmd"
    else
      echo NA >"$work/$entry.times"
    fi
  done
done

for ((r = 1; r <= rounds; r++)); do
  echo "round $r of $rounds" >&2
  for entry in "${entries[@]}"; do
    mapfile -d '' -t command <"$work/$entry.cmd"
    wall_us taskset -c "$core" "${command[@]}" >>"$work/$entry.times"
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "NA" || b == "NA" || b == 0) print "-"; else printf "%.2f", a / b }'; }
# round_ratios A B: the least and greatest of the rounds' ratios of entry A's
# time to entry B's, each round's pair run one after the other.
round_ratios() {
  grep -q NA "$work/$1.times" "$work/$2.times" && { echo -; return; }
  paste "$work/$1.times" "$work/$2.times" |
    awk '$2 > 0 { r = $1 / $2; if (n++ == 0 || r < lo) lo = r; if (r > hi) hi = r } END { if (n) printf "%.2f-%.2f", lo, hi; else print "-" }'
}

printf '%-9s %-9s %10s %15s %11s %11s %10s\n' bench language "median ms" "spread ms" "vessa/other" "its rounds" "jit/other"
for name in "${programs[@]}"; do
  vessa_ms=NA jit_ms=NA
  for row in "${languages[@]}"; do
    language=${row%%|*}
    [ -f "$work/$name.$language.times" ] || continue
    ms=$(median_of_us <"$work/$name.$language.times")
    spread=$(spread_of_us <"$work/$name.$language.times")
    if [ "$language" = vessa ]; then
      vessa_ms=$ms
      ratios=(- - -)
    else
      [ "$language" = vessa-jit ] && jit_ms=$ms
      ratios=("$(ratio "$vessa_ms" "$ms")" "$(round_ratios "$name.vessa" "$name.$language")" "$(ratio "$jit_ms" "$ms")")
    fi
    printf '%-9s %-9s %10s %15s %11s %11s %10s\n' "$name" "$language" "$ms" "$spread" "${ratios[@]}"
  done
done
