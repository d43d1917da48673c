#!/bin/sh
# A clean stop: SIGTERM, SIGINT or SIGQUIT while a page is in flight lets it
# finish (200 through nginx), removes the socket file the server made and
# ends the server with status 0, over a UNIX socket, TCP and a socket on
# standard input; a second signal ends it at once; a page still running
# 10 s after the signal is not waited for longer, and the upload file it
# holds goes with the process.
# Usage: stop.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
# sleep_page NAME MILLISECONDS: a page that marks its start, then sleeps.
sleep_page() {
  cat >"$work/root/$1.vessa" <<VESSA
local(f = file())
#f->openWrite('$work/started')
#f->close
sleep($2)
return 'slept'
VESSA
}
sleep_page sleep 2000
sleep_page long 8000
# One that holds an upload file while it sleeps past the 10 s.
mkdir uploads
cat >"$work/root/longer.vessa" <<VESSA
local(r = mime_reader('multipart/form-data; boundary=XyZ', '$work/uploads', -1))
#r->_addToBuffer(bytes('--XyZ\r\nContent-Disposition: form-data; name="f"; filename="x"\r\n\r\nheld'))
local(f = file())
#f->openWrite('$work/started')
#f->close
sleep(15000)
return 'slept'
VESSA

# ask PAGE: asks for the page in the background (its status code in code,
# its body in body) and waits until the page has begun.
ask() {
  rm -f started code body
  curl -s -m 30 -o body -w '%{http_code}' "$NGINX_URL/$1.vessa" >code &
  curl_pid=$!
  tries=0
  until [ -e started ] || [ $tries -ge 300 ]; do sleep 0.1; tries=$((tries + 1)); done
  [ -e started ] || fault "$name: the page $1 did not begin"
}

# ended SECONDS: waits at most that long for the server to end; status is
# its exit status, or "running" (the server is then killed).
ended() {
  tries=0
  while kill -0 $pid 2>/dev/null && [ $tries -lt $(($1 * 10)) ]; do sleep 0.1; tries=$((tries + 1)); done
  if kill -0 $pid 2>/dev/null; then
    status=running
    kill -KILL $pid
    wait $pid
  else
    wait $pid
    status=$?
  fi
}

millis() { echo $(($(date +%s%N) / 1000000)); }

# The signal while the page sleeps: the page's answer whole, the socket
# file gone, the closing text, status 0.
port=$(nginx_fixture_free_port)
spawned=$(nginx_fixture_free_port)
while read -r signal name upstream socket line; do
  set -- "$SERVER" -flisten l.sock
  [ "$name" = tcp ] && set -- "$SERVER" -p "$port" -addr 127.0.0.1
  [ "$name" = fstdin ] && set -- spawn-fcgi -n -a 127.0.0.1 -p "$spawned" -- "$SERVER" -fstdin
  server_line_behind_nginx "$name" "$upstream" "$line" "$@"
  ask sleep
  kill -"$signal" $pid
  ended 15
  wait $curl_pid
  [ "$status" = 0 ] || fault "$signal over $name: status $status: $(cat "$name.out" "$name.err")"
  [ "$(cat code) $(cat body)" = "200 slept" ] || fault "$signal over $name: the page in flight answered $(cat code) $(cat body)"
  [ "$socket" = - ] || [ ! -e "$socket" ] || fault "$signal over $name: the socket file is left at $socket"
  grep -qxF "Vessa Server closing (0) No error" "$name.out" || fault "$signal over $name: no closing text: $(cat "$name.out")"
  nginx_fixture_stop
done <<ROWS
TERM flisten unix:$home/l.sock $home/l.sock Starting fastcgi server on socket $home/l.sock
INT tcp 127.0.0.1:$port - Starting fastcgi server on 127.0.0.1:$port
QUIT fstdin 127.0.0.1:$spawned - Starting fastcgi server
ROWS

# A second signal ends the server at once, by its default action, while
# the page still sleeps.
server_line_behind_nginx second "unix:$home/l.sock" "Starting fastcgi server on socket $home/l.sock" "$SERVER" -flisten l.sock
ask long
kill -TERM $pid
sleep 1
kill -0 $pid 2>/dev/null || fault "second signal: the first one ended the server at once"
sent=$(millis)
kill -TERM $pid
ended 2
wait $curl_pid
[ "$status" = 143 ] || fault "second signal: status $status, expected 143 (SIGTERM)"
[ $(($(millis) - sent)) -le 2500 ] || fault "second signal: the server took $(($(millis) - sent)) ms to end"
[ "$(cat body)" = slept ] && fault "second signal: the page was waited for"
nginx_fixture_stop

# A page still running 10 s after the signal: the server ends no earlier
# than then and no later than 2 s after, with status 0, and the upload file
# the page still holds is gone.
server_line_behind_nginx limit "unix:$home/l.sock" "Starting fastcgi server on socket $home/l.sock" "$SERVER" -flisten l.sock
ask longer
[ -n "$(ls uploads)" ] || fault "10 s limit: the page holds no upload file"
sent=$(millis)
kill -TERM $pid
ended 14
took=$(($(millis) - sent))
wait $curl_pid
[ "$status" = 0 ] || fault "10 s limit: status $status"
[ "$took" -ge 10000 ] && [ "$took" -le 12000 ] || fault "10 s limit: the server ended $took ms after the signal"
[ -e "$home/l.sock" ] && fault "10 s limit: the socket file is left"
[ -z "$(ls uploads)" ] || fault "10 s limit: the page's upload file is left: $(ls uploads)"
nginx_fixture_stop
exit $failed
