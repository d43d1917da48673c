#!/bin/sh
# An instance's isRunning against a real server: false while nothing
# listens in its home, true once a vessaserver started there with
# "-flisten vessa.fastcgi.sock" accepts on that socket, and false again
# once the server is gone and only its socket file is left.
# Usage: is_running_test.sh VESSA9_RUN VESSASERVER BUILD_HOME PROVISOR_MODULE MANAGER_MODULE
run=$1
server=$2
build_home=$3
. "$(dirname "$0")/../support/script_test.sh"
server_pid=
trap '[ -z "$server_pid" ] || kill -KILL $server_pid 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p prov/SQLiteDBs prov/VessaLibraries inst/VessaStartup inst/SQLiteDBs
ln -s "$4" "$5" prov/VessaLibraries/
sql prov/SQLiteDBs/vessa9_provisor "CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
INSERT INTO vessa9_instances (id, name, home_path) VALUES (1, 'one', '$work/inst'), (2, 'off', '$work/inst');
UPDATE vessa9_instances SET enabled = 'N' WHERE id = 2;"
# ask.vessa ID TRIES: isRunning of the instance, asked up to TRIES times
# 20 ms apart until it answers true.
cat >ask.vessa <<'VESSA'
local(i = prov_instance(integer(sys_getenv('ASK_ID'))), tries = integer(sys_getenv('ASK_TRIES')), up = false)
while(#tries > 0 && !#up) => {
  #up = #i->isRunning
  #tries -= 1
  !#up && #tries > 0 ? sleep(20)
}
stdoutnl(#up)
VESSA
ask() {
  ASK_ID=$1 ASK_TRIES=$2 VESSA9_HOME=$work/prov VESSA9_MASTER_HOME=$build_home "$run" ask.vessa >out 2>&1
  status=$?
}
ask 1 1
expect "nothing listens" 0 <<'OUT'
false
OUT
VESSA9_HOME=$work/inst VESSA9_MASTER_HOME=$build_home "$server" -flisten vessa.fastcgi.sock >server.out 2>&1 </dev/null &
server_pid=$!
ask 1 1500
expect "the server listens" 0 <<'OUT'
true
OUT
ask 2 1
expect "a disabled instance" 0 <<'OUT'
false
OUT
kill -KILL $server_pid
wait $server_pid
[ -S inst/vessa.fastcgi.sock ] || fault "the killed server left no socket file"
ask 1 1
expect "a socket file with no server" 0 <<'OUT'
false
OUT
exit $failed
