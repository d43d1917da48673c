#!/bin/sh
# Pages that never return, through nginx. With twice as many looping pages
# as the OS threads that run script threads (two workers and the main
# thread), a plain page still answers, and once their clients give up the
# looping pages end with the closed connection's failure, logged with their
# path. Past VESSA9_PAGE_TIME_LIMIT a page ends with a 500 and the log
# line, also in the middle of a regular expression's search, a sleep or a
# wait for a descriptor without a time limit, and so does a request whose
# form is still being read, a limit of 0
# is none, and a limit that is no whole number of seconds fails the start.
# Usage: slices.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
unset VESSA9_PAGE_TIME_LIMIT
export VESSA9_THREAD_WORKERS_COUNT=2
loopers=6
printf '<p>Hello, world!</p>\n' >"$work/root/hello.vessa"
cat >"$work/root/spin.vessa" <<'VESSA'
stdoutnl('spinning')
local(n = 0)
while(true) => {
  #n = #n + 1
}
VESSA
# A search that backtracks for hours: no loop round of the page's comes
# while it runs.
cat >"$work/root/backtrack.vessa" <<'VESSA'
stdoutnl('backtracking')
regexp('(a+)+$', '', 'a' * 60 + 'b', false)->find
VESSA
cat >"$work/root/sleeper.vessa" <<'VESSA'
sleep(60000)
VESSA
# Waits without a time limit, on the workers' readiness set (an accept) and
# on the event thread (a read of a connection nobody writes to).
cat >"$work/root/acceptor.vessa" <<VESSA
local(listener = net_named_pipe)
#listener->bind('$work/acceptor.sock')
#listener->listen
io_net_accept(#listener->fd, -1)
VESSA
cat >"$work/root/reader.vessa" <<VESSA
local(listener = net_named_pipe, client = net_named_pipe)
#listener->bind('$work/reader.sock')
#listener->listen
#client->connect('$work/reader.sock')
#client->fd->read(10, -1)
VESSA
cat >"$work/root/busy.vessa" <<'VESSA'
local(end = micros() + 1500000)
while(micros() < #end) => {
}
return 'busy for 1.5 s'
VESSA

# lines N TEXT FILE: waits (at most 30 s) until FILE holds N lines TEXT.
lines() {
  tries=0
  until [ "$(grep -cxF -- "$2" "$3")" -ge "$1" ] || [ $tries -ge 300 ]; do sleep 0.1; tries=$((tries + 1)); done
  [ "$(grep -cxF -- "$2" "$3")" -ge "$1" ]
}

server_behind_nginx loops
clients=
i=0
while [ $i -lt $loopers ]; do
  curl -s -o /dev/null -m 120 "$NGINX_URL/spin.vessa" &
  clients="$clients $!"
  i=$((i + 1))
done
lines $loopers spinning loops.out || fault "the looping pages did not all start: $(cat loops.out loops.err)"
answer=$(curl -s -m 10 -w ' %{http_code}' "$NGINX_URL/hello.vessa")
[ "$answer" = "<p>Hello, world!</p>
 200" ] || fault "a plain page beside $loopers looping ones: $answer"
# The shell's note of each job it killed stays out of the output.
{
  kill $clients
  wait $clients
} 2>/dev/null
closed="Failure while serving page: $work/root/spin.vessa -1 The page's connection was closed by the web server"
lines $loopers "$closed" loops.out ||
  fault "the looping pages did not end when their clients left: $(grep -c 'Failure while' loops.out) ended"
answer=$(curl -s -m 10 -w ' %{http_code}' "$NGINX_URL/hello.vessa")
[ "$answer" = "<p>Hello, world!</p>
 200" ] || fault "a plain page after the looping ones ended: $answer"
server_stop

# A limit of one second: the looping page, the one searching and the one
# asleep answer 500 after one to three seconds, and the log names them; a
# plain page is unaffected.
# ended PAGE WHAT: PAGE, past the limit, answers so and is logged.
ended() {
  answer=$(curl -s -o /dev/null -m 20 -w '%{http_code} %{time_total}' "$NGINX_URL/$1.vessa")
  set -- $answer "$1" "$2"
  [ "$1" = 500 ] || fault "$4 past the limit: status $1"
  awk -v t="$2" 'BEGIN { exit !(t >= 1 && t <= 3) }' || fault "$4 past a limit of 1 s answered after $2 s"
  lines 1 "Failure while serving page: $work/root/$3.vessa -1712 The page ran longer than 1 seconds" limit.out ||
    fault "no log line for $4 past the limit: $(cat limit.out)"
}
VESSA9_PAGE_TIME_LIMIT=1 server_behind_nginx limit
ended spin 'a page'
answer=$(curl -s -m 10 -w ' %{http_code}' "$NGINX_URL/hello.vessa")
[ "$answer" = "<p>Hello, world!</p>
 200" ] || fault "a plain page under a limit of 1 s: $answer"
answer=$(curl -s -o /dev/null -m 20 -w '%{http_code}' "$NGINX_URL/busy.vessa")
[ "$answer" = 500 ] || fault "a page busy for 1.5 s under a limit of 1 s: $answer"
ended backtrack 'a search'
ended sleeper 'a sleep'
ended acceptor 'an accept without a time limit'
ended reader 'a read without a time limit'
server_stop

# A form still being decoded for its page when the limit passes, as a
# large one may be (here a start-up script's decoding that never ends),
# answers and logs as its page would; a page that reads no parameter never
# waits for it.
cat >"$home/VessaStartup/endless_params.vessa" <<'VESSA'
define web_page_params(request::fastcgi_request, form::any) => {
  while(true) => {
  }
}
VESSA
printf '<p>[web_request()->param("a")]</p>\n' >"$work/root/param.vessa"
VESSA9_PAGE_TIME_LIMIT=1 server_behind_nginx reading
answer=$(curl -s -o /dev/null -m 20 -w '%{http_code}' --data 'a=1' "$NGINX_URL/param.vessa")
[ "$answer" = 500 ] || fault "a form read past the limit: status $answer"
lines 1 "Failure while serving page: $work/root/param.vessa -1712 The page ran longer than 1 seconds" reading.out ||
  fault "no log line for the form read past the limit: $(cat reading.out)"
answer=$(curl -s -m 20 -w ' %{http_code}' --data 'a=1' "$NGINX_URL/hello.vessa")
[ "$answer" = "<p>Hello, world!</p>
 200" ] || fault "a page that reads no parameter of an endless form: $answer"
server_stop
rm "$home/VessaStartup/endless_params.vessa"

# A limit of 0 is none: the page busy for 1.5 s answers.
VESSA9_PAGE_TIME_LIMIT=0 server_behind_nginx none
answer=$(curl -s -m 20 -w ' %{http_code}' "$NGINX_URL/busy.vessa")
[ "$answer" = "busy for 1.5 s 200" ] || fault "a page busy for 1.5 s without a limit: $answer $(cat none.out)"
server_stop

# A limit that is no whole number of seconds ends the server at its start.
for bad in abc -1 1.5 ''; do
  server_until never bad.out env VESSA9_PAGE_TIME_LIMIT="$bad" "$SERVER" -p "$(nginx_fixture_free_port)" -addr 127.0.0.1
  [ "$status" != running ] || fault "a limit of '$bad': the server still runs"
  grep -qF "VESSA9_PAGE_TIME_LIMIT is no whole number of seconds: $bad" bad.out ||
    fault "a limit of '$bad': $(cat bad.out bad.out.err)"
done
exit $failed
