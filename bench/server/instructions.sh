#!/usr/bin/env bash
# Instructions per served page: vessaserver runs under callgrind, the
# FastCGI test client sends a warm-up round and then N kept-connection
# requests for the hello page, and the instructions counted over the N are
# divided by N. Exact on any machine load; no nginx in between.
# Usage: bench/server/instructions.sh [TREE] [N]   (run under taskset -c 0-5)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "${1:-$root_dir/build}" && pwd)
n=${2:-500}
client=$tree/tests/web/fastcgi_test_client

source "$root_dir/bench/server/bench_support.sh"
printf "<p>Hello, [ 'world' ]!</p>\n" >"$work/root/hello.vessa"
free_port
VESSA9_THREAD_WORKERS_COUNT=8 VESSA9_HOME=$work/home valgrind --tool=callgrind --callgrind-out-file="$work/cg.%p" \
  "$tree/bin/vessaserver" -p "$port" -addr 127.0.0.1 >"$work/server.out" 2>&1 </dev/null &
vpid=$!
pids+=("$vpid")
wait_port "$port"
"$client" "127.0.0.1:$port" many "$work/root/hello.vessa" 50 >/dev/null
callgrind_control -z "$vpid" >/dev/null 2>&1
"$client" "127.0.0.1:$port" many "$work/root/hello.vessa" "$n" >"$work/answer.txt"
callgrind_control -d "$vpid" >/dev/null 2>&1
sleep 1
grep -q '^status 200 ' "$work/answer.txt" || { echo "the page answered: $(cat "$work/answer.txt")" >&2; exit 1; }
total=$(cat "$work"/cg.*.1 | awk '/^totals:/ { s += $2 } END { print s }')
awk -v t="$total" -v n="$n" 'BEGIN { printf "instructions per request: %.0f (%d requests)\n", t / n, n }'
if [ -n "${KEEP_PROFILE:-}" ]; then
  cp "$work"/cg.* "$KEEP_PROFILE"/
fi
