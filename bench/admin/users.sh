#!/bin/sh
# The users and groups listings over a large registry, on the stack of
# admin_stack.sh (the server pinned to cores 0-1): 10 000 users and 1 000
# groups written straight into the security store with the sqlite3 shell
# (the add endpoint's key stretching would take hours), each user in
# ANYUSER and one other group. Then, signed in, the median and spread of
# ROUNDS requests of one 10-row page of /users.xhr (all users read and
# ordered, the page's group names looked up), of the same page filtered by
# name and group, and of the whole /groups.xhr (a member count per group),
# each against the target of 500 ms.
# Usage: bench/admin/users.sh [TREE] [ROUNDS]
tree=$(cd "${1:-build}" && pwd) rounds=${2:-15}
. "$(dirname "$0")/admin_stack.sh"
admin_stack_start "$tree"
store=$WEB_HOME/SQLiteDBs/vessa_security
sqlite3 -cmd '.timeout 5000' "$store" "
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
    INSERT INTO groups (name, enabled, comment) SELECT printf('group %04d', i), 'Y', 'bench' FROM n;
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
    INSERT INTO users (name, created, modified, enabled, comment) SELECT printf('user %05d', i), '2026-01-01', '2026-01-01', 'Y', 'bench' FROM n;
  INSERT INTO ug_map (id_user, id_group) SELECT u.id, g.id FROM users u, groups g WHERE u.comment = 'bench' AND g.name = 'ANYUSER';
  INSERT INTO ug_map (id_user, id_group) SELECT u.id, (SELECT id FROM groups WHERE name = printf('group %04d', 1 + u.id % 1000))
    FROM users u WHERE u.comment = 'bench';
  UPDATE registry_serial SET serial = serial + 1" || exit 1

# time_of PATH: the median and the range of ROUNDS requests' times in ms,
# after one warm-up request.
time_of() {
  curl -s -o /dev/null -u "$credentials" "$admin$1"
  i=0
  while [ $i -lt "$rounds" ]; do
    curl -s -o /dev/null -w '%{time_total}\n' -u "$credentials" "$admin$1"
    i=$((i + 1))
  done | sort -n | awk '{ t[NR] = $1 * 1000 } END { printf "%d %d %d\n", t[int((NR + 1) / 2)], t[1], t[NR] }'
}
status=0
for path in '/users.xhr' '/users.xhr?-skip=5000&-take=10' '/users.xhr?-n=user%2012&-g=group%200042' '/groups.xhr'; do
  set -- $(time_of "$path")
  verdict=met
  [ "$1" -le 500 ] || { verdict="NOT met"; status=1; }
  printf '%-42s median %4d ms (%d-%d, %d rounds)  target 500 ms: %s\n' "$path" "$1" "$2" "$3" "$rounds" "$verdict"
done
rows=$(curl -s -u "$credentials" "$admin/users.xhr" | /usr/bin/python3 -c 'import json, sys; r = json.load(sys.stdin)["ResultSet"]; print(r["totalResultsAvailable"], r["totalResultsReturned"])')
echo "users.xhr: $rows (users counted, rows answered)"
exit $status
