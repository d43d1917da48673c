#!/usr/bin/env bash
# Instructions executed by each program of bench/vessa/, counted by
# callgrind: through the JIT driver and as a stand-alone program compiled
# with vessa9c -app -O. Unlike wall time on a shared or virtual machine, the
# counts repeat exactly, so two builds compare to the instruction.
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
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=($(cd "$root/bench/vessa" && ls *.vessa | sed 's/\.vessa$//'))

# count COMMAND...: the instructions callgrind counts for the command.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" 2>&1 >/dev/null |
    awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}

printf '%-10s %16s %16s\n' program "JIT driver" "compiled -O"
for name in "${programs[@]}"; do
  source=$root/bench/vessa/$name.vessa
  [ -f "$source" ] || { echo "no $source" >&2; exit 1; }
  "$tree/bin/vessa9c" -app -O -obj -o "$work/$name" "$source" >/dev/null
  cc -o "$work/$name" "$work/$name.o" -L"$tree/lib" -lvessa9_runtime -lm -Wl,-rpath,"$tree/lib"
  printf '%-10s %16s %16s\n' "$name" "$(count "$tree/bin/vessa9_run" "$source")" "$(count "$work/$name")"
done
