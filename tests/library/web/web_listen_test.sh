#!/bin/sh
# The three listening points behind a real nginx: a TCP port, a UNIX-domain
# socket (a socket left at its path is replaced) and a listening socket
# handed over on standard input. On each, 2000 requests over many
# connections leave the server holding the descriptors it held after the
# first; then wrk with 500 connections for 4 s gets only 2xx answers and
# nginx logs no upstream error.
# Usage: web_listen_test.sh SERVER
server=$1
support=$(cd "$(dirname "$0")/../../support" && pwd)
. "$support/script_test.sh"
. "$support/nginx_fixture.sh"
mkdir root
printf "<p>Hello, [ 'world' ]!</p>\n" >root/hello.vessa
trap 'kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT

# Descriptors the server holds once nginx has closed its kept connections.
descriptors() {
  nginx_fixture_stop
  sleep 1
  ls "/proc/$server_pid/fd" | wc -l
}

# requests COUNT: COUNT requests from 8 clients at once, each over one kept
# connection; prints the answers that were not 200.
requests() {
  per=$(($1 / 8))
  for client in 1 2 3 4 5 6 7 8; do
    seq 1 $per | sed "s|.*|url = \"$NGINX_URL/hello.vessa\"\\noutput = \"/dev/null\"|" >urls.$client
    curl -s -w '%{http_code}\n' -K urls.$client >codes.$client &
  done
  wait
  cat codes.* | grep -vc '^200$'
}

# serve NAME UPSTREAM: the server has started on UPSTREAM (pid server_pid).
serve() {
  nginx_fixture_start "$work/$1" "$2" "$work/root" || { fault "$1: nginx did not start"; return; }
  for try in $(seq 1 100); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$NGINX_URL/hello.vessa")" = 200 ] && break
    sleep 0.1
  done
  : >"$NGINX_ERROR_LOG"
  first=$(descriptors)
  nginx_fixture_start "$work/$1" "$2" "$work/root"
  bad=$(requests 2000)
  [ "$bad" = 0 ] || fault "$1: $bad of 2000 requests not answered 200"
  after=$(descriptors)
  [ "$after" = "$first" ] || fault "$1: $first descriptors after the first request, $after after 2000"
  nginx_fixture_start "$work/$1" "$2" "$work/root"
  : >"$NGINX_ERROR_LOG"
  wrk -t 2 -c 500 -d 4s "$NGINX_URL/hello.vessa" >wrk.out 2>&1
  grep -q 'Non-2xx' wrk.out && fault "$1: answers that were not 2xx: $(cat wrk.out)"
  grep -q upstream "$NGINX_ERROR_LOG" && fault "$1: nginx logged upstream errors: $(grep upstream "$NGINX_ERROR_LOG" | head -3)"
  nginx_fixture_stop
  kill $server_pid || fault "$1: the server ended early: $(tail -5 "$1.log")"
  wait $server_pid 2>/dev/null
}

port=$(nginx_fixture_free_port)
WEB_TEST_LISTEN=tcp:$port "$server" >tcp.log 2>&1 &
server_pid=$!
serve tcp "127.0.0.1:$port"

# A socket left by an earlier server, killed without its stop, is replaced.
socket=$work/fastcgi.sock
WEB_TEST_LISTEN=unix:$socket "$server" >first.log 2>&1 &
server_pid=$!
for try in $(seq 1 100); do
  [ -S "$socket" ] && break
  sleep 0.1
done
kill -KILL $server_pid
wait $server_pid 2>/dev/null
[ -S "$socket" ] || fault "no socket left at $socket"
WEB_TEST_LISTEN=unix:$socket "$server" >unix.log 2>&1 &
server_pid=$!
serve unix "unix:$socket"

port=$(nginx_fixture_free_port)
WEB_TEST_LISTEN=stdin spawn-fcgi -n -a 127.0.0.1 -p "$port" -- "$server" >stdin.log 2>&1 &
server_pid=$!
serve stdin "127.0.0.1:$port"
exit $failed
