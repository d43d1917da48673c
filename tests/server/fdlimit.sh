#!/bin/sh
# The server at its descriptor limit: its soft limit is set from 250 to 320
# in steps of 10 while it runs, and at each step 120 connections are held
# at once, each one request kept open, three descriptors apiece (the socket
# and its thread's pipe pair), more than the limit allows. The server must
# live through each step, close the connections it cannot serve (or leave
# them waiting until others close), log the refusals once per burst rather
# than once per connection, give back the descriptors once the held
# connections close and answer the next request. Then a page that takes
# every descriptor left and drops them on a kept connection: the next
# connection is served while that one is kept.
# Usage: fdlimit.sh SERVER LIBRARIES CLIENT
SERVER=$1 LIBRARIES=$2 CLIENT=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
printf "<p>Hello, [ 'world' ]!</p>\n" >"$work/hello.vessa"
held=120

# descriptors: how many the server holds now.
descriptors() {
  ls /proc/$pid/fd | wc -l
}

# answers: one request on a connection of its own, answered whole.
answers() {
  "$CLIENT" "127.0.0.1:$port" one "$work/hello.vessa" >one.out 2>&1
  grep -q '^status 200 body 21 .* end 1 ' one.out
}

server_listening server
answers || fault "the first request: $(cat one.out)"
base=$(descriptors)
[ "$base" -lt 200 ] || fault "$base descriptors before the first step"

mkfifo hold
refused=0
for limit in 250 260 270 280 290 300 310 320; do
  prlimit --pid "$pid" --nofile="$limit:" || fault "$limit: the limit was not set"
  "$CLIENT" "127.0.0.1:$port" hold "$work/hello.vessa" "$held" >held.out 2>&1 <hold &
  holder=$!
  exec 3>hold
  tries=0
  until [ -s held.out ] || [ $tries -ge 300 ]; do sleep 0.1; tries=$((tries + 1)); done
  kill -0 "$pid" 2>/dev/null || {
    fault "$limit: the server died holding $held connections: $(cat held.out; tail -n 5 server.out server.err)"
    exec 3>&-
    wait $holder
    break
  }
  # More than the limit allows were asked for: some are closed or wait
  # unanswered until others close.
  read -r word answered word closed <held.out
  [ "$word" = closed ] && [ "$answered" -lt "$held" ] || fault "$limit: all answered: $(cat held.out)"
  refused=$((refused + closed))
  exec 3>&-
  wait $holder
  # The connections' threads close their ends in their own time: a loaded
  # machine may take seconds. One sample decides, as the server may open a
  # descriptor of its own for a moment between two samples.
  tries=0 open=$(descriptors)
  until [ "$open" -le "$base" ] || [ $tries -ge 300 ]; do sleep 0.1; tries=$((tries + 1)) open=$(descriptors); done
  [ "$open" -le "$base" ] || fault "$limit: $open descriptors after the connections closed, $base before"
  answers || fault "$limit: no answer after the connections closed: $(cat one.out)"
done

kill -0 "$pid" 2>/dev/null || fault "the server is gone: $(tail -n 5 server.out server.err)"
# Each step refused dozens of connections; a burst of them is one line, and
# the first connection served more than 5 s after its last refusal ends it
# with their counts.
lines=$(grep -c '^Refusing connections: ' server.out)
[ "$lines" -ge 1 ] && [ "$lines" -le 8 ] || fault "$lines lines of refusals: $(head -20 server.out)"
sleep 6
answers || fault "no answer after the bursts: $(cat one.out)"
ends=$(grep -c '^Refused [0-9]* connections, [0-9]* accepts failed$' server.out)
[ "$ends" = "$lines" ] || fault "$lines bursts, $ends ends of them: $(head -20 server.out)"
# The server closed at least the connections the client saw closed (it may
# have closed more after the client stopped looking).
logged=$(awk '/^Refused [0-9]* connections, / { n += $2 } END { print n + 0 }' server.out)
[ "$refused" -gt 0 ] && [ "$logged" -ge "$refused" ] || fault "$logged refusals logged, $refused seen closed"
kill "$pid" 2>/dev/null
wait "$pid"

# A page that opens files until the process has no descriptor left, then
# drops them, on a kept connection: the next connection is answered while
# the first waits for its next request, not once that one ends idle.
cat >"$work/hog.vessa" <<'VESSA'
local(held = array())
if(web_request()->param('hog')) => {
  protect => {
    while(true) => {
      local(f = file('/dev/null'))
      #f->openRead
      #held->insert(#f)
    }
  }
}
return 'held ' + #held->size
VESSA
VESSA9_MAX_OPEN_FILES=100 server_listening hogged
"$CLIENT" "127.0.0.1:$port" after "$work/hog.vessa" hog=1 >after.out 2>&1
grep -q '^status 200 body 6 ' after.out && [ "$(sed -n 2p after.out)" = open ] ||
  fault "a connection after the files a kept connection's page dropped: $(cat after.out)"
kill "$pid" 2>/dev/null
wait "$pid"
exit $failed
