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
