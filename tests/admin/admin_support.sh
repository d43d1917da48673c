# Sourced by the admin app's shell cases on the shared web stack (after
# script_test.sh and the stack's stack.env): the registry put back to first
# run, which another case or an earlier run may have left signed up, and a
# case's own administrator made through the first-run endpoint, so that a
# case run alone signs in too.

# first_run_again [NAME]: no member of ADMINISTRATORS and no user NAME.
first_run_again() {
  [ -f "$WEB_HOME/SQLiteDBs/vessa_security" ] || return 0
  sql "$WEB_HOME/SQLiteDBs/vessa_security" "DELETE FROM ug_map WHERE id_group IN
    (SELECT id FROM groups WHERE name = 'ADMINISTRATORS'); DELETE FROM users WHERE name = '${1:-}';
    UPDATE registry_serial SET serial = serial + 1"
}

# make_admin NAME PASSWORD: the first run again, then NAME made the
# administrator as the first-run form does; true when it answered Success.
make_admin() {
  first_run_again "$1"
  [ "$(curl -s -H "Origin: http://127.0.0.1:$WEB_PORT" -H 'X-Requested-With: XMLHttpRequest' \
    --data-urlencode "un=$1" --data-urlencode "pw=$2" "$WEB_URL/vessa9/admin/initialize.form.xhr")" = Success ]
}
