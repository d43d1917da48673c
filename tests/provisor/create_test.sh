#!/bin/sh
# One creation end to end, run as root: a driver stands in for provisor
# (its home a master home whose libraries are the build's and provisor's
# modules, with the real process manager) and creates a default instance
# from provisor's own home with an empty copy list, run as nobody. Checked:
# the report, the new home's modes and owners, the registry's rows read
# with sqlite3, and that the vessaserver the manager started accepts on
# the home's FastCGI socket.
# Usage: create_test.sh VESSA9_RUN VESSASERVER BUILD_HOME PROVISOR_MODULE CREATOR_MODULE MANAGER_MODULE
run=$1
server=$2
build_home=$3
. "$(dirname "$0")/../support/script_test.sh"
. "$(dirname "$0")/provisor_home.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
# The servers end with the driver, which asks for their parent-death signal.
provisor_home "$4" "$5" "$6"
for folder in VessaLibraries VessaModules VessaApps; do
  mkdir -p prov/$folder
  ln -s "$build_home/$folder"/* prov/$folder/
done
mkdir homes
provisor_registry "INSERT INTO prov_settings VALUES ('prov_server_program', '$server');"
W=$work
cat >drive.vessa <<VESSA
local(r = prov_home_creator(map('prov_name' = 'End To End', 'prov_home_dst' = '$W/homes/end_to_end/',
                                'prov_home_src' = string(sys_homePath), 'prov_copy_paths' = prov_home_src_files,
                                'prov_user' = 'nobody', 'prov_group' = 'nogroup', 'prov_url' = 'http://e2e/',
                                'prov_hosts' = (: 'e2e.example')))->copy)
with k in #r->keys order by #k do {
  stdoutnl('  ' + #k + ' = ' + (#k == 'time_taken' ? #r->find(#k)->type->asString | string(#r->find(#k))))
}
local(instance = prov_instance(1), tries = 1500, up = false)
while(#tries > 0 && !#up) => {
  #up = #instance->isRunning
  #tries -= 1
  !#up && #tries > 0 ? sleep(20)
}
stdoutnl('accepts ' + #up)
VESSA
VESSA9_HOME=$W/prov VESSA9_MASTER_HOME=$build_home "$run" drive.vessa >out 2>&1
status=$?
grep -v '^Launching instance ' out | sed "s|/*${W#/}|W|g" >out.kept
mv out.kept out
expect "the creation" 0 <<'OUT'
Determining group name
Determining group name
creating W/homes/end_to_end//SQLiteDBs 700 65534:65534
Committing instance creation to database
Starting new instance
OK
  last_status = OK
  success = true
  time_taken = integer
accepts true
OUT
[ "$(stat -c '%a %U:%G' homes/end_to_end homes/end_to_end/SQLiteDBs homes/end_to_end/VessaApps)" = "755 nobody:nogroup
700 nobody:nogroup
755 nobody:nogroup" ] || fault "the new home: $(stat -c '%n %a %U:%G' homes/end_to_end homes/end_to_end/*)"
[ "$(sql prov/SQLiteDBs/vessa9_provisor "SELECT id,name,enabled,run_user,run_group,url,home_path,src_path FROM vessa9_instances;
  SELECT instance_id,host_pattern,ordering FROM host_criteria; SELECT instance_id,var FROM prov_vars ORDER BY id" | sed "s|$W|W|g")" = "1|End To End|Y|nobody|nogroup|http://e2e/|W/homes/end_to_end/|W/prov
1|e2e.example|1
1|VESSA9_HOME=W/homes/end_to_end/
1|VESSA9_MASTER_HOME=W/prov/" ] || fault "the registry rows"
exit $failed
