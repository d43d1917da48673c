#!/bin/sh
# Pages served through nginx over each listening point the server program
# takes: TCP, a UNIX socket (-flisten), a proxy socket (-fproxy) and a
# socket on standard input (-fstdin, as spawn-fcgi hands it over). Each
# answers the page whole, and after 2000 more requests the server holds the
# descriptors it held after the first ones. Over TCP, pages also call what
# the start-up scripts defined and read the status object, a page is served
# while another compiles, and a page whose recursion has no end fails alone.
# Pages that leave files open are all answered at a low descriptor limit.
# Usage: pages.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
# One nginx worker, so that the connections it keeps to the server are
# all made by the first requests, whichever worker would have taken them.
export NGINX_WORKERS=1
# Should the bound on nested calls fail, the endless page fails this case
# instead of taking the machine's memory.
ulimit -v 8000000
printf "<p>Hello, [ 'world' ]!</p>\n" >"$work/root/hello.vessa"
printf '<p>Hello, world!</p>\n' >"$work/hello.want"

# get PATH: the page's status code in code, its body in body.
get() {
  code=$(curl -s -o body -w '%{http_code}' "$NGINX_URL/$1")
}

# serve NAME UPSTREAM LINE COMMAND...: starts the server, waits for LINE,
# puts nginx in front of it and checks the page and the descriptors.
serve() {
  name=$1
  server_line_behind_nginx "$@"
  get hello.vessa
  [ "$code" = 200 ] || fault "$name: status $code"
  cmp -s body "$work/hello.want" || fault "$name: the page answered: $(cat body)"
  # The connections nginx keeps to the server are made by the first few; it
  # may close some of them later, so fewer descriptors are no leak.
  for i in 1 2 3 4 5 6 7 8 9 10; do get hello.vessa; done
  held=$(ls /proc/$pid/fd | wc -l)
  i=0
  while [ $i -lt 2000 ]; do printf 'url = "%s"\noutput = "/dev/null"\n' "$NGINX_URL/hello.vessa"; i=$((i + 1)); done >urls
  curl -s -K urls -w '%{http_code}\n' | sort | uniq -c | sed 's/^ *//' >codes
  [ "$(cat codes)" = "2000 200" ] || fault "$name: 2000 requests answered: $(cat codes)"
  now=$(server_descriptors $pid "$held")
  [ "$now" -le "$held" ] || fault "$name: $held descriptors after the first requests, $now after 2000 more"
  server_stop
}

# Over TCP, with start-up scripts: one defines what a page calls, one takes
# 1.5 s, which the status object's uptime counts.
cat >"$home/VessaStartup/a.vessa" <<'VESSA'
define startup_greeting() => 'greeted by a start-up script'
sleep(1500)
VESSA
printf '[startup_greeting()]' >"$work/root/greet.vessa"
printf '[vessapro_system_status->start->asString]' >"$work/root/start.vessa"
echo 'define endless(n::integer) => { return endless(#n + 1) + 1 } endless(0)' >"$work/root/endless.vessa"
printf '[vessapro_system_status->uptime->asString]' >"$work/root/uptime.vessa"
started=$(date +%s)
server_behind_nginx status
# At least the 1.5 s of the start-up script, at most the whole run so far.
get uptime.vessa
elapsed=$(($(date +%s) - started + 1))
seconds=$(awk -F: '/^[0-9]+:[0-5][0-9]:[0-5][0-9]$/ { print $1 * 3600 + $2 * 60 + $3 }' body)
[ -n "$seconds" ] && [ "$seconds" -ge 1 ] && [ "$seconds" -le "$elapsed" ] ||
  fault "uptime of the first request: $code $(cat body), $elapsed s after the start"
get greet.vessa
[ "$code $(cat body)" = "200 greeted by a start-up script" ] || fault "a page calling a start-up definition: $code $(cat body)"
# A page's first compile, a long one here, holds up no other page: a page
# that defines a method (which takes the registry's lock) is answered while
# the long page still compiles, not once it is done.
i=0
while [ $i -lt 100 ]; do
  printf 'define long_m%d(a::integer, b = 2) => {\n  local(s = 0, i = 0)\n  while(#i < #a) => {\n' $i
  printf '    #i += 1\n    #s += #i * #b\n  }\n  return #s + %d\n}\n' $i
  i=$((i + 1))
done >"$work/root/long.vessa"
printf "[define page_helper() => 'helped'][page_helper()]" >"$work/root/helper.vessa"
get helper.vessa
curl -s -o long.body -w '%{http_code} %{time_total}' "$NGINX_URL/long.vessa" >long.out &
long=$!
sleep 1
helper=$(curl -s -o body -w '%{http_code} %{time_total}' "$NGINX_URL/helper.vessa")
wait $long
read -r long_code long_time <long.out
[ "$long_code" = 200 ] || fault "the long page: status $long_code"
[ "${helper% *} $(cat body)" = "200 helped" ] || fault "the page beside the long one: $helper $(cat body)"
# Answered at once, it takes a small part of the long page's time after the
# second this waited; held up, about all of it.
awk -v h="${helper#* }" -v l="$long_time" 'BEGIN { exit !(h < (l - 1) / 2) }' ||
  fault "a page waited for another's compile: ${helper#* } s beside ${long_time} s"
# A recursion without end fails its page alone once its calls nest past the
# bound, and the failure is logged; the server serves the next page.
get endless.vessa
[ "$code" = 500 ] || fault "a recursion without end: status $code"
get greet.vessa
[ "$code" = 200 ] || fault "after a recursion without end: status $code"
nested="Failure while serving page: $work/root/endless.vessa -1 Calls were nested more than 1000000 deep"
tries=0
until grep -qxF -- "$nested" status.out || [ $tries -ge 100 ]; do sleep 0.1; tries=$((tries + 1)); done
grep -qxF -- "$nested" status.out || fault "no line for the recursion without end: $(cat status.out)"
get start.vessa
cp body start1
get start.vessa
cmp -s body start1 || fault "the start moment changed: $(cat start1) then $(cat body)"
grep -q '^20[0-9][0-9]-[01][0-9]-[0-3][0-9]T' start1 || fault "the start moment: $(cat start1)"
server_stop
rm "$home/VessaStartup/a.vessa"

# Pages that leave the files they open unclosed, ten times as many as the
# server may hold open, over four kept connections: every request is
# answered, since an open that finds no descriptor left, the page's own or
# the server's of the page file (read again at each request while its time
# lies ahead), collects its thread's dead ones and tries again.
printf "[local(f = file('/etc/hostname')) #f->openRead]open" >"$work/root/unclosed.vessa"
touch -d '+1 hour' "$work/root/unclosed.vessa"
VESSA9_MAX_OPEN_FILES=200 server_behind_nginx unclosed
urls=$(i=0; while [ $i -lt 500 ]; do echo "$NGINX_URL/unclosed.vessa"; i=$((i + 1)); done)
clients=
for client in 1 2 3 4; do
  curl -s -w '%{http_code}\n' $urls >"unclosed.$client" &
  clients="$clients $!"
done
wait $clients
answered=$(cat unclosed.1 unclosed.2 unclosed.3 unclosed.4 | grep -c '^open200$')
[ "$answered" = 2000 ] || fault "pages leaving files open: $answered of 2000 answered: $(grep -m 1 -F 'Failure' unclosed.out)"
server_stop

port=$(nginx_fixture_free_port)
serve tcp "127.0.0.1:$port" "Starting fastcgi server on 127.0.0.1:$port" "$SERVER" -p "$port" -addr 127.0.0.1
serve flisten "unix:$home/l.sock" "Starting fastcgi server on socket $home/l.sock" "$SERVER" -flisten l.sock
serve fproxy "unix:$home/p.sock" "Starting fastcgi server on proxy socket $home/p.sock" "$SERVER" -fproxy p.sock
port=$(nginx_fixture_free_port)
serve fstdin "127.0.0.1:$port" "Starting fastcgi server" spawn-fcgi -n -a 127.0.0.1 -p "$port" -- "$SERVER" -fstdin
exit $failed
