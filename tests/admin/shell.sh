#!/bin/sh
# The shell, first run and the admin session through nginx, on the shared
# web stack. The registry is put back to first run (no member of
# ADMINISTRATORS), then: the shell served to anyone in first-run mode, the
# first-run form, every refusal of the first-run endpoint with its exact
# status line and body, a registry failure midway leaving no user, twenty
# first runs posted at once making one administrator, no password text in
# the store; then, with an administrator,
# the endpoint's 400, Basic sign-in refusals, the shell's markup for a
# section request and for the app root, nothing for the page script's
# request, and the session keeping quick_code_val per cookie.
# Usage: shell.sh STACK_DIR
stack=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$stack/stack.env"
. "$here/admin_support.sh"
admin=$WEB_URL/vessa9/admin own=http://127.0.0.1:$WEB_PORT
store=$WEB_HOME/SQLiteDBs/vessa_security
sessions=$WEB_HOME/SQLiteDBs/vessa_session
root=$(dirname "$WEB_HOME")/root

# Pages of the case, under the web root: one that sets quick_code_val in
# the admin session of a signed-in administrator, one that adds a user (a
# name taken already is left as it is).
cat >"$root/admin_code.vessa" <<'VESSA'
auth_admin()
admin_startSession()
var(quick_code_val = action_param('v'))
return session_id('vessa-admin')
VESSA
cat >"$root/admin_user.vessa" <<'VESSA'
auth_admin()
local(r = security_registry())
handle => {
  #r->close
}
#r->addUser(action_param('un'), action_param('pw'), true, '')
return 'done'
VESSA

first_run_again

# get URL [CURL-ARGS...]: status line (code and reason) in status, body in
# the file body, headers in head.
get() {
  url=$1
  shift
  curl -s -g -D head -o body "$@" "$url"
  status=$(head -1 head | tr -d '\r' | cut -d' ' -f2-)
}
# post BODY [CURL-ARGS...]: a same-origin page-script POST to the first-run
# endpoint unless the arguments say otherwise.
post() {
  data=$1
  shift
  get "$admin/initialize.form.xhr" -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' "$@" --data-binary "$data"
}
members() { sql "$store" "SELECT count(*) FROM ug_map m JOIN groups g ON g.id = m.id_group WHERE g.name = 'ADMINISTRATORS'"; }
users() { sql "$store" "SELECT count(*) FROM users"; }
shell_check() {
  /usr/bin/python3 "$here/shell_page.py" body /vessa9/admin "$@" >shell.faults
  [ -s shell.faults ] && fault "$what: $(cat shell.faults)"
}

# ---- first run: the shell for anyone, no session; the script in first-run mode
what="the first-run shell"
get "$admin/Admin.html"
[ "$status" = "200 OK" ] || fault "$what: $status"
grep -qi '^Set-Cookie' head && fault "$what started a session: $(grep -i set-cookie head)"
shell_check users "" ""
get "$admin/js/vs.js"
grep -q 'var formUrl = "/vessa9/admin/initialize.form.xhr", baseUrl = "/vessa9/admin/";' body ||
  fault "the first-run script's URLs: $(cat body)"
grep -q 'adminHookupLazyElements' body && fault "the first-run script hooks up the panels"
for url in /initialize /initialize.html; do
  get "$admin$url"
  /usr/bin/python3 - body <<'EOF' || fault "the first-run form at $url: $(cat body)"
import sys
from lxml import html
doc = html.fragment_fromstring(open(sys.argv[1], encoding="utf-8").read())
assert doc.get("class") == "popup admin-init-column", doc.get("class")
form = doc.get_element_by_id("admin-init-form")
assert form.get("action") == "#"
fields = [(i.get("type"), i.get("name"), i.get("value"), i.get("id")) for i in form.iter("input")]
assert fields == [("text", "un", "", "admin-init-username"), ("password", "pw", "", "admin-init-password"),
                  ("submit", None, "submit", "admin-init-form-submit")], fields
assert [l.get("for") for l in form.iter("label")] == ["admin-init-username", "admin-init-password"]
assert doc.get_element_by_id("admin-init-form-button").text_content() == "Create"
EOF
done

# ---- the change guard: 403, nothing made
before=$(users)
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  get "$admin/initialize.form.xhr" $args --data-binary 'un=guarded&pw=x'
  [ "${status%% *}" = 403 ] || fault "guard, $name: $status"
done <<EOF
GET|-G -H Origin:$own -H X-Requested-With:XMLHttpRequest
no X-Requested-With|-H Origin:$own
foreign Origin|-H Origin:http://evil.example -H X-Requested-With:XMLHttpRequest
no Origin or Referer|-H X-Requested-With:XMLHttpRequest
EOF
[ "$(users) $(members)" = "$before 0" ] || fault "a refused first run made a user: $(users) $(members)"

# ---- each refusal: status line and body
while IFS='|' read -r data want_status want_body; do
  post "$data"
  [ "$status|$(cat body)" = "$want_status|$want_body" ] || fault "first run of '$data': $status|$(cat body)"
done <<'EOF'
|500 Invalid|The username was invalid.
pw=x|500 Invalid|The username was invalid.
un=&pw=x|500 Invalid|The username was invalid.
un=a:b&pw=x|500 Invalid|The username can not contain a colon.
un=a|500 Invalid|The password was invalid.
un=a&pw=|500 Invalid|The password was invalid.
un=ANONYMOUS&pw=x|500 Invalid|The username already existed. Choose another.
UN=ANONYMOUS&Pw=x|500 Invalid|The username already existed. Choose another.
un=fresh&un=ANONYMOUS&pw=x|500 Invalid|The username already existed. Choose another.
un=ANONYMOUS&un=&pw=x|500 Invalid|The username was invalid.
EOF
[ "$(users) $(members)" = "$before 0" ] || fault "a refused first run made a user: $(users) $(members)"

# ---- a registry failure midway: 500, and no user left half made
sql "$store" "CREATE TRIGGER refuse_member BEFORE INSERT ON ug_map BEGIN SELECT RAISE(ABORT, 'refused'); END"
post 'un=halfway&pw=x'
[ "${status%% *}" = 500 ] || fault "a failing registry: $status $(cat body)"
sql "$store" "DROP TRIGGER refuse_member"
[ "$(users) $(members)" = "$before 0" ] || fault "a failing registry left a user: $(users) $(members)"

# ---- twenty first runs at once: one administrator
pass='p:w "x" <b>%_é'
i=0 racers=
while [ $i -lt 20 ]; do
  curl -s -o "first$i" -w '%{http_code}\n' -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' \
    --data-urlencode "un=räcer \"$i\" %_<b>" --data-urlencode "pw=$pass" "$admin/initialize.form.xhr" >"code$i" &
  racers="$racers $!"
  i=$((i + 1))
done
wait $racers
i=0
while [ $i -lt 20 ]; do
  echo "$(cat "code$i") $(cat "first$i")"
  i=$((i + 1))
done | sort | uniq -c | sed 's/^ *//' | tr '\n' '|' >outcomes
[ "$(cat outcomes)" = "1 200 Success|19 400 |" ] || fault "twenty first runs: $(cat outcomes)"
winner=$(grep -l Success first* | sed 's/first//')
name="räcer \"$winner\" %_<b>"
[ "$(sql "$store" "SELECT u.enabled || ' ' || m.admin || ' ' || u.comment FROM users u JOIN ug_map m ON m.id_user = u.id
  JOIN groups g ON g.id = m.id_group WHERE g.name = 'ADMINISTRATORS' AND u.name = '$(printf '%s' "$name" | sed "s/'/''/g")'")" = \
  "Y Y Automatically created during admin initialization" ] || fault "the administrator made: $(sql "$store" "SELECT * FROM users")"
sql "$store" .dump >dump
grep -F -q 'p:w' dump && fault "the password's text is in the store"
sql "$store" "SELECT secret FROM users WHERE secret IS NOT NULL" | grep -v -x 'pbkdf2-sha256\$100000\$[0-9A-F]\{32\}\$[0-9A-F]\{64\}' >bad_secrets
[ -s bad_secrets ] && fault "stored secrets not salted hashes: $(cat bad_secrets)"

# ---- an administrator exists: the endpoint refuses, whatever is posted
for data in '' 'un=other&pw=x'; do
  post "$data"
  [ "$status|$(cat body)" = "400 The server was already initialized.|" ] || fault "first run once initialized ('$data'): $status|$(cat body)"
done
[ "$(members)" = 1 ] || fault "ADMINISTRATORS holds $(members) members"

# ---- Basic sign-in: every path to the shell refuses all but an administrator
get "$WEB_URL/admin_user.vessa" -G -u "$name:$pass" --data-urlencode 'un=bob' --data-urlencode "pw=$pass"
[ "$status" = "200 OK" ] || fault "adding a user: $status $(cat body)"
while IFS='|' read -r what credentials; do
  for url in / /Admin.html /groups; do
    if [ -n "$credentials" ]; then get "$admin$url" -u "$credentials"; else get "$admin$url"; fi
    [ "${status%% *}" = 401 ] || fault "$what at $url: $status"
    grep -q '^WWW-Authenticate: Basic realm="Vessa Server Admin"' head || fault "$what at $url: no challenge"
    grep -q 'admin-lazy' body && fault "$what at $url: the shell was sent"
  done
done <<EOF
no sign-in|
a wrong password|$name:${pass}x
an unknown name|nobody:$pass
not an administrator|bob:$pass
EOF

# ---- the shell: a section request opens that panel, the root and the shell
# itself the users panel; the page script's request for a section gets nothing
for case in groups:/groups users:/ users:/Admin.html ds:/ds; do
  what="the shell at ${case#*:}"
  get "$admin${case#*:}" -u "$name:$pass"
  [ "$status" = "200 OK" ] || fault "$what: $status"
  shell_check "${case%%:*}" "" "$name"
done
get "$admin/groups" -u "$name:$pass" -H 'X-Requested-With: XMLHttpRequest'
[ "$status" = "200 OK" ] && [ ! -s body ] || fault "the page script's request for /groups: $status $(cat body)"
get "$admin/js/vs.js"
grep -q 'submitInitialize' body && fault "the script keeps its first-run block once initialized"

# ---- the admin session: one cookie jar keeps the code (markup and all), another does not
code='saved </textarea><b>"x"</b> & é'
get "$WEB_URL/admin_code.vessa" -G -u "$name:$pass" -c a --data-urlencode "v=$code"
key=$(cat body)
printf '%s\n' "$key" | grep -qx '[0-9a-f]\{32\}' || fault "the session's key: $status $(cat body)"
what="the shell with the session"
get "$admin/users" -u "$name:$pass" -b a -c a
shell_check users "$code" "$name"
get "$admin/users" -u "$name:$pass" -b b -c b
what="the shell in another session"
shell_check users "" "$name"
[ "$(sql "$sessions" "SELECT expire_minutes FROM sessions WHERE session_key = '$key'")" = 1500 ] ||
  fault "the session's row: $(sql "$sessions" "SELECT session_key, expire_minutes FROM sessions")"
exit $failed
