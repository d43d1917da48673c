#!/bin/sh
# The first run's choice of instance (prov_post_initialize) through the
# provisor module, run as root, the registry made anew for each case: a
# prov_initialized row, or a registered instance, makes it do nothing;
# with the import folder present (a tmpfs at /usr/local/lib/vessa/ in a
# private mount namespace) it registers "imported" there, for _vessa, with
# the host pattern "%", posts nothing and prints none of its lines; without
# it, "default" is copied beside provisor's home and the posts follow (no
# server: the failure line).
# Usage: first_run_test.sh VESSA9_RUN BUILD_HOME PROVISOR_MODULE CREATOR_MODULE MANAGER_MODULE
run=$1
build_home=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/../support/nginx_fixture.sh"
. "$here/provisor_home.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
provisor_home "$3" "$4" "$5"
dead=$(nginx_fixture_free_port)
cat >drive.vessa <<VESSA
prov_set_setting('prov_local_web_url', 'http://127.0.0.1:$dead')
prov_post_initialize('admin', 'secret')
VESSA
registry() { sql prov/SQLiteDBs/vessa9_provisor "$1"; }
# first_run SQL [COMMAND...]: a fresh registry holding SQL, then the drive.
first_run() {
  rm -rf prov/SQLiteDBs/* "$work/instances"
  provisor_registry "CREATE TABLE host_criteria (id INTEGER PRIMARY KEY, instance_id NUMBER, host_pattern TEXT, ordering INTEGER, UNIQUE(instance_id,host_pattern));
$1"
  shift
  VESSA9_HOME=$work/prov VESSA9_MASTER_HOME=$build_home "$@" "$run" drive.vessa >out 2>&1
}
rows() { registry "SELECT name, run_user, run_group, home_path, src_path FROM vessa9_instances; SELECT host_pattern FROM host_criteria; SELECT name, value FROM prov_settings WHERE name = 'prov_initialized'"; }

first_run "INSERT INTO prov_settings VALUES ('prov_initialized', 'anything')"
[ ! -s out ] && [ -z "$(registry 'SELECT * FROM vessa9_instances')" ] || fault "set up before: $(cat out) $(rows)"
first_run "INSERT INTO vessa9_instances (name, home_path) VALUES ('one', '/nowhere/')"
[ ! -s out ] && [ "$(rows)" = "one|||/nowhere/|" ] || fault "an instance registered: $(cat out) $(rows)"

# The import folder in a namespace of its own: /usr/local/lib gets a tmpfs
# there, which holds the folder.
cat >imported.sh <<'SH'
mount -t tmpfs tmpfs /usr/local/lib && mkdir /usr/local/lib/vessa && "$@" && stat -c '%U %G' /usr/local/lib/vessa >owner
SH
first_run "" unshare --mount --propagation private sh imported.sh
[ "$(rows)" = "imported|_vessa|_vessa|/usr/local/lib/vessa/|
%
prov_initialized|1" ] || fault "imported: $(rows)"
[ "$(cat owner)" = "_vessa _vessa" ] || fault "the imported folder is $(cat owner)"
grep -q 'Attempting\|Default instance\|Unable to set' out && fault "an imported instance printed the first run's lines: $(cat out)"
[ "$(findmnt -n /usr/local/lib)" = "" ] || fault "the tmpfs is left on /usr/local/lib"

first_run ""
[ "$(rows)" = "default|_vessa|_vessa|$work/instances/default/|$work/prov
%
prov_initialized|1" ] || fault "default: $(rows)"
[ -d "$work/instances/default" ] || fault "no default home"
[ "$(grep -E '^(Attempting|Default|Unable)' out)" = "Attempting to initialize new instance
Unable to set authentication while configuring default instance" ] || fault "default: $(cat out)"
exit $failed
