#!/usr/bin/env bash
# SQLiteBridge beside PHP's PDO sqlite on the same SQL, each on a fresh file
# of one scratch folder: 10^4 key lookups, 10^4 inserts in one transaction
# and one read of a 10^5-row table (datasource_sqlite.vessa through the JIT
# driver, datasource_sqlite.php), and the time of a request that does
# nothing, the hand-off to the data-source thread and back. The runs take
# turns round by round on one core (BENCH_CORE, the last by default);
# medians in milliseconds with the lowest and highest, and the ratios
# Vessa / PHP (target at most 1.5). Usage: bench/datasource_sqlite.sh [TREE] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-7}
core=${BENCH_CORE:-$(($(nproc) - 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VESSA9_HOME=$tree/home BENCH_DIR=$work BENCH_N=${BENCH_N:-10000} BENCH_BIG=${BENCH_BIG:-100000}
command -v php >/dev/null || { echo "php is not installed" >&2; exit 1; }

# one PEER COMMAND...: a run on a fresh file; its "NAME COUNT MICROSECONDS"
# lines appended to PEER.NAME.
one() {
  local peer=$1
  shift
  rm -f "$work/bench.db"
  taskset -c "$core" "$@" | while read -r name count us; do
    case $name in inserts | lookups | findall | handoff) echo "$us" >>"$work/$peer.$name" ;; esac
  done
}

# median_spread FILE: "median (lowest-highest)" in milliseconds.
median_spread() {
  sort -g "$1" | awk '{ v[++n] = $1 / 1000 } END { printf "%.1f (%.1f-%.1f)", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2, v[1], v[n] }'
}
median() { sort -g "$1" | awk '{ v[++n] = $1 } END { print (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2 }'; }

for ((r = 0; r < runs; r++)); do
  one vessa "$tree/bin/vessa9_run" "$here/datasource_sqlite.vessa"
  one php php "$here/datasource_sqlite.php"
done
for part in lookups inserts findall; do
  ratio=$(awk -v a="$(median "$work/vessa.$part")" -v b="$(median "$work/php.$part")" 'BEGIN { printf "%.2f", a / b }')
  echo "$part, ms: vessa $(median_spread "$work/vessa.$part"), php $(median_spread "$work/php.$part"), ratio $ratio"
done
echo "hand-off per request, us: $(awk -v t="$(median "$work/vessa.handoff")" -v n="$BENCH_N" 'BEGIN { printf "%.1f", t / n }')"
