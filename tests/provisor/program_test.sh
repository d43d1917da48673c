#!/bin/sh
# Provisor's program as root behind a real nginx whose workers run in the
# socket's group: an unknown socket group, a group that a provisor run as
# nobody cannot give the socket to, a socket path too long, the start-up
# lines, the socket (0660 in www-data, a stale file replaced) and the
# databases folder (0755); a process outside the group refused; the
# first-run page, its refusals (one field, a name with a colon, a name
# taken, a cross-site post) and a same-origin first run that makes the
# administrator and the default instance, its credentials post answered 404
# by nginx (which ends the attempts: one request, the failure line);
# sign-in with right, wrong and no credentials; the static files and module
# paths; markup in the Host header; a client that sends nothing, cut after
# 10 s while others are served; 200 static requests from 20 clients at once.
# Usage: program_test.sh PROVISOR BUILD_HOME JQUERY
provisor=$1
build_home=$2
jquery=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/../support/nginx_fixture.sh"
. "$here/program_support.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
trap 'program_stop; rm -rf "$work"' EXIT

export NGINX_WORKER_USER="www-data www-data" NGINX_FASTCGI_KEEP_CONN=off
export NGINX_EXTRA_LOCATIONS='    location /vessa9/admin/ { return 404; }'
program_home "$build_home" ""
nginx_fixture_start "$work" "unix:$PROGRAM_SOCK" || exit 1
sql prov/SQLiteDBs/vessa9_provisor "INSERT INTO prov_settings VALUES ('prov_local_web_url', '$NGINX_URL')"
# A stale file where the socket goes.
echo stale >"$PROGRAM_SOCK"
# An unknown socket group ends the program before anything listens.
sql prov/SQLiteDBs/vessa9_provisor "INSERT INTO prov_settings VALUES ('prov_socket_group', 'no-such-group')"
VESSA9_MASTER_HOME=$build_home VESSA9_HOME=$PROGRAM_HOME timeout 20 "$provisor" >unknown.out 2>&1
status=$?
[ "$status" = 255 ] && [ "$(tail -n 1 unknown.out)" = "Unknown socket group: no-such-group" ] && [ ! -S "$PROGRAM_SOCK" ] ||
  fault "an unknown group: status $status, $(cat unknown.out)"
sql prov/SQLiteDBs/vessa9_provisor "DELETE FROM prov_settings WHERE name = 'prov_socket_group'"
# So does a group the socket cannot be given to: provisor run as nobody,
# who is not in www-data, had served nothing and said nothing.
mkdir nobody_home
chown nobody nobody_home
setpriv --reuid=nobody --regid=nogroup --clear-groups env VESSA9_MASTER_HOME="$build_home" \
  VESSA9_HOME="$work/nobody_home" timeout 20 "$provisor" >refused.out 2>&1
status=$?
[ "$status" = 255 ] &&
  [ "$(tail -n 1 refused.out)" = "The socket could not be given to group www-data: OS error: 1 Operation not permitted" ] &&
  [ ! -e nobody_home/vessa9.pv.fastcgi.sock ] || fault "a group refused: status $status, $(cat refused.out)"
# And so does a socket that cannot be made: a home too long for a socket's
# path had left the program running and serving nothing.
long_home=$work/$(printf 'h%.0s' $(seq 100))
mkdir "$long_home"
VESSA9_MASTER_HOME=$build_home VESSA9_HOME=$long_home timeout 20 "$provisor" >unmade.out 2>&1
status=$?
[ "$status" = 255 ] && [ "$(tail -n 1 unmade.out)" = "The socket could not be made: Address was not valid" ] ||
  fault "a socket that cannot be made: status $status, $(cat unmade.out)"
program_start "$provisor" -ignored --arguments || { cat prov.out; fault "provisor did not start"; exit 1; }
U=$NGINX_URL

# ------------------------------------------------------------ start-up
[ "$(sed -n 1,2p prov.out)" = "$PROGRAM_HOME/SQLiteDBs/
Starting fastcgi server on socket $PROGRAM_SOCK" ] || fault "the start-up lines: $(cat prov.out)"
[ "$(stat -c '%a %G %F' "$PROGRAM_SOCK")" = "660 www-data socket" ] ||
  fault "the socket: $(stat -c '%a %G %F' "$PROGRAM_SOCK")"
[ "$(stat -c %a prov/SQLiteDBs)" = 755 ] || fault "the databases folder is $(stat -c %a prov/SQLiteDBs)"
connect='import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1]); print("connected")
except OSError as e:
    print(e.strerror)'
[ "$(setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c "$connect" "$PROGRAM_SOCK")" = "Permission denied" ] ||
  fault "a process outside the group reached the socket"

# ------------------------------------------------------------ first run
users() { sql prov/SQLiteDBs/vessa_security "SELECT count(*) FROM users WHERE name <> 'ANONYMOUS'" 2>/dev/null || echo 0; }
curl -s -o page.html -w '%{http_code}' "$U/" >code
[ "$(cat code)" = 200 ] || fault "the first-run page answered $(cat code)"
grep -q '<h2 class="btws">Initialize</h2>' page.html || fault "the first-run page has no Initialize heading"
grep -q 'This is the first time this application has been used.' page.html || fault "no introduction"
grep -q '<form method="POST" autocomplete="off"' page.html || fault "the form is not autocomplete=off"
grep -q 'You must supply' page.html && fault "a first visit shows the message"
for fields in 'un=admin&pw=' 'un=&pw=secret'; do
  curl -s -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' --data "$fields" "$U/" >page.html
  grep -q '<p>You must supply a username and a password.</p><button' page.html || fault "$fields: no message"
done
curl -s -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' --data 'un=ad:min&pw=secret' "$U/" >page.html
grep -q '<p>The username can not contain a colon.</p><button' page.html || fault "a name with a colon: no message"
curl -s -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' --data 'un=ANONYMOUS&pw=secret' "$U/" >page.html
grep -q '<p>The username already existed. Choose another.</p><button' page.html || fault "a name taken: no message"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Origin: http://elsewhere.example' --data 'un=evil&pw=evil' "$U/")" = 403 ] ||
  fault "a cross-site first-run post was not refused"
[ "$(users)" = 0 ] || fault "a refused post made a user"
curl -s -o reply -D head -w '%{http_code}' -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' \
  --data-urlencode 'un=a&b=c d' --data-urlencode 'pw=p w&x=1' "$U/" >code
[ "$(cat code)" = 302 ] && grep -qi '^Location: /\s*$' head && [ ! -s reply ] ||
  fault "the first run answered $(cat code): $(cat head reply)"
[ "$(sql prov/SQLiteDBs/vessa_security "SELECT name, enabled, comment FROM users WHERE name <> 'ANONYMOUS'")" = \
  "a&b=c d|Y|Automatically created during provisioner initialization" ] ||
  fault "the administrator: $(sql prov/SQLiteDBs/vessa_security 'SELECT * FROM users')"
[ "$(sql prov/SQLiteDBs/vessa9_provisor "SELECT name, description, run_user, run_group, url FROM vessa9_instances;
SELECT value FROM prov_settings WHERE name = 'prov_initialized'")" = "default|Automatically created by Vessa Provisor|_vessa|_vessa|$U/vessa9/admin
1" ] || fault "the default instance: $(sql prov/SQLiteDBs/vessa9_provisor 'SELECT * FROM vessa9_instances')"
[ "$(grep -c 'POST /vessa9/admin/initialize.form.xhr' "$NGINX_PREFIX/logs/access.log")" = 1 ] ||
  fault "credential posts: $(grep -c 'initialize.form.xhr' "$NGINX_PREFIX/logs/access.log")"
grep -q '^Attempting to initialize new instance$' prov.out &&
  grep -q '^Unable to set authentication while configuring default instance$' prov.out ||
  fault "the first run's lines: $(cat prov.out)"
grep -q 'p w&x=1\|p%20w' prov.out && fault "the password reached provisor's output"

# ------------------------------------------------------------ sign-in
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
for p in / /listing.html /server.html /status.xhr /set.xhr /provision.html; do
  [ "$(code "$U$p")" = 401 ] || fault "$p without credentials: $(code "$U$p")"
  [ "$(code -u 'a&b=c d:wrong' "$U$p")" = 401 ] || fault "$p with a wrong password"
done
curl -s -u 'a&b=c d:p w&x=1' "$U/" >page.html
grep -q '<h2>default</h2>' page.html && grep -q 'id="docfoot"' page.html || fault "the listing: $(cat page.html)"
curl -s -u 'a&b=c d:p w&x=1' -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' --data 'un=x&pw=y' "$U/auth.html" -o /dev/null
[ "$(users)" = 1 ] || fault "a post after the first run made a user"
curl -s -o reply -w '%{http_code}' "$U/auth.html" >code
[ "$(cat code)" = 500 ] && ! grep -q 'docbody' reply || fault "/auth.html alone: $(cat code) $(cat reply)"
# nginx refuses a slash in the host; the rest passes as it came, lowercased.
curl -s -u 'a&b=c d:p w&x=1' -H 'Host: <script>"x"' "$U/" >host.html
grep -q '<title>Vessa Provisor :: &lt;script&gt;&quot;x&quot;</title>' host.html ||
  fault "the host was not shown as text: $(head -c 300 host.html)"

# ------------------------------------------------------------ files
for p in /_init.vessa /_init.z.vessa /_init.prov_process_manager.vessa /_init.prov_home_creator.vessa /nothing.html; do
  [ "$(code "$U$p")" = 404 ] || fault "$p answered $(code "$U$p")"
done
for p in /js/jquery.js /js/jquery-1.5.1.min.js /js/jquery-1.6.min.js; do
  curl -s -o got "$U$p"
  cmp -s got "$jquery" || fault "$p is not the DOM library"
done
for p in /js/js.js /css/css.css; do
  [ "$(curl -s -o got -w '%{http_code} %{size_download}' "$U$p")" = "200 0" ] || fault "$p is not an empty file"
done
[ "$(curl -s "$U/images/main_logo.png" | file -b - | cut -d, -f1,2)" = "PNG image data, 200 x 52" ] || fault "the logo"
[ "$(ps -o pid= --ppid "$PROGRAM_PID" | wc -l)" -le 1 ] || fault "more than one instance process"

# ------------------------------------------------------------ clients
idle='import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1]); t = time.time(); s.recv(1); print(int(time.time() - t))'
setpriv --reuid=www-data --regid=www-data --clear-groups /usr/bin/python3 -c "$idle" "$PROGRAM_SOCK" >idle &
idle_pid=$!
sleep 1
[ "$(code "$U/css/layout.css")" = 200 ] || fault "a request beside an idle client was not served"
wait $idle_pid
[ "$(cat idle)" -ge 9 ] && [ "$(cat idle)" -le 12 ] || fault "the idle client was cut after $(cat idle) s"
curl -s -o logo "$U/images/main_logo.png"
seq 200 | xargs -P 20 -I{} curl -s -o "many.{}" -w '%{http_code}\n' "$U/images/main_logo.png" >codes
[ "$(sort -u codes)" = 200 ] || fault "the 200 requests answered: $(sort codes | uniq -c)"
for f in many.*; do cmp -s "$f" logo || { fault "$f differs"; break; }; done
exit $failed
