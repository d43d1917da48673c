#!/bin/sh
# Code blocks that outlive the page version that made them: each version of
# an edited page hands a block to an object that a start-up script defines
# (a thread object, whose map keeps a copy in its own pool) and starts a
# thread that runs a block of its own once the case says so. After every
# edit, later requests run every kept block, which answers with what its
# version held, and the threads, told to go only after all the edits, write
# their blocks' answers; the versions' code stays while any of their blocks
# lives. Once the object drops its blocks (and collects) and the threads
# have ended, the replaced versions' code is given back.
# Usage: kept_blocks.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
versions=${KEPT_BLOCK_VERSIONS:-25}
mkdir -p "$work/threads"

cat >"$home/VessaStartup/keeper.vessa" <<'VESSA'
define block_keeper => thread {
  data private blocks = map
  public keep(n, b) => { .blocks->insert(#n = #b) }
  // Every kept block's answer for x, in the order of the versions.
  public runAll(x) => {
    local(out = array)
    loop(.blocks->size) => { #out->insert(.blocks->find(loop_count)->invoke(#x)) }
    return #out->join(';')
  }
  // Drops the blocks, then makes enough garbage that the pool collects.
  public drop() => {
    .blocks = map
    loop(200000) => { local(garbage = 'garbage ' + loop_count) }
    return 'dropped'
  }
}
VESSA

# version N: a block whose answer for x is "N:x*(N+1)", summed in a loop
# and under a protect, and a thread that, told to go, writes "thread N:"
# and its own block's answer for 2N.
edit() {
  # The page ends at its closing bracket: no newline to answer after it.
  page=$(cat <<VESSA
[
local(n = $1, factor = $1 + 1, dir = '$work/threads/')
block_keeper->keep(#n, _() => {
  local(sum = 0, x = #1)
  protect => { loop(#x) => { #sum += #factor } }
  return #n + ':' + #sum
})
local(ends = split_thread => {
  local(times = _() => { return 'thread ' + #n + ':' + (#1 * #factor) })
  local(go = false)
  while(!#go) => {
    protect => {
      handle => { error_code ? sleep(20) }
      file(#dir + 'go')->readString
      #go = true
    }
  }
  local(f = file())
  #f->openWrite(#dir + 'out' + #n)
  #f->writeBytes(bytes(#times->invoke(2 * #n)))
  #f->close
})
'stored ' + #n
]
VESSA
)
  printf '%s' "$page" >"$work/root/store.vessa"
  touch -d "@$((1700000000 + $1))" "$work/root/store.vessa"
}
printf "[ block_keeper->runAll(3) ]" >"$work/root/run.vessa"
printf "[ block_keeper->drop ]" >"$work/root/drop.vessa"
printf "[ web_page_versions_in_process() ]" >"$work/root/versions.vessa"

get() { curl -s -w ' %{http_code}' "$NGINX_URL/$1"; }

port=$(nginx_fixture_free_port)
"$SERVER" -p "$port" -addr 127.0.0.1 >server.out 2>server.err </dev/null &
pid=$!
server_wait_listening "$port" || fault "nothing listens on $port: $(cat server.out server.err)"
nginx_fixture_start "$work/nginx" "127.0.0.1:$port" "$work/root" || fault "nginx did not start"

i=1
want=
while [ $i -le "$versions" ]; do
  edit $i
  answer=$(get store.vessa)
  [ "$answer" = "stored $i 200" ] || { fault "version $i answered: $answer"; break; }
  want="$want${want:+;}$i:$((3 * (i + 1)))"
  answer=$(get run.vessa)
  [ "$answer" = "$want 200" ] || { fault "after version $i the kept blocks answered: $answer"; break; }
  i=$((i + 1))
done
held=$(get versions.vessa)
held=${held% 200}
# Every version but the last is replaced, yet its blocks live on.
[ "$held" -ge "$versions" ] 2>/dev/null || fault "versions in the process while their blocks live: $held"

# The threads run their blocks now, long after their versions were replaced.
touch "$work/threads/go"
tries=0
while [ "$(ls "$work/threads" | grep -c '^out')" -lt "$versions" ] && [ $tries -lt 300 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
i=1
while [ $i -le "$versions" ]; do
  got=$(cat "$work/threads/out$i" 2>/dev/null)
  [ "$got" = "thread $i:$((2 * i * (i + 1)))" ] || fault "the thread of version $i wrote: $got"
  i=$((i + 1))
done
answer=$(get run.vessa)
[ "$answer" = "$want 200" ] || fault "after the threads the kept blocks answered: $answer"

answer=$(get drop.vessa)
[ "$answer" = "dropped 200" ] || fault "the drop answered: $answer"
# The threads' pools end with them, and each connection's thread collects
# before it next waits: a few rounds of parallel requests reach every
# connection nginx keeps, and allow the threads a moment to finish ending.
tries=0
while [ $tries -lt 50 ]; do
  burst=
  for k in 1 2 3 4 5 6 7 8; do
    get versions.vessa >/dev/null &
    burst="$burst $!"
  done
  wait $burst
  left=$(get versions.vessa)
  left=${left% 200}
  [ "$left" -le 4 ] 2>/dev/null && break
  sleep 0.1
  tries=$((tries + 1))
done
# What stays: the newest version of each of the four pages.
[ "$left" -le 4 ] 2>/dev/null || fault "versions in the process once their blocks are gone: $left (of $held)"
answer=$(get run.vessa)
[ "$answer" = " 200" ] || fault "after the drop the keeper answered: $answer"
grep -q . server.err && fault "the server wrote on standard error: $(cat server.err)"
nginx_fixture_stop
kill $pid
wait $pid
exit $failed
