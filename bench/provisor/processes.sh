#!/bin/sh
# The process manager's figures, run as root over real vessaserver
# children as nobody: the time until 20 enabled instances all accept after
# the manager's start (target 10 s), an idle pass over them (200 ms), a new
# process accepting after SIGKILL of one (4 s), and a newly committed
# instance accepting with no call (3 s) and after refreshInstances (1 s).
# Prints the times; no target is asserted here.
# Usage: processes.sh BUILD_DIR
build=$(cd "${1:-build}" && pwd) || exit 1
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 1; }
work=$(mktemp -d) || exit 1
driver_pid=
trap '[ -z "$driver_pid" ] || kill -KILL $driver_pid 2>/dev/null; [ -z "$KEEP" ] || cp "$work/driver.out" "$KEEP"; rm -rf "$work"' EXIT
cd "$work" || exit 1
chmod 711 "$work"
mkdir -p prov/SQLiteDBs prov/VessaLibraries
ln -s "$build/provisor/provisor.so" "$build/provisor/prov_manager.so" prov/VessaLibraries/
sql="CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
CREATE TABLE prov_vars (id INTEGER PRIMARY KEY, instance_id INTEGER, var TEXT);
CREATE TABLE prov_settings (name TEXT, value TEXT);
INSERT INTO prov_settings VALUES ('prov_server_program', '$build/bin/vessaserver');"
# add_instance ID: a home owned by nobody and its rows.
add_instance() {
  mkdir -p "h$1/VessaStartup" "h$1/SQLiteDBs"
  chown -R nobody "h$1"
  echo "INSERT INTO vessa9_instances (id, name, run_user, home_path) VALUES ($1, 'i$1', 'nobody', '$work/h$1');
INSERT INTO prov_vars (instance_id, var) VALUES ($1, 'VESSA9_HOME=$work/h$1'), ($1, 'VESSA9_MASTER_HOME=$build/home');"
}
i=1
while [ $i -le 20 ]; do
  sql="$sql
$(add_instance $i)"
  i=$((i + 1))
done
sqlite3 prov/SQLiteDBs/vessa9_provisor "$sql"
# The driver times a pass when the file "time" appears and makes one when
# "refresh" appears; the manager's own ticks run meanwhile, from its first
# call, which loads its module.
cat >driver.vessa <<'VESSA'
prov_process_manager->getUptime(0)
while(true) => {
  sleep(20)
  if(file('refresh')->exists) => {
    file('refresh')->delete
    prov_process_manager->refreshInstances
  }
  if(file('time')->exists) => {
    file('time')->delete
    local(t0 = micros())
    prov_process_manager->refreshInstances
    stdoutnl('pass ' + ((micros() - #t0) / 1000)->asString + ' ms')
  }
}
VESSA
accepts() { python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])" "$work/h$1/vessa.fastcgi.sock" 2>/dev/null; }
now() { date +%s%N; }
ms_since() { echo $((($(now) - $1) / 1000000)); }
# wait_accepting IDS...: until every one accepts (at most 30 s).
wait_accepting() {
  for id in "$@"; do
    n=3000
    until accepts "$id"; do
      n=$((n - 1))
      [ $n -gt 0 ] || { echo "instance $id never accepted"; return 1; }
      sleep 0.01
    done
  done
}

t=$(now)
VESSA9_HOME="$work/prov" VESSA9_MASTER_HOME="$build/home" "$build/bin/vessa9_run" driver.vessa >driver.out 2>&1 &
driver_pid=$!
wait_accepting $(seq 1 20) && echo "20 instances accepting: $(ms_since $t) ms (target 10000)"

for round in 1 2 3 4 5; do
  touch time
  while [ -e time ]; do sleep 0.01; done
done
sleep 0.5
echo "idle passes over 20 (target 200 ms): $(grep '^pass' driver.out | tr '\n' ' ')"

pid=$(ps --ppid $driver_pid -o pid=,args= | grep "vessaserver" | head -1 | awk '{ print $1 }')
home=$(tr "\0" "\n" </proc/$pid/environ | sed -n "s/^VESSA9_HOME=//p")
id=${home##*/h}
t=$(now)
kill -KILL "$pid"
while accepts "$id"; do sleep 0.01; done
wait_accepting "$id" && echo "instance $id accepting again after SIGKILL: $(ms_since $t) ms (target 4000)"

sqlite3 prov/SQLiteDBs/vessa9_provisor "$(add_instance 21)"
t=$(now)
wait_accepting 21 && echo "new instance accepting with no call: $(ms_since $t) ms (target 3000)"
sqlite3 prov/SQLiteDBs/vessa9_provisor "$(add_instance 22)"
t=$(now)
touch refresh
wait_accepting 22 && echo "new instance accepting after refreshInstances: $(ms_since $t) ms (target 1000)"
