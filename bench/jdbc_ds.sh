#!/usr/bin/env bash
# The Java bridge's H2 source (jdbc_ds.vessa through the JIT driver) beside
# a plain Java program over JDBC (jdbc/JdbcPlain.java) on the same 10^4
# single-row SELECTs, each run on a fresh H2 database of one scratch
# folder; the runs take turns round by round on one core (BENCH_CORE, the
# last by default); medians in milliseconds with the lowest and highest,
# and the ratio bridge / plain (target at most 3).
# Usage: bench/jdbc_ds.sh [TREE] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-5}
core=${BENCH_CORE:-$(($(nproc) - 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
h2=/usr/share/java/h2.jar
export VESSA9_HOME=$tree/home BENCH_DIR=$work BENCH_N=${BENCH_N:-10000}
export BENCH_CLASSPATH=$tree/home/VessaLibraries/VJAPI9.jar:$h2
python3 -c "
import sqlite3, sys
db = sqlite3.connect(sys.argv[1] + '/config.db')
db.execute('CREATE TABLE jdbc_sources(name, driver, url, user, password)')
db.execute(\"INSERT INTO jdbc_sources VALUES('bench_h2', 'org.h2.Driver', ?, 'sa', '')\", ('jdbc:h2:' + sys.argv[1] + '/bridge',))
db.commit()" "$work"

# one PEER COMMAND...: a run on fresh databases; its time appended to PEER.
one() {
  local peer=$1
  shift
  rm -f "$work"/*.mv.db
  taskset -c "$core" "$@" | awk '$1 == "selects" { print $3 }' >>"$work/$peer"
}
median_spread() {
  sort -g "$1" | awk '{ v[++n] = $1 / 1000 } END { printf "%.1f (%.1f-%.1f)", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2, v[1], v[n] }'
}
median() { sort -g "$1" | awk '{ v[++n] = $1 } END { print (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2 }'; }

for ((r = 0; r < runs; r++)); do
  one bridge "$tree/bin/vessa9_run" "$here/jdbc_ds.vessa"
  one plain java -cp "$h2" "$here/jdbc/JdbcPlain.java" "jdbc:h2:$work/plain" "$BENCH_N"
done
ratio=$(awk -v a="$(median "$work/bridge")" -v b="$(median "$work/plain")" 'BEGIN { printf "%.2f", a / b }')
echo "selects, ms: bridge $(median_spread "$work/bridge"), plain JDBC $(median_spread "$work/plain"), ratio $ratio"
