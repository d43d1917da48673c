#!/bin/sh
# The process manager against real servers, run as root: a driver script
# stands in for provisor, loading provisor's module and the manager from
# its home and waiting on the manager's passes. Its instances are real
# vessaserver children run as nobody and as _vessa (made for the run when
# missing); what they are given is read from /proc/PID/{status,environ}.
# Checked: a page served through nginx from a's socket, the filtered
# environment and the variable lines after it, a variable taking the place
# of provisor's of its name, the launch line without values, the home's search bit, a home that is
# missing and a user that does not exist, a log link that is refused, no
# child left after the driver is killed, one process per instance after
# a new driver starts, relaunch after a kill with no defunct child kept,
# and a stop that ends and reaps the server.
# Usage: manager_test.sh VESSA9_RUN VESSASERVER BUILD_HOME PROVISOR_MODULE MANAGER_MODULE
run=$1
server=$2
build_home=$3
. "$(dirname "$0")/../support/nginx_fixture.sh"
. "$(dirname "$0")/../support/script_test.sh"
. "$(dirname "$0")/provisor_home.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
made_user=
driver_pid=
cleanup() {
  [ -z "$driver_pid" ] || kill -KILL $driver_pid 2>/dev/null
  # Servers that a failed case left behind.
  [ ! -s "$work/seen" ] || kill -KILL $(sort -u "$work/seen") 2>/dev/null
  [ -z "$made_user" ] || userdel _vessa 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
id _vessa >/dev/null 2>&1 || { useradd --system --no-create-home _vessa && made_user=1; }
provisor_home "$4" "$5"
mkdir -p a/VessaStartup a/SQLiteDBs b/VessaStartup b/SQLiteDBs
chown -R nobody a
chown -R _vessa b
chmod 700 a b
# The log of b is a link that its user planted to a file of root's.
echo "root's own" >target
ln -s "$work/target" b/vessa.out.txt
provisor_registry "INSERT INTO prov_settings VALUES ('prov_server_program', '$server');
INSERT INTO vessa9_instances (id, name, run_user, home_path) VALUES (1, 'a', 'nobody', '$work/a'), (2, 'b', '', '$work/b'),
  (3, 'gone', 'nobody', '$work/missing'), (4, 'nouser', 'vessa-no-such-user', '$work/a'), (5, 'off', 'nobody', '$work/a');
UPDATE vessa9_instances SET enabled = 'N' WHERE id = 5;
INSERT INTO prov_vars (instance_id, var) VALUES (1, 'LANG=de_DE.UTF-8'), (1, 'VESSA9_HOME=$work/a'), (1, 'VESSA9_MASTER_HOME=$build_home'),
  (1, 'SECRET=hunter2'), (1, 'SECRET=twice'), (1, 'NO_EQUALS'), (2, 'VESSA9_HOME=$work/b'), (2, 'VESSA9_MASTER_HOME=$build_home');"
# The driver: one pass at once, then the manager's own ticks; a stop of
# instance 1 when the file stop appears.
cat >driver.vessa <<'VESSA'
prov_process_manager->refreshInstances
while(true) => {
  sleep(100)
  if(file('stop')->exists) => {
    file('stop')->delete
    stdoutnl('stopped ' + prov_process_manager->stopInstance(1))
  }
}
VESSA
start_driver() {
  env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 USERNAME=u SSH_AUTH_SOCK=/s MAILPATH=/m SUDO_USER=s LOGNAME=l \
    vessa9_x=1 Vessa_Other=2 VESSA9_HOME="$work/prov" VESSA9_MASTER_HOME="$build_home" "$run" driver.vessa >>driver.out 2>&1 &
  driver_pid=$!
}
# The server processes whose parent is the driver.
children() {
  ps --ppid $driver_pid -o pid= -o stat= -o comm= | awk '$3 == "vessaserver" { print $1, $2 }' | tee -a seen.all
  cut -d' ' -f1 seen.all >seen
}
# wait_for TENTHS CMD...: until CMD succeeds, at most TENTHS tenths of a second.
wait_for() {
  n=$1
  shift
  while ! "$@"; do
    n=$((n - 1))
    [ $n -gt 0 ] || return 1
    sleep 0.1
  done
}
two_live() { [ "$(children | grep -vc ' Z')" = 2 ]; }
logged() { [ -s a/vessa.out.txt ]; }

start_driver
wait_for 300 two_live || fault "two servers did not start: $(children)"
wait_for 100 logged || fault "the output of a reached no log"
for pid in $(children | cut -d' ' -f1); do
  user=$(awk '/^Uid:/ { print $2 }' /proc/$pid/status)
  tr '\0' '\n' </proc/$pid/environ >env.$(id -nu "$user")
done
[ -f env.nobody ] || fault "no server runs as nobody"
[ -f env._vessa ] || fault "no server runs as _vessa for an empty run user"
for name in USERNAME SSH_AUTH_SOCK MAILPATH SUDO_USER LOGNAME vessa9_x Vessa_Other; do
  grep -q "^$name=" env.nobody && fault "$name was passed on"
done
for name in HOME PATH LANG; do
  grep -q "^$name=" env.nobody || fault "$name was not passed on"
done
# A variable line takes the place of provisor's variable of its name,
# which would come first and be the one read.
[ "$(grep '^LANG=' env.nobody)" = "LANG=de_DE.UTF-8" ] || fault "LANG of a: $(grep '^LANG=' env.nobody)"
grep -v '^\(HOME\|PATH\|LANG\)=' env.nobody >got
cat >want <<EOF
VESSA9_HOME=$work/a
VESSA9_MASTER_HOME=$build_home
SECRET=hunter2
SECRET=twice
NO_EQUALS
VESSA9_NO_SERVICE=1
EOF
cmp -s want got || { fault "the variable lines of a"; diff -u want got; }
grep -q hunter2 driver.out && fault "the launch line shows a variable's value"
grep -q "^Launching instance a staticarray(1, $server, staticarray(-flisten, vessa.fastcgi.sock), .*SECRET=…, SECRET=…, …, VESSA9_NO_SERVICE=…), nobody)$" driver.out ||
  fault "the launch line of a"
grep -q "^Launching instance gone" driver.out && fault "a missing home was launched"
grep -q "^Instance would not launch: The user was not found" driver.out || fault "no line for the missing user"
grep -q "^Launching instance off" driver.out && fault "a disabled instance was launched"
[ "$(stat -c %a a)" = 701 ] || fault "the home of a lacks the search bit: $(stat -c %a a)"
[ "$(stat -c '%U %a' a/vessa.out.txt)" = "nobody 600" ] || fault "the log of a: $(stat -c '%U %a' a/vessa.out.txt)"
[ "$(cat target)" = "root's own" ] && [ "$(stat -c %U target)" = root ] || fault "the log link of b was followed"
grep -q "^Refusing log file $work/b/vessa.out.txt" driver.out || fault "the log link of b was not refused"

# Through nginx, a page of a's socket answers, served by a's server.
mkdir -p pages
chmod 755 pages
printf "<p>Served by [ 'a' ]</p>\n" >pages/page.vessa
NGINX_WORKER_USER="nobody nogroup" nginx_fixture_start "$work/nginx" "unix:$work/a/vessa.fastcgi.sock" "$work/pages" ||
  fault "nginx did not start"
answer=$(curl -s -w ' %{http_code}' "$NGINX_URL/page.vessa")
[ "$answer" = "<p>Served by a</p>
 200" ] || fault "the page of a: $answer"
nginx_fixture_stop

# A killed server is relaunched, and no defunct child outlives the next pass.
old=$(children | head -1 | cut -d' ' -f1)
kill -KILL "$old"
relaunched() { [ "$(children | grep -vc ' Z')" = 2 ] && ! children | grep -q "^$old "; }
wait_for 80 relaunched || fault "the killed server was not replaced: $(children)"
children | grep -q ' Z' && fault "a defunct child was kept: $(children)"

# A stop ends and reaps the server (the next pass launches another, as
# the instance is still enabled).
a_pid() { for pid in $(children | grep -v ' Z' | cut -d' ' -f1); do [ "$(awk '/^Uid:/ { print $2 }' /proc/$pid/status)" = "$(id -u nobody)" ] && echo $pid; done; }
stopped=$(a_pid)
touch stop
wait_for 100 grep -q '^stopped true' driver.out || fault "the stop did not answer"
[ -d /proc/$stopped ] && fault "the stopped server $stopped is still there"

# Killing the driver leaves no server within 2 s.
pids=$(children | cut -d' ' -f1)
kill -KILL $driver_pid
wait $driver_pid 2>/dev/null
driver_pid=
sleep 2
for pid in $pids; do
  state=$(awk '/^State:/ { print $2 }' /proc/$pid/status 2>/dev/null)
  [ -z "$state" ] || [ "$state" = Z ] || fault "server $pid outlived the driver ($state)"
done

# A new driver holds exactly one process per enabled instance.
start_driver
wait_for 300 two_live || fault "the new driver did not start both servers: $(children)"
sleep 3
[ "$(children | wc -l)" = 2 ] || fault "the new driver holds $(children | wc -l) servers"
exit $failed
