#!/bin/sh
# Form-encoded bodies of many parameters through nginx: a body of a million
# empty-valued names (2 MB of "a&") is answered with its count, and the
# server's peak resident memory grows by at most 250 bytes a parameter
# while it decodes them (their pairs and names alone take about 150).
# Usage: forms.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
printf '<p>[web_request()->params->size]' >"$work/root/count.vessa"
pairs=1000000
awk -v n=$pairs 'BEGIN { while (n-- > 0) printf "a&" }' >many

peak() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; }

server_behind_nginx server
answer=$(curl -s --data 'a=1&b' "$NGINX_URL/count.vessa")
[ "$answer" = "<p>2" ] || fault "two parameters: $answer"
before=$(peak)
answer=$(curl -s --data-binary @many "$NGINX_URL/count.vessa")
[ "$answer" = "<p>$pairs" ] || fault "a million parameters: $answer $(tail -n 5 server.out server.err)"
after=$(peak)
[ $(((after - before) * 1024)) -le $((pairs * 250)) ] ||
  fault "a million parameters took the peak from $before kB to $after kB"
server_stop
exit $failed
