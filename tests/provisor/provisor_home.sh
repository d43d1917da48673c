# The provisor cases' home, sourced after support/script_test.sh: a
# provisor home in the case's folder whose libraries are the given
# modules, and its registry with the instance, variable and setting tables
# made before the case's own SQL runs.
# provisor_home MODULE...
provisor_home() {
  chmod 711 "$work"
  mkdir -p prov/SQLiteDBs prov/VessaLibraries
  ln -s "$@" prov/VessaLibraries/
}

# provisor_registry SQL
provisor_registry() {
  sql prov/SQLiteDBs/vessa9_provisor "CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
CREATE TABLE prov_vars (id INTEGER PRIMARY KEY, instance_id INTEGER, var TEXT);
CREATE TABLE prov_settings (name TEXT, value TEXT);
$1"
}

# The set-up of a process manager case, run as root alone: provisor's home
# with the two modules, an instance home owned by nobody, the run user, and
# ./program, a shell script of the lines given standing in for the server.
# The driver_pid the case sets is killed when it ends.
# manager_case PROVISOR_MODULE MANAGER_MODULE PROGRAM_LINES
manager_case() {
  [ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
  driver_pid=
  trap '[ -z "$driver_pid" ] || kill -KILL $driver_pid 2>/dev/null; rm -rf "$work"' EXIT
  provisor_home "$1" "$2"
  mkdir -p home
  chown nobody home
  printf '#!/bin/sh\n%s\n' "$3" >program
  chmod 755 program
}
