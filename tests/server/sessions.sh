#!/bin/sh
# Sessions through nginx, kept by curl's cookie jars, for each driver: a
# variable a page sets is read by the next request of the same jar and by
# no other, is saved also when the page fails, and the cookie is HttpOnly,
# SameSite=Strict and rooted at the page's path. A forged, unknown or
# expired key gets a new session, never another's variables, of two
# cookies of the name the first counts, and a cookie of a second Cookie
# line counts as one of the first; session_end
# removes the stored session; a session read unchanged within the minute
# of its last write is not written again. Two server processes behind one
# nginx share the SQLite store.
# Usage: sessions.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
# The page: starts the session "admin" with the driver named, keeps the
# variable quick_code_val, sets it from v when given, fails when asked, and
# answers the variable between brackets.
cat >"$work/root/s.vessa" <<'VESSA'
session_start('admin', -expires=1500, -driver=action_param('driver'))
session_addVar('admin', 'quick_code_val')
if(action_param('v')->size > 0) => {
  var(quick_code_val = action_param('v'))
}
if(action_param('fail')->size > 0) => {
  fail(-1, 'the page failed')
}
if(action_param('end')->size > 0) => {
  session_end('admin')
}
return '[' + threadvar_get(::quick_code_val, '', ::any) + '] ' + session_id('admin')
VESSA
server_behind_nginx sessions
store=$home/SQLiteDBs/vessa_session

# get JAR QUERY: the page's status in code, its body in body, its headers
# in head.
get() {
  code=$(curl -s -b "$1" -c "$1" -D head -o body -w '%{http_code}' "$NGINX_URL/s.vessa?$2")
}
value() { sed 's/\] .*/]/' body; }
key() { sed 's/.*\] //' body; }

for driver in sqlite memory; do
  rm -f a b
  get a "driver=$driver&v=one%3C/textarea%3E"
  [ "$code $(value)" = "200 [one</textarea>]" ] || fault "$driver: the first page: $code $(cat body)"
  first=$(key)
  printf '%s\n' "$first" | grep -qx '[0-9a-f]\{32\}' || fault "$driver: the key $first"
  grep -qi "^Set-Cookie: _vessa_session_admin=$first; Path=/; HttpOnly; SameSite=Strict" head ||
    fault "$driver: the cookie: $(grep -i set-cookie head)"
  get a "driver=$driver"
  [ "$code $(cat body)" = "200 [one</textarea>] $first" ] || fault "$driver: the same jar: $code $(cat body)"
  get b "driver=$driver"
  [ "$code $(value)" = "200 []" ] && [ "$(key)" != "$first" ] || fault "$driver: another jar: $code $(cat body)"
  second=$(key)
  # A failing page still saves its variables.
  get a "driver=$driver&v=two&fail=1"
  [ "$code" = 500 ] || fault "$driver: the failing page: $code"
  get a "driver=$driver"
  [ "$(cat body)" = "[two] $first" ] || fault "$driver: after the failing page: $(cat body)"
  # Forged keys: another form, or a well-formed key nobody was given.
  for forged in "$first' OR 1=1" "${first%?}" 0123456789abcdef0123456789abcdef; do
    code=$(curl -s -H "Cookie: _vessa_session_admin=$forged" -o body -w '%{http_code}' "$NGINX_URL/s.vessa?driver=$driver")
    [ "$code $(value)" = "200 []" ] && [ "$(key)" != "$forged" ] && [ "$(key)" != "$first" ] ||
      fault "$driver: the forged key $forged: $code $(cat body)"
  done
  # Of two cookies of the name the first is the session's, as a browser
  # sends the one of the longer path first.
  code=$(curl -s -H "Cookie: _vessa_session_admin=$first; _vessa_session_admin=$second" -o body -w '%{http_code}' "$NGINX_URL/s.vessa?driver=$driver")
  [ "$code $(cat body)" = "200 [two] $first" ] || fault "$driver: two cookies of the name: $code $(cat body)"
  # A cookie of a second Cookie line is the session's too: nginx passes
  # each line as a parameter of its own.
  code=$(curl -s -H "Cookie: other=1" -H "Cookie: _vessa_session_admin=$first" -o body -w '%{http_code}' "$NGINX_URL/s.vessa?driver=$driver")
  [ "$code $(cat body)" = "200 [two] $first" ] || fault "$driver: the cookie of a second line: $code $(cat body)"
  get a "driver=$driver&end=1"
  get a "driver=$driver"
  [ "$(value)" = "[]" ] && [ "$(key)" != "$first" ] || fault "$driver: after session_end: $(cat body)"
done

# The SQLite store: its row holds the expiry and the variables as a
# serialisation; a key past its expiry starts a new session.
rm -f a
get a "driver=sqlite&v=kept"
k=$(key)
[ "$(sql "$store" "SELECT expire_minutes FROM sessions WHERE session_key = '$k'")" = 1500 ] ||
  fault "the stored expiry: $(sql "$store" "SELECT * FROM sessions")"
sql "$store" "SELECT data FROM sessions WHERE session_key = '$k'" | grep -q '<string>quick_code_val</string><string>kept</string>' ||
  fault "the stored data: $(sql "$store" "SELECT data FROM sessions WHERE session_key = '$k'")"
[ "$(stat -c %a "$store")" = 600 ] || fault "the store's mode: $(stat -c %a "$store")"
# Read unchanged within the minute of its last write, a session is not
# written again; read later, it is, so that its expiry slides.
access() { sql "$store" "SELECT $1 FROM sessions WHERE session_key = '$k'"; }
sql "$store" "UPDATE sessions SET last_access = datetime('now', '-30 seconds') WHERE session_key = '$k'"
before=$(access last_access)
get a "driver=sqlite"
[ "$(cat body) $(access last_access)" = "[kept] $k $before" ] || fault "a session read unchanged at once: $(cat body) $(access last_access), was $before"
sql "$store" "UPDATE sessions SET last_access = datetime('now', '-2 minutes') WHERE session_key = '$k'"
get a "driver=sqlite"
[ "$(cat body) $(access "last_access >= datetime('now', '-1 minutes')")" = "[kept] $k 1" ] ||
  fault "a session read unchanged after two minutes: $(cat body) $(access last_access)"
sql "$store" "UPDATE sessions SET last_access = datetime('now', '-1501 minutes') WHERE session_key = '$k'"
get a "driver=sqlite"
[ "$(value)" = "[]" ] && [ "$(key)" != "$k" ] || fault "an expired key: $(cat body)"
server_stop

# Scale-out: two server processes on one home, each on its own socket, one
# nginx upstream taking them in turn, one SQLite store. A variable written
# through either is read through both, under the same cookie; so is the
# Quick Code text of an administrator's admin session, which the admin
# app's shell shows.
ln -s "$LIBRARIES/../VessaApps/admin.so" "$home/VessaApps/admin.so"
cat >"$work/root/code.vessa" <<'VESSA'
auth_admin()
admin_startSession()
var(quick_code_val = action_param('v'))
return session_id('vessa-admin')
VESSA
"$SERVER" -flisten a.sock >a.out 2>a.err </dev/null &
other=$!
until grep -q 'Starting fastcgi server' a.out || ! kill -0 $other 2>/dev/null; do sleep 0.1; done
server_line_behind_nginx scaled "unix:$home/a.sock unix:$home/b.sock" "Starting fastcgi server on socket $home/b.sock" "$SERVER" -flisten b.sock
rm -f a
get a "driver=sqlite&v=shared"
k=$(key)
i=0
while [ $i -lt 8 ]; do
  get a "driver=sqlite"
  [ "$(cat body)" = "[shared] $k" ] || fault "scale-out: read $i: $(cat body)"
  i=$((i + 1))
done
get a "driver=sqlite&v=changed"
get a "driver=sqlite"
get a "driver=sqlite"
[ "$(cat body)" = "[changed] $k" ] || fault "scale-out: after a change: $(cat body)"
served=$(awk '/s.vessa/ { print $NF }' "$NGINX_PREFIX/logs/access.log" | sort -u | tr '\n' ' ')
[ "$served" = "unix:$home/a.sock unix:$home/b.sock " ] || fault "scale-out: served by $served"
made=$(curl -s -H "Origin: $NGINX_URL" -H 'X-Requested-With: XMLHttpRequest' -d 'un=scaled&pw=out' "$NGINX_URL/vessa9/admin/initialize.form.xhr")
[ "$made" = Success ] || fault "scale-out: the first run answered $made"
rm -f a
code=$(curl -s -u scaled:out -b a -c a -G --data-urlencode 'v=shared </textarea> code' "$NGINX_URL/code.vessa")
i=0
while [ $i -lt 4 ]; do
  curl -s -u scaled:out -b a -c a -D head -o body "$NGINX_URL/vessa9/admin/Admin.html"
  grep -q '<textarea id="qs-textarea-3" cols="30" rows="4">shared &lt;/textarea&gt; code</textarea>' body ||
    fault "scale-out: shell $i: $(grep -o '<textarea id="qs-textarea-3"[^<]*' body)"
  grep -qi "^Set-Cookie: _vessa_session_vessa-admin=$code;" head || fault "scale-out: shell $i: $(grep -i set-cookie head)"
  i=$((i + 1))
done
served=$(awk '/Admin.html/ { print $NF }' "$NGINX_PREFIX/logs/access.log" | sort -u | tr '\n' ' ')
[ "$served" = "unix:$home/a.sock unix:$home/b.sock " ] || fault "scale-out: the shells served by $served"
kill $other
wait $other
server_stop
exit $failed
