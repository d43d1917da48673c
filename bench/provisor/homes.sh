#!/bin/sh
# Provisor's home creations against their targets, run as root in a
# scratch folder with the tree's build: (1) one default creation (from
# provisor's own home, an empty copy list, run as nobody) until it answers
# "OK" and the real process manager's vessaserver accepts on the new
# home's socket, target under 3 s; (2) 50 creations of different names at
# once on 50 script threads, target 50 rows, 50 homes and no "database is
# locked"; (3) a local copy of 200 files, its "time_taken" against the
# wall time of its copyLocal, target within 10 %.
# Usage: bench/provisor/homes.sh [TREE]
tree=$(cd "${1:-build}" && pwd) || exit 1
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 1; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# The instance runs as nobody and reads the libraries through this folder.
chmod 711 "$work"
cd "$work" || exit 1
W=$work
mkdir -p prov/SQLiteDBs homes src
for folder in VessaLibraries VessaModules VessaApps; do
  mkdir -p prov/$folder
  ln -s "$tree/home/$folder"/* prov/$folder/
done
ln -s "$tree/provisor/provisor.so" "$tree/provisor/prov_home_creator.so" "$tree/provisor/prov_manager.so" prov/VessaLibraries/
for i in $(seq 1 200); do head -c 4096 /dev/urandom >src/f$i; done
run() {
  VESSA9_HOME=$W/prov VESSA9_MASTER_HOME=$tree/home "$tree/bin/vessa9_run" "$1"
}
cat >init.vessa <<VESSA
prov_set_setting('prov_server_program', '$tree/bin/vessaserver')
VESSA
run init.vessa >/dev/null

cat >default.vessa <<VESSA
local(start = micros)
local(r = prov_home_creator(map('prov_name' = 'default', 'prov_home_dst' = '$W/homes/default/', 'prov_home_src' = string(sys_homePath),
                                'prov_copy_paths' = prov_home_src_files, 'prov_user' = 'nobody', 'prov_group' = 'nogroup',
                                'prov_url' = 'http://default/', 'prov_hosts' = (:)))->copy)
local(instance = prov_instance(1), up = false)
while(!#up && micros - #start < 30000000) => {
  #up = #instance->isRunning
  !#up ? sleep(5)
}
stdoutnl('default creation: ' + #r->find('last_status') + ', accepting ' + #up + ' after ' + ((micros - #start) / 1000) + ' ms (target < 3000)')
VESSA
run default.vessa | grep '^default creation'

cat >many.vessa <<VESSA
local(ends = array(), start = micros)
with i in generateSeries(1, 50) do {
  local(name = 'many' + #i)
  #ends->insert(split_thread => {
    local(r = prov_home_creator(map('prov_name' = #name, 'prov_home_dst' = '$W/homes/' + #name + '/', 'prov_home_src' = '$W/src',
                                    'prov_copy_paths' = (: 'f1', 'f2'), 'prov_user' = '', 'prov_group' = '', 'prov_url' = 'http://x/',
                                    'prov_hosts' = (: #name + '.example'), 'prov_no_proc_refresh' = true))->copy)
    #1->first->writeobject(string(#r->find('error_msg')))
  })
}
local(errors = array())
loop(50) => {
  local(e = #ends->first->second->readobject(-1))
  #e->size > 0 ? #errors->insert(#e)
}
stdoutnl('50 creations: ' + ((micros - #start) / 1000) + ' ms, failures ' + #errors->size + ' ' + #errors)
VESSA
run many.vessa | grep '^50 creations'
echo "rows $(sqlite3 prov/SQLiteDBs/vessa9_provisor "SELECT count(*) FROM vessa9_instances WHERE name LIKE 'many%'"), homes $(ls -d homes/many* | wc -l) (target 50 and 50)"

cat >timed.vessa <<VESSA
define timed_creator => type {
  parent prov_home_creator
  public onCreate(config::map) => {
    ..onCreate(#config)
  }
  public copyLocal() => {
    local(start = micros)
    ..copyLocal
    stdoutnl('wall ' + (micros - #start))
  }
}
local(r = timed_creator(map('prov_name' = 'timed', 'prov_home_dst' = '$W/homes/timed/', 'prov_home_src' = '$W/src',
                            'prov_copy_paths' = (with i in generateSeries(1, 200) select 'f' + #i)->asStaticArray,
                            'prov_user' = '', 'prov_group' = '', 'prov_url' = 'http://x/', 'prov_no_proc_refresh' = true))->copy)
stdoutnl('time_taken ' + #r->find('time_taken'))
VESSA
run timed.vessa | awk '/^wall / { w = $2 } /^time_taken / { t = $2 } END { printf "time_taken %d us, copyLocal wall %d us, %.1f %% apart (target <= 10)\n", t, w, (w - t) * 100 / w }'
