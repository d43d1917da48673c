#!/bin/sh
# The database browser and the data-source panel over large registries, on
# admin_stack.sh (the server pinned to cores 0-1) with the SQLite and MySQL
# modules loaded and a MariaDB server of the test fixture: the median of
# ROUNDS signed-in requests, against its target: dbbrowse.xhr "-findall"
# with -take 25 over a 100 000-row table, at most 0.3 s on SQLite and on
# MariaDB, and ds.html with 50 hosts at most 0.5 s. Prints the times; a
# target not met makes the status 1.
# Usage: bench/admin/dbbrowse.sh [TREE] [ROUNDS]
tree=$(cd "${1:-build}" && pwd) rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
support=$(cd "$here/../../tests/support" && pwd)
. "$here/admin_stack.sh"
maria=$(mktemp -d)
sh "$support/mariadb_fixture.sh" start "$maria" >/dev/null || exit 1
. "$maria/env"
admin_stack_start "$tree" "$tree/home/VessaModules/MySQLBridge.so" "$tree/home/VessaModules/SQLiteBridge.so" \
  "$here/../../tests/admin/ds_modules.vessa"
trap 'sh "$admin_stack_support/web_stack.sh" stop "$stack/s" >/dev/null 2>&1; rm -rf "$stack";
  sh "$support/mariadb_fixture.sh" stop "$maria"; rm -rf "$maria"' EXIT
store=$WEB_HOME/SQLiteDBs/vessa_datasources
own=http://127.0.0.1:$WEB_PORT
change() {
  curl -s -u "$credentials" -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' -o /dev/null -w '%{time_total}\n' \
    --data-binary "$2" "$admin/$1"
}

# 100 000 rows on each data source, and 50 hosts: the first holds the
# SQLite table, the others one small file each.
mkdir -p "$stack/lite"
i=0
while [ $i -lt 50 ]; do
  mkdir -p "$stack/lite/h$i"
  sqlite3 "$stack/lite/h$i/small.db" "CREATE TABLE t (a TEXT)"
  i=$((i + 1))
done
sqlite3 "$stack/lite/h0/big.db" "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT, n INTEGER);
  WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 100000)
  INSERT INTO big (v, n) SELECT 'row ' || i, i * 7 FROM s"
mariadb -h 127.0.0.1 -P "$MARIADB_PORT" -u "$MARIADB_USER" -p"$MARIADB_PASSWORD" "$MARIADB_DATABASE" -e \
  "CREATE TABLE big (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(20), n INT);
   INSERT INTO big (v, n) SELECT CONCAT('row ', seq), seq * 7 FROM seq_1_to_100000" || exit 1
lite=$(sqlite3 "$store" "SELECT id FROM datasources WHERE name = 'SQLiteBridge'")
my=$(sqlite3 "$store" "SELECT id FROM datasources WHERE name = 'MySQLDS'")
i=0
while [ $i -lt 49 ]; do
  change ds.form.xhr "-add&-d=$lite&-name=$stack/lite/h$i&-port=&-uname=&-pass=&-enabled=yes" >/dev/null
  i=$((i + 1))
done
change ds.form.xhr "-add&-d=$my&-name=127.0.0.1&-port=$MARIADB_PORT&-uname=$MARIADB_USER&-pass=$MARIADB_PASSWORD&-enabled=yes" >/dev/null
ids() {
  sqlite3 "$store" "SELECT h.id || ' ' || b.id || ' ' || t.id FROM hosts h JOIN databases b ON b.id_host = h.id
    JOIN tables t ON t.id_database = b.id WHERE h.name = '$1' AND b.name = '$2' AND t.name = 'big'"
}
set -- $(ids "$stack/lite/h0" big.db)
lite_query="-h=$1&-d=$2&-t=$3&-findall&-skip=50000&-take=25"
set -- $(ids 127.0.0.1 "$MARIADB_DATABASE")
my_query="-h=$1&-d=$2&-t=$3&-findall&-skip=50000&-take=25"

# Each measured request answers its page of the whole table.
for query in "$lite_query" "$my_query"; do
  curl -s -u "$credentials" -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' --data-binary "$query" "$admin/dbbrowse.xhr" |
    /usr/bin/python3 -c "import json, sys; r = json.load(sys.stdin)['ResultSet']; sys.exit(not (r['totalResultsAvailable'] == 100000 and len(r['Result']) == 25))" ||
    { echo "dbbrowse.xhr $query did not answer its page"; exit 1; }
done

# median COMMAND...: the median time of ROUNDS runs, after one to warm up.
median() {
  "$@" >/dev/null
  i=0
  while [ $i -lt "$rounds" ]; do
    "$@"
    i=$((i + 1))
  done | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}
page() { curl -s -u "$credentials" -o /dev/null -w '%{time_total}\n' "$admin/$1"; }
status=0
report() {
  verdict=met
  awk -v t="$2" -v l="$3" 'BEGIN { exit !(t <= l) }' || { verdict="NOT met"; status=1; }
  printf '%-44s %8s s  target %s s: %s\n' "$1" "$2" "$3" "$verdict"
}
report "dbbrowse.xhr -findall 100000 rows, SQLite" "$(median change dbbrowse.xhr "$lite_query")" 0.3
report "dbbrowse.xhr -findall 100000 rows, MariaDB" "$(median change dbbrowse.xhr "$my_query")" 0.3
report "ds.html, 50 hosts" "$(median page ds.html)" 0.5
exit $status
