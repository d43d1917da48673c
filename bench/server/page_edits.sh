#!/usr/bin/env bash
# Resident memory of vessaserver while one page is edited again and again:
# each edit writes a new version (new text, its own modification time) and
# the FastCGI test client requests it once, so that each version is
# compiled. Two pages whose versions' code is given back once replaced: one
# of expressions only, and one whose loop's body is a code block, given
# back once the blocks its requests made are gone; and, as the baseline of
# the requests themselves (a connection and a script thread each), a page rewritten and re-dated with the same text,
# which is read again but not compiled. Reported: the resident size after 100 edits, after half of them
# and after all, and the growth per edit over the second half, when the
# allocators' own start-up growth is over.
# Usage: bench/server/page_edits.sh [TREE] [EDITS]   (2000 edits by default)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "${1:-$root_dir/build}" && pwd)
edits=${2:-2000}
client=$tree/tests/web/fastcgi_test_client

source "$root_dir/bench/server/bench_support.sh"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$vpid/status"; }

# measure NAME FORMAT: the edits of a page whose version N is FORMAT with N.
measure() {
  local name=$1 format=$2 i early half
  free_port
  VESSA9_HOME=$work/home "$tree/bin/vessaserver" -p "$port" -addr 127.0.0.1 >"$work/server.out" 2>&1 </dev/null &
  vpid=$!
  pids+=("$vpid")
  wait_port "$port"
  for ((i = 1; i <= edits; i++)); do
    # shellcheck disable=SC2059
    printf "$format" "$i" >"$work/root/page.vessa"
    touch -d "@$((1700000000 + i))" "$work/root/page.vessa"
    "$client" "127.0.0.1:$port" one "$work/root/page.vessa" >/dev/null
    [ "$i" -eq 100 ] && early=$(rss)
    [ "$i" -eq $((edits / 2)) ] && half=$(rss)
  done
  local last
  last=$(rss)
  printf '%-12s RSS after 100 edits %6d kB, after %d %6d kB, after %d %6d kB; %5d bytes per edit over the second half\n' \
    "$name" "$early" $((edits / 2)) "$half" "$edits" "$last" $(((last - half) * 1024 / (edits - edits / 2)))
  kill "$vpid"
  wait "$vpid" 2>/dev/null || true
}

measure unchanged "<p>[ 'version ' + 1 ]</p>\n"
measure released "<p>[ 'version ' + %d ]</p>\n"
measure blocks "<p>[ loop(2) => { 'version ' + %d } ]</p>\n"
