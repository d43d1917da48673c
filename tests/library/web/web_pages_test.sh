#!/bin/sh
# Pages served by the test server behind a real nginx over TCP: templates
# and code pages, status, redirect and download replies, parameters from
# the query and a form body (all of them, and by name), refused and missing pages, failures that tell
# nothing of themselves, header injection, many headers, the body limit, a page thread's
# own variables, pages edited at once and after they have stood, and pages
# that run at the same time.
# Usage: web_pages_test.sh SERVER
server=$1
support=$(cd "$(dirname "$0")/../../support" && pwd)
. "$support/script_test.sh"
. "$support/nginx_fixture.sh"
root=$work/root
mkdir -p "$root"
printf "<p>Hello, [ 'world' ]!</p>\n" >"$root/hello.vessa"
echo "return 'x' + 1" >"$root/code.vessa"
echo "web_response()->setStatus(204, 'No Content')" >"$root/nocontent.vessa"
echo "web_response()->redirectTo('/b')" >"$root/redirect.vessa"
echo "web_response()->sendFile(bytes('abc'), 'a.txt', -type='text/plain', -charset='UTF-8')" >"$root/download.vessa"
cat >"$root/params.vessa" <<'PAGE'
local(out = '')
with p in web_request()->params do {
  #out = #out + #p->first + ' ' + (#p->second->isA(::void) ? 'void' | #p->second->asString) + '\n'
}
return #out + action_param('x') + ' ' + action_param('x', -count) + ' ' + action_param('x', 2) + ' [' + action_param('nope') + '] ' + web_request()->requestMethod + ' ' + web_request()->isXHR
PAGE
# The same read by name alone, before the page reads them all.
cat >"$root/named.vessa" <<'PAGE'
return action_param('x') + ' ' + action_param('x', -count) + ' ' + action_param('x', 2) + ' ' + action_param('x', 3) + ' ' + action_param('y', -count) + ' ' + (web_request()->param('y') === void) + ' ' + web_request()->param('z')->asString + ' [' + action_param('nope') + ']'
PAGE
echo '[sys_exit(1)]' >"$root/x.txt"
echo 'a' >"$root/a.txt"
echo "return 'upper'" >"$root/upper.VESSA"
mkdir "$root/folder.vessa"
echo "<p>part</p>[fail(-1, 'secret-42')]" >"$root/fail.vessa"
echo 'local(x = ' >"$root/syntax.vessa"
echo 'web_response()->setStatus(200, "a\r\nSet-Cookie: x")' >"$root/inject.vessa"
# Header lines a page puts into its response itself, a line break in the
# value, in the name, or before a halt.
echo 'web_response()->headers->insert(pair("X-A", "a\r\nSet-Cookie: x"))' >"$root/inject_value.vessa"
echo 'web_response()->headers->insert(pair("Set-Cookie: x\nX-B", "b"))' >"$root/inject_name.vessa"
echo 'web_response()->headers->insert(pair("X-A", "a\nSet-Cookie: x"))
vessaapp_content_rep_halt("halted")' >"$root/inject_halt.vessa"
echo "var(v) = 'secret'
return 'set '" >"$root/setvar.vessa"
echo "return threadvar_find(::v)->isA(::void) ? 'empty' | 'found'" >"$root/getvar.vessa"
echo "sleep(1000)
return 'slept'" >"$root/sleep.vessa"

port=$(nginx_fixture_free_port)
WEB_TEST_LISTEN=tcp:$port "$server" >server.log 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT
nginx_fixture_start "$work" "127.0.0.1:$port" "$root" || exit 1

# fetch PATH [CURL-ARGS...]: code holds the status, head and body the answer.
fetch() {
  page=$1
  shift
  code=$(curl -s -o body -D head -w '%{http_code}' "$@" "$NGINX_URL$page")
}
# answers NAME CODE BODY: the last fetch answered CODE with exactly BODY.
answers() {
  [ "$code" = "$2" ] || fault "$1: status $code, expected $2"
  printf '%s' "$3" | cmp -s - body || fault "$1: body '$(cat body)', expected '$3'"
}
has_header() {
  tr -d '\r' <head | grep -qix "$2" || fault "$1: no header '$2' in $(cat head)"
}

# The server has started once nginx no longer answers 502.
for try in $(seq 1 100); do
  fetch /hello.vessa
  [ "$code" != 502 ] && break
  sleep 0.1
done

fetch /hello.vessa
answers template 200 "<p>Hello, world!</p>
"
has_header template 'Content-Type: text/html; charset=UTF-8'
fetch /code.vessa
answers code 200 x1
fetch /nocontent.vessa
answers status 204 ''
fetch /redirect.vessa
answers redirect 302 ''
has_header redirect 'Location: /b'
fetch /download.vessa
answers download 200 abc
has_header download 'Content-Type: text/plain; charset=UTF-8'
has_header download 'Content-Disposition: attachment; filename="a.txt"'

fetch '/params.vessa?x=1&x=2&y' --data 'z=%41+b'
answers params 200 "x 1
x 2
y void
z A b
1 2 2 [] POST false"
fetch '/named.vessa?x=1&y&X=2' --data 'x=%41+b&z=3'
answers "params by name" 200 "1 3 2 A b 1 true 3 []"
fetch '/named.vessa?x=1' -F x=m -F z=9
answers "multipart params by name" 200 "1 2 m  0 true 9 []"
fetch '/params.vessa' -H 'X-Requested-With: xmlhttprequest'
answers xhr 200 " 0  [] GET true"

# nginx passes each header as a parameter: past the reader's first room for
# them, the first ones (the page's path among them) are kept.
many=$(for i in $(seq 1 60); do printf -- '-H X-Many-%s:%s ' "$i" "$i"; done)
fetch '/params.vessa?x=1' $many
answers "60 headers" 200 "x 1
1 1  [] GET false"

fetch /missing.vessa
[ "$code" = 404 ] || fault "missing page: status $code"
fetch /x.txt
[ "$code" = 403 ] || fault "not a page: status $code"
fetch /a.txt/b.vessa
[ "$code" = 404 ] || fault "below a file: status $code"
fetch /upper.VESSA
[ "$code" = 403 ] || fault "an ending in other case: status $code"
fetch /folder.vessa
[ "$code" = 403 ] || fault "a folder: status $code"
fetch /hello.vessa
[ "$code" = 200 ] || fault "after refusals: status $code"

fetch /fail.vessa
[ "$code" = 500 ] || fault "failure: status $code"
grep -q -e part -e secret-42 -e "$root" body && fault "failure: the body tells: $(cat body)"
fetch /syntax.vessa
[ "$code" = 500 ] || fault "syntax error: status $code"
grep -q -e "$root" -e Parser body && fault "syntax error: the body tells: $(cat body)"
fetch /inject.vessa
[ "$code" = 500 ] || fault "status text with a line end: status $code"
grep -qi set-cookie head && fault "status text with a line end: $(cat head)"
for injected in inject_value inject_name inject_halt; do
  fetch /$injected.vessa
  [ "$code" = 500 ] || fault "$injected: status $code"
  grep -qi set-cookie head && fault "$injected: $(cat head)"
done

head -c 9437184 /dev/zero | tr '\0' a >big
fetch /hello.vessa --data-binary @big -H 'Content-Type: application/octet-stream'
[ "$code" = 413 ] || fault "9 MiB body: status $code"
fetch /hello.vessa
[ "$code" = 200 ] || fault "after a dropped body: status $code"

# One curl reuses its connection to nginx, and so nginx's kept upstream one.
both=$(curl -s "$NGINX_URL/setvar.vessa" "$NGINX_URL/getvar.vessa")
[ "$both" = "set empty" ] || fault "thread variables: $both"

echo "return 'one'" >"$root/edited.vessa"
fetch /edited.vessa
answers "before the edit" 200 one
echo "return 'two'" >"$root/edited.vessa"
fetch /edited.vessa
answers "after the edit" 200 two

# Pages that have stood long enough to be served without a read: one
# rewritten in place with its modification time put back, one replaced by a
# file of the same size and time renamed over it.
echo "return 'old'" >"$root/inplace.vessa"
echo "return 'old'" >"$root/renamed.vessa"
echo "return 'left'" >"$root/left.vessa"
echo "return 'right'" >"$root/right.vessa"
sleep 3
fetch /inplace.vessa
answers "in place, before" 200 old
fetch /renamed.vessa
answers "renamed, before" 200 old
touch -r "$root/inplace.vessa" stamp
echo "return 'new'" >"$root/inplace.vessa"
touch -r stamp "$root/inplace.vessa"
echo "return 'new'" >new.vessa
touch -r "$root/renamed.vessa" new.vessa
mv new.vessa "$root/renamed.vessa"
fetch /inplace.vessa
answers "in place, after" 200 new
fetch /renamed.vessa
answers "renamed, after" 200 new
rm "$root/inplace.vessa"
fetch /inplace.vessa
[ "$code" = 404 ] || fault "removed page: status $code"

# A page's source asked after another page's refusal is its own.
fetch /left.vessa
answers "left page" 200 left
fetch /right.vessa
answers "right page" 200 right
printf "web_page_refusal('%s')\nreturn web_page_source('%s')->invoke\n" "$root/left.vessa" "$root/right.vessa" >"$root/cross.vessa"
fetch /cross.vessa
answers "source after another page's refusal" 200 right

start=$(date +%s%N)
curl -s -o slept1 "$NGINX_URL/sleep.vessa" &
first=$!
curl -s -o slept2 "$NGINX_URL/sleep.vessa"
wait $first
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$(cat slept1 slept2)" = sleptslept ] || fault "sleeping pages: $(cat slept1 slept2)"
[ "$took" -ge 1000 ] && [ "$took" -le 3000 ] || fault "two sleeping pages took $took ms"

grep -q "^Failure while serving page: $root/fail.vessa -1 secret-42\$" server.log ||
  fault "no failure line: $(cat server.log)"
grep -q "^Failure while serving page: $root/syntax.vessa -1 Parser error. " server.log ||
  fault "no parser failure line: $(cat server.log)"
grep -q "^Failure while serving page: $root/inject.vessa -9956 Invalid parameter\$" server.log ||
  fault "no line for the injected status: $(cat server.log)"
for injected in inject_value inject_name inject_halt; do
  grep -q "^Failure while serving page: $root/$injected.vessa -9956 Invalid parameter\$" server.log ||
    fault "no line for the header of $injected: $(cat server.log)"
done
kill -0 $server_pid || fault "the server is gone"
exit $failed
