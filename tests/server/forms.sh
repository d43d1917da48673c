#!/bin/sh
# Form-encoded bodies of many parameters through nginx: a body of a million
# empty-valued names (2 MB of "a&") to a page that reads no parameter grows
# the server's peak resident memory by at most 20 bytes a parameter, since
# the pairs are made only when a page reads them, nor to one that looks up
# a name it does not hold, and to a page that reads them all it is answered
# with its count, the peak growing by at most 150 bytes a parameter.
# Usage: forms.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
printf '<p>[web_request()->params->size]' >"$work/root/count.vessa"
printf '<p>[web_request()->requestMethod]' >"$work/root/method.vessa"
printf "<p>[web_request()->param('b') === void] [action_param('b', -count)]" >"$work/root/one.vessa"
pairs=1000000
awk -v n=$pairs 'BEGIN { while (n-- > 0) printf "a&" }' >many

peak() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; }

# growth PAGE MOST ANSWER: posts the million to the page, which must
# answer ANSWER, the peak growing by at most MOST bytes a parameter.
growth() {
  before=$(peak)
  answer=$(curl -s --data-binary @many "$NGINX_URL/$1.vessa")
  [ "$answer" = "<p>$3" ] || fault "a million parameters to $1: $answer $(tail -n 5 server.out server.err)"
  after=$(peak)
  [ $(((after - before) * 1024)) -le $((pairs * $2)) ] ||
    fault "a million parameters to $1 took the peak from $before kB to $after kB"
echo "growth $1 $before $after" >&2
}

server_behind_nginx server
answer=$(curl -s --data 'a=1&b' "$NGINX_URL/count.vessa")
[ "$answer" = "<p>2" ] || fault "two parameters: $answer"
growth method 20 POST
growth one 20 'true 0'
growth count 150 $pairs
server_stop
exit $failed
