#!/usr/bin/env bash
# The MySQL data source beside PHP 8.2's mysqli on one throw-away MariaDB
# server (tests/support/mariadb_fixture.sh): datasource_mysql.vessa, compiled
# with vessa9c -app -O, and datasource_mysql.php run in turn, round by round,
# each pinned to one core; per phase the median time with the lowest and
# highest and the ratio vessa/php (target at most 1.0), and the bare
# per-request hand-off. Usage: bench/datasource_mysql.sh [TREE] [ROUNDS] [CORE]
# Built searches, adds, updates and deletes run through statements kept
# prepared per shape (the server parses a shape once and sends a result's
# metadata once). With them and the lighter insert below, five runs of 9
# rounds paired with PHP on a machine at load 5-15 (the first beside a
# full test run): inserts 0.90-1.13 of PHP's time (0.94, 0.95, 0.90, 0.94,
# 1.13), key lookups 0.91-1.33 (1.33, 0.94, 0.91, 0.98, 0.98), find-all
# 0.51-0.65 (0.63, 0.52, 0.51, 0.65, 0.62); before it, inserts 0.95-1.07,
# lookups 0.86-1.00, find-all 0.59-0.73 (as text: 1.15, 1.06 and 0.64).
# The wall times spread by a third from round to round; the server's CPU
# time over the inserts and lookups, its core pinned, 5 rounds each, is
# the steadier figure: 960 ms (890-980) against 1090 (1000-1200) as text
# and PHP's 1060 (950-1220). A hand-off of 0.4 us a request.
# A request costs one send, one wait and one read, as in PHP: the module
# makes a connection the server closed again itself, without the client
# library's reconnect option, which polled the socket before every send,
# and waits for a kept statement's answer before the library reads it.
# The client's own work is about 14.6k instructions an insert with the
# hand-off (callgrind, a run of 2*10^4 inserts less one of 10^4; PHP 5.8k;
# 16.1k before the builder wrote INSERT lists from the request's own
# columns, found a kept shape without making its text and took integers
# in decimal), and about 41k an insert and lookup pair before that (39k
# as text, PHP 18k): binding and fetching cost the client about what the
# metadata it no longer reads saved.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-5}
core=${3:-2}
# The work folder, removed at exit, and install_missing; the fixture's
# server stops by itself once this script is gone.
source "$here/server/bench_support.sh"
install_missing php-cli php-mysql mariadb-server mariadb-client
state=$work/mariadb
export VESSA9_HOME=$tree/home MYSQLDS_MODULE=$tree/home/VessaModules/MySQLBridge.so
export BENCH_N=${BENCH_N:-10000} BENCH_ROWS=${BENCH_ROWS:-100000}
source "$here/programs.sh"
compile_program "$here/datasource_mysql.vessa" "$work/datasource_mysql"
sh "$here/../tests/support/mariadb_fixture.sh" start "$state"
set -a
source "$state/env"
set +a

: >"$work/vessa" >"$work/php"
for ((r = 0; r < runs; r++)); do
  taskset -c "$core" "$work/datasource_mysql" | grep -v '^MySQLBridge' >>"$work/vessa"
  taskset -c "$core" php "$here/datasource_mysql.php" >>"$work/php"
done

# median_spread PHASE FILE: "median (lowest-highest)" in ms.
median_spread() {
  awk -v p="$1" '$1 == p { print $2 / 1000 }' "$2" | sort -g |
    awk '{ v[++n] = $1 } END { printf "%.1f (%.1f-%.1f)", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2, v[1], v[n] }'
}
median() { median_spread "$1" "$2" | cut -d' ' -f1; }
for phase in insert lookup findall; do
  v=$(median "$phase" "$work/vessa")
  p=$(median "$phase" "$work/php")
  echo "$phase ms: vessa $(median_spread "$phase" "$work/vessa"), php $(median_spread "$phase" "$work/php"), ratio $(awk -v a="$v" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
done
h=$(median handoff "$work/vessa")
echo "hand-off per request: $(awk -v a="$h" -v n="$BENCH_N" 'BEGIN { printf "%.1f", a * 1000 / n }') us (median of $runs, $BENCH_N requests)"

# The system calls of a request, where perf may count them: one more run of
# each side, its reads, waits and sends over its 2 BENCH_N inserts and
# lookups (the find-all and the connection's setup add a few).
events=syscalls:sys_enter_recvfrom,syscalls:sys_enter_poll,syscalls:sys_enter_sendto
if perf stat -e "$events" -x, -o /dev/null true 2>/dev/null; then
  for side in vessa php; do
    if [ "$side" = vessa ]; then set -- "$work/datasource_mysql"; else set -- php "$here/datasource_mysql.php"; fi
    perf stat -e "$events" -x, -o "$work/$side.calls" taskset -c "$core" "$@" >/dev/null
    awk -F, -v side="$side" -v n="$BENCH_N" '/sys_enter_/ { sub(/.*sys_enter_/, "", $3); line = line sprintf(" %s %.2f", $3, $1 / (2 * n)) }
      END { print "system calls per request, " side ":" line }' "$work/$side.calls"
  done
fi
