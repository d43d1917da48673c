#!/bin/sh
# The server program puts files behind its standard streams while it still
# has the identity it was started with, then switches group before user and
# keeps none of root's supplementary groups; a missing group or user, or a
# switch the system refuses, ends it through the closing text. Runs as root.
# Usage: identity.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
port1=$(nginx_fixture_free_port)
port2=$(nginx_fixture_free_port)
while [ "$port2" = "$port1" ]; do port2=$(nginx_fixture_free_port); done
server_home "$work/home"
chmod 755 "$work"
export VESSA9_HOME="$work/home"
unset VESSA9_PRINT_FAILURES VESSASERVER_USER VESSASERVER_GROUP VESSASERVER_FASTCGIPORT
[ "$(id -u)" = 0 ] || { echo "--- identity.sh must run as root"; exit 1; }
tab=$(printf '\t')

# Both switches, with the three streams on files, the output appended to a
# file that keeps what it held; the running process has the ids of nobody
# and no supplementary group.
printf 'earlier\n' >f
: >input
"$SERVER" -group nogroup -user nobody -stdin input -stdout f -stderr g -p $port1 -addr 127.0.0.1 >run 2>&1 </dev/null &
pid=$!
cat >want <<OUT
earlier
Switching to group nogroup
${tab}with result 0
Switching to user nobody
${tab}with result 0
Starting fastcgi server on 127.0.0.1:$port1
OUT
tries=0
until cmp -s want f || [ $tries -ge 300 ]; do sleep 0.1; tries=$((tries + 1)); done
cmp -s want f || { fault "both switches: the file differs"; diff -u want f; }
if kill -0 $pid 2>/dev/null; then
  grep -q "^Uid:${tab}65534${tab}65534${tab}65534${tab}65534\$" /proc/$pid/status || fault "uid: $(grep Uid /proc/$pid/status)"
  grep -q "^Gid:${tab}65534${tab}65534${tab}65534${tab}65534\$" /proc/$pid/status || fault "gid: $(grep Gid /proc/$pid/status)"
  grep -q "^Groups:.*\<0\>" /proc/$pid/status && fault "root's groups kept: $(grep Groups /proc/$pid/status)"
  for fd in 0:input 1:f 2:g; do
    [ "$(readlink /proc/$pid/fd/${fd%%:*})" = "$work/${fd#*:}" ] || fault "descriptor ${fd%%:*} is not on ${fd#*:}"
  done
  kill $pid
else
  fault "both switches: the server did not keep running"
fi
wait $pid
[ -s run ] && fault "both switches wrote to the first standard output: $(cat run)"

# The user alone takes its primary group, shown by number.
server_until "Starting fastcgi server on 127.0.0.1:$port2" out "$SERVER" -user nobody -p $port2 -addr 127.0.0.1
expect "-user alone" running <<OUT
Switching to group 65534
${tab}with result 0
Switching to user nobody
${tab}with result 0
Starting fastcgi server on 127.0.0.1:$port2
OUT

# A socket made after the switch serves nginx workers that run as nobody.
mkdir -p "$work/root"
printf "<p>Hello, [ 'world' ]!</p>\n" >"$work/root/hello.vessa"
mkdir "$work/home/sockets"
chown nobody:nogroup "$work/home/sockets"
"$SERVER" -group nogroup -user nobody -flisten sockets/n.sock >out 2>&1 </dev/null &
pid=$!
tries=0
until [ -S "$work/home/sockets/n.sock" ] || [ $tries -ge 300 ]; do sleep 0.1; tries=$((tries + 1)); done
NGINX_WORKER_USER="nobody nogroup" nginx_fixture_start "$work/nginx" "unix:$work/home/sockets/n.sock" "$work/root" ||
  fault "nginx did not start"
ps -o user= --ppid "$(cat "$NGINX_PREFIX/nginx.pid")" | sort -u | grep -qx nobody || fault "nginx workers do not run as nobody"
answer=$(curl -s -w ' %{http_code}' "$NGINX_URL/hello.vessa")
[ "$answer" = "<p>Hello, world!</p>
 200" ] || fault "served to workers as nobody: $answer"
nginx_fixture_stop
kill $pid
wait $pid

# A missing group stops before the user is looked at; a missing user too.
"$SERVER" -group nosuch -user nobody >out 2>err
status=$?
[ "$(head -n 1 out)" = "Vessa Server closing (-1) Could not find group: nosuch" ] || fault "missing group: $(cat out)"
grep -q Switching out && fault "missing group switched: $(cat out)"
[ "$status" = 1 ] || fault "missing group: status $status"
"$SERVER" -user nosuch >out 2>err
status=$?
[ "$(head -n 1 out)" = "Vessa Server closing (-1) Could not find user: nosuch" ] || fault "missing user: $(cat out)"
[ "$status" = 1 ] || fault "missing user: status $status"

# As nobody the system refuses: the user's primary group prints nothing of
# its switch, a named group prints its first line only.
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}
as_nobody "$SERVER" -user root >out 2>err
status=$?
grep -q Switching out && fault "refused user switch printed: $(cat out)"
[ "$(head -n 1 out)" = "Vessa Server closing (1) OS error: 1 Operation not permitted" ] || fault "refused user: $(cat out)"
[ "$status" = 1 ] || fault "refused user: status $status"
as_nobody "$SERVER" -group root >out 2>err
status=$?
[ "$(head -n 2 out)" = "Switching to group root
Vessa Server closing (1) OS error: 1 Operation not permitted" ] || fault "refused group: $(cat out)"
[ "$status" = 1 ] || fault "refused group: status $status"
exit $failed
