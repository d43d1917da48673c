#!/bin/sh
# The data-source endpoints through nginx, on the shared web stack with the
# SQLite and MySQL modules loaded and the run's MariaDB server: ds.xhr's
# levels, ds.form.xhr's branches and refusals, what adding, changing and
# opening read from a host's server, dbbrowse.xhr's arguments on
# both data sources, the registry store's mode, and no stored password in
# any answer. A GET or a cross-origin POST to either changing endpoint gets
# 403 and changes nothing.
# Usage: ds.sh STACK_DIR MARIADB_STATE
stack=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$stack/stack.env"
. "$here/admin_support.sh"
. "$2/env"
admin=$WEB_URL/vessa9/admin own=http://127.0.0.1:$WEB_PORT
store=$WEB_HOME/SQLiteDBs/vessa_datasources
my() { mariadb -h 127.0.0.1 -P "$MARIADB_PORT" -u "$MARIADB_USER" -p"$MARIADB_PASSWORD" -N -B "$MARIADB_DATABASE" -e "$1"; }

# An administrator of this case's own (the registry back to first run).
make_admin dsadmin d5pw || fault "the first run failed"
# The registry without hosts of earlier runs, and no MySQL session storage.
[ -f "$store" ] && sql "$store" "DELETE FROM tables; DELETE FROM databases; DELETE FROM hosts"
prefs=$WEB_HOME/SQLiteDBs/vessa_internal
[ -f "$prefs" ] && sql "$prefs" "DELETE FROM global_prefs WHERE store_key LIKE 'session_mysql_%'" 2>/dev/null

# ask PATH [CURL-ARGS...]: a signed-in request; status code in code, body in body.
ask() {
  path=$1
  shift
  code=$(curl -s -g -o body -w '%{http_code}' -u dsadmin:d5pw "$@" "$admin/$path")
}
# change PATH BODY: a same-origin page-script POST.
change() { ask "$1" -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' --data-binary "$2"; }
# field EXPR: a Python expression on r, the reply's "ResultSet".
field() { /usr/bin/python3 -c "import json,sys; r = json.load(open('body'))['ResultSet']; print($1)"; }

ask ds.xhr
mysql_id=$(field "[d['id'] for d in r['Result'] if d['name'] == 'MySQLDS'][0]")
sqlite_id=$(field "[d['id'] for d in r['Result'] if d['name'] == 'SQLiteBridge'][0]")
[ -n "$mysql_id" ] && [ -n "$sqlite_id" ] || fault "the data sources: $(cat body)"
[ "$(stat -c %a "$store")" = 600 ] || fault "the store's mode: $(stat -c %a "$store")"

# ---- ds.form.xhr: two SQLite hosts (folders) and one MariaDB host
mkdir -p lite1 lite2
sql lite1/one.db "CREATE TABLE t1 (a TEXT); CREATE TABLE t2 (b TEXT)"
sql lite2/two.db "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT INTO big (v) SELECT CASE i WHEN 1 THEN '<b>&' ELSE 'row' || i END FROM n"
my "DROP TABLE IF EXISTS people; CREATE TABLE people (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(20));
  INSERT INTO people (name) VALUES ('<b>&'), ('ann'), ('bo')"
host_id() { sql "$store" "SELECT id FROM hosts WHERE name = '$1'"; }

change ds.form.xhr "-add&-d=$sqlite_id&-name=$PWD/lite1&-port=&-uname=&-pass=secret-one&-enabled=yes"
[ "$code" = 200 ] && [ "$(field "sorted(r.keys())")" = "['Result', 'firstResultPosition', 'totalResultsAvailable', 'totalResultsReturned']" ] ||
  fault "adding a host: $code $(cat body)"
change ds.form.xhr "-add&-d=$sqlite_id&-name=$PWD/lite2&-port=&-uname=&-pass=secret-two&-enabled=no"
# A user's database named as a server schema in another case is the user's.
my 'CREATE DATABASE IF NOT EXISTS `MySQL`'
change ds.form.xhr "-ADD&-d=$mysql_id&-name=127.0.0.1&-port=$MARIADB_PORT&-uname=$MARIADB_USER&-pass=$MARIADB_PASSWORD&-enabled=yes"
h1=$(host_id "$PWD/lite1") h2=$(host_id "$PWD/lite2") hm=$(host_id 127.0.0.1)
[ -n "$h1" ] && [ -n "$h2" ] && [ -n "$hm" ] || fault "the hosts were not added: $(sql "$store" 'SELECT * FROM hosts')"
[ "$(sql "$store" "SELECT enabled || port FROM hosts WHERE id IN ($h1, $h2, $hm) ORDER BY id")" = "Y
N
Y$MARIADB_PORT" ] || fault "the hosts' fields: $(sql "$store" 'SELECT * FROM hosts')"
db_id() { sql "$store" "SELECT id FROM databases WHERE id_host = $1 AND name = '$2'"; }
table_id() { sql "$store" "SELECT id FROM tables WHERE id_database = $1 AND name = '$2'"; }
b1=$(db_id "$h1" one.db) b2=$(db_id "$h2" two.db) bm=$(db_id "$hm" "$MARIADB_DATABASE")
[ -n "$b1" ] && [ -n "$b2" ] && [ -n "$bm" ] || fault "the hosts' databases were not read"
# Adding a host lists the user's databases, not the server's own schemas,
# and reads no table yet; the panel reads a database's tables the first
# time it lists them.
[ "$(sql "$store" "SELECT count(*) FROM databases WHERE id_host = $hm AND name IN ('information_schema', 'performance_schema', 'mysql', 'sys')")" = 0 ] ||
  fault "the MariaDB host's system schemas were listed: $(sql "$store" "SELECT name FROM databases WHERE id_host = $hm")"
[ -n "$(db_id "$hm" MySQL)" ] || fault "the user's database MySQL was left out: $(sql "$store" "SELECT name FROM databases WHERE id_host = $hm")"
my 'DROP DATABASE `MySQL`'
[ "$(sql "$store" "SELECT count(*) FROM tables")" = 0 ] || fault "adding the hosts read their tables: $(sql "$store" 'SELECT count(*) FROM tables')"
ask ds.html
for t in t1 t2 big people; do
  grep -q "<li>$t</li>" body || fault "ds.html does not list the table $t"
done
t1=$(table_id "$b1" t1) tbig=$(table_id "$b2" big) tpeople=$(table_id "$bm" people)
[ -n "$t1" ] && [ -n "$tbig" ] && [ -n "$tpeople" ] || fault "the databases' tables were not read"
# Opening a database (ds.xhr at the table level) reads its tables as the
# server has them now, the ids of those still there kept.
# (Other cases of the run leave tables of their own in the database.)
names_now() { ask "ds.xhr?-d=$mysql_id&-h=$hm&-b=$bm"; field "' '.join('%s=%s' % (e['name'], e['id']) for e in r['Result'] if e['name'] in ('people', 'later_one'))"; }
my "CREATE TABLE later_one (a INT)"
got=$(names_now)
case "$got" in "people=$tpeople later_one="*) ;; *) fault "a table made after the host was added, when opened: $got" ;; esac
my "DROP TABLE later_one"
[ "$(names_now)" = "people=$tpeople" ] || fault "a dropped table, when opened: $(names_now)"
# A registry stored before databases kept their tables' read state (rows
# of the server's schemas too, as such a registry read them) stays valid:
# a change of the host keeps the ids of the databases and tables there.
sql "$store" "ALTER TABLE databases DROP COLUMN tables_read;
  INSERT INTO databases (id_host, id_datasource, name, alias, enabled) VALUES ($hm, $mysql_id, 'mysql', 'old alias', 'Y');
  INSERT INTO tables (id_database, name) SELECT id, 'db' FROM databases WHERE id_host = $hm AND name = 'mysql'" ||
  fault "the registry could not be put back to its older shape"
bsys=$(db_id "$hm" mysql) tsys=$(sql "$store" "SELECT id FROM tables WHERE id_database = $bsys")

# A change with an empty password keeps the stored one; the others change.
change ds.form.xhr "-d=$sqlite_id&-h=$h1&-name=$PWD/lite1&-port=7&-uname=u&-pass=&-enabled=YES"
[ "$(sql "$store" "SELECT password || ' ' || port || ' ' || username || ' ' || enabled FROM hosts WHERE id = $h1")" = "secret-one 7 u Y" ] ||
  fault "a change with no password: $(sql "$store" "SELECT * FROM hosts WHERE id = $h1")"
change ds.form.xhr "-h=$hm&-name=127.0.0.1&-port=$MARIADB_PORT&-uname=$MARIADB_USER&-enabled=yes"
[ "$(sql "$store" "SELECT password FROM hosts WHERE id = $hm")" = "$MARIADB_PASSWORD" ] || fault "a change without -pass lost the password"
# A database gone from the server leaves the registry, its tables too, at
# the host's next change.
sql lite1/gone.db "CREATE TABLE g (a TEXT)"
edit_lite1() { change ds.form.xhr "-d=$sqlite_id&-h=$h1&-name=$PWD/lite1&-port=7&-uname=u&-enabled=yes"; }
edit_lite1
bgone=$(db_id "$h1" gone.db)
ask "ds.xhr?-d=$sqlite_id&-h=$h1&-b=$bgone"
[ "$(field "[e['name'] for e in r['Result']]")" = "['g']" ] || fault "the database gone.db, when opened: $(cat body)"
rm lite1/gone.db
edit_lite1
[ -n "$bgone" ] && [ "$(field "r.get('error_msg', '')")" = "" ] &&
  [ "$(sql "$store" "SELECT count(*) FROM databases WHERE id = $bgone; SELECT count(*) FROM tables WHERE id_database = $bgone")" = "0
0" ] || fault "a database gone from the server: $bgone $(cat body) $(sql "$store" "SELECT * FROM databases WHERE id_host = $h1")"
[ "$(sql "$store" "SELECT id FROM databases WHERE id_host = $hm AND name IN ('mysql', '$MARIADB_DATABASE') ORDER BY name")" = "$bsys
$bm" ] && [ "$(sql "$store" "SELECT alias FROM databases WHERE id = $bsys")" = "old alias" ] ||
  fault "the host's change lost stored databases: $(sql "$store" "SELECT * FROM databases WHERE id_host = $hm")"
[ "$(names_now)" = "people=$tpeople" ] || fault "the older registry's tables, when opened: $(names_now)"
ask "ds.xhr?-d=$mysql_id&-h=$hm&-b=$bsys"
[ "$(field "[e['id'] for e in r['Result'] if e['name'] == 'db']")" = "[$tsys]" ] || fault "the older registry's schema table, when opened: $(cat body)"

# Branches and refusals: body is the empty result set unless said; a host
# whose databases cannot be read is not added.
before=$(sql "$store" "SELECT * FROM hosts; SELECT * FROM databases")
while IFS='|' read -r data want_code want_msg; do
  change ds.form.xhr "$data"
  got_msg=$(field "r.get('error_msg', '')")
  [ "$code" = "$want_code" ] && [ "$got_msg" = "$want_msg" ] || fault "ds.form.xhr $data: $code '$got_msg', expected $want_code '$want_msg'"
done <<EOF
-add|200|
-del|200|
-b=999999&-alias=x|500|
-name=x&-port=1|500|
|500|
-add&-d=999999&-name=x|200|Unknown data source: 999999
-h=999999&-name=x|200|Unknown host: 999999
-add&-d=$mysql_id&-name=127.0.0.1&-port=1&-uname=x&-enabled=yes|200|Can't connect to server on '127.0.0.1' (115)
EOF
[ "$(sql "$store" "SELECT * FROM hosts; SELECT * FROM databases")" = "$before" ] || fault "a refused change changed the registry"
curl -s -D head -o body -u dsadmin:d5pw -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' --data '-b=999999' "$admin/ds.form.xhr"
grep -q '^HTTP/1.1 500 Invalid DB' head || fault "unknown database: $(head -1 head)"
curl -s -D head -o body -u dsadmin:d5pw -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' --data '-name=x' "$admin/ds.form.xhr"
grep -q '^HTTP/1.1 500 Invalid Request' head || fault "nothing asked: $(head -1 head)"

# The guard: a GET, a POST without the XHR header, a cross-origin POST.
for how in "-G" "-H Origin:$own" "-H Origin:http://evil.example -H X-Requested-With:XMLHttpRequest"; do
  for page in "ds.form.xhr?-del&-h=$h2" "dbbrowse.xhr?-h=$h2&-d=$b2&-t=$tbig&-sql=DELETE%20FROM%20big"; do
    # shellcheck disable=SC2086
    ask "$page" $how --data ''
    [ "$code" = 403 ] || fault "$page with $how: $code"
  done
done
[ "$(sql "$store" "SELECT count(*) FROM hosts WHERE id = $h2")" = 1 ] || fault "a refused delete deleted"
[ "$(sql lite2/two.db 'SELECT count(*) FROM big')" = 60 ] || fault "a refused statement ran"

# A database's alias and flag.
change ds.form.xhr "-b=$b1&-alias=First <one>&-enabled=no"
[ "$(sql "$store" "SELECT alias || '|' || enabled || '|' || id_datasource FROM databases WHERE id = $b1")" = "First <one>|N|$sqlite_id" ] ||
  fault "the database change: $(sql "$store" "SELECT * FROM databases WHERE id = $b1")"

# ---- ds.xhr levels
while IFS='|' read -r query want; do
  query=$(eval "echo \"$query\"")
  ask "ds.xhr?$query"
  got=$(field "[r['totalResultsAvailable'], r['totalResultsReturned'], r['firstResultPosition']] + sorted(set(k for e in r['Result'] for k in e)) + [len(r['Result'])] + [e['name'] for e in r['Result']]")
  want=$(eval "echo \"$want\"")
  [ "$got" = "$want" ] && [ "$code" = 200 ] || fault "ds.xhr?$query: $code $got, expected $want"
done <<'EOF'
-d=$sqlite_id|[2, 2, 0, 'enabled', 'id', 'id_datasource', 'name', 'port', 'username', 2, '$PWD/lite1', '$PWD/lite2']
-D=$sqlite_id&-b=$b1|[2, 2, 0, 'enabled', 'id', 'id_datasource', 'name', 'port', 'username', 2, '$PWD/lite1', '$PWD/lite2']
-d=$sqlite_id&-h=$h1&-h=$h2|[4, 4, 0, 'alias', 'enabled', 'id', 'id_datasource', 'id_host', 'name', 4, ':memory:', 'one.db', ':memory:', 'two.db']
-d=$sqlite_id&-h=$h2&-h=$h1|[4, 4, 0, 'alias', 'enabled', 'id', 'id_datasource', 'id_host', 'name', 4, ':memory:', 'two.db', ':memory:', 'one.db']
-d=$sqlite_id&-h=$h1&-b=$b1|[2, 2, 0, 'id', 'id_database', 'name', 2, 't1', 't2']
-d=&-h=999999|[0, 0, 0, 0]
-d=|[0, 0, 0, 0]
EOF
ask "ds.xhr?-h=$h1"
[ "$(field "len([e for e in r['Result'] if set(e) == {'id', 'name'}]) == len(r['Result']) >= 2")" = True ] || fault "-h without -d: $(cat body)"
ask "ds.xhr?-d=$sqlite_id&-h=$h1&-b=$b1&-t=$t1"
[ "$code" = 500 ] && [ "$(field "[r['Result'], r['totalResultsAvailable'], r['totalResultsReturned']]")" = "[[], 0, 0]" ] ||
  fault "-t: $code $(cat body)"
for page in "ds.xhr?-d=$sqlite_id" "ds.xhr?-d=$mysql_id" "ds.html"; do
  ask "$page"
  grep -q -e secret- -e "$MARIADB_PASSWORD" body && fault "$page holds a stored password"
done

# ---- dbbrowse.xhr on both data sources
while IFS='|' read -r data want; do
  change dbbrowse.xhr "$(eval "echo \"$data\"")"
  got=$(field "[r['fields'], r['totalResultsAvailable'], r['totalResultsReturned'], r['firstResultPosition'], [list(e.values()) for e in r['Result']], r.get('error_code', 0) != 0]")
  [ "$got" = "$want" ] || fault "dbbrowse.xhr $data: $got, expected $want"
done <<'EOF'
-h=$h2&-d=$b2&-t=$tbig&-findall&-skip=0&-take=2|[['id', 'v'], 60, 2, 0, [['1', '&lt;b&gt;&amp;'], ['2', 'row2']], False]
-h=$h2&-d=$b2&-t=$tbig&-findall&-skip=58&-take=25|[['id', 'v'], 60, 2, 58, [['59', 'row59'], ['60', 'row60']], False]
-h=$h2&-d=$b2&-t=$tbig&-findall&-take=x|[['id', 'v'], 60, 0, 0, [], False]
-h=$h2&-d=$b2&-t=$tbig&-SQL=SELECT count(*) AS n, 1 %2B 1 AS two FROM big WHERE v LIKE 'row%25'|[['n', 'two'], 1, 1, 0, [['59', '2']], False]
-h=$h2&-d=$b2&-t=$tbig&-sql=SELECT nope FROM big|[[], 0, 0, 0, [], True]
-h=$hm&-d=$bm&-t=$tpeople&-findall&-skip=1&-take=1|[['id', 'name'], 3, 1, 1, [['2', 'ann']], False]
-h=$hm&-d=$bm&-t=$tpeople&-sql=SELECT name FROM people ORDER BY id|[['name'], 3, 3, 0, [['&lt;b&gt;&amp;'], ['ann'], ['bo']], False]
-h=$hm&-d=$bm&-t=$tpeople&-sql=SELEC nothing|[[], 0, 0, 0, [], True]
-h=0&-d=$bm&-t=$tpeople&-findall|[[], 0, 0, 0, [], False]
-d=$bm&-t=$tpeople&-findall|[[], 0, 0, 0, [], False]
EOF
# Ids naming no database of the host or no table of the database are refused
# with nothing run (another host's database, another database's table too).
while IFS='|' read -r data want; do
  change dbbrowse.xhr "$(eval "echo \"$data\"")"
  got=$(field "[r['fields'], r['totalResultsReturned'], r.get('error_code'), r.get('error_msg')]")
  want=$(eval "echo \"$want\"")
  [ "$got" = "$want" ] || fault "dbbrowse.xhr $data: $got, expected $want"
done <<'EOF'
-h=$hm&-d=999999&-t=$tpeople&-sql=DELETE FROM people|[[], 0, -9956, 'Unknown database: 999999']
-h=$hm&-d=$b2&-t=$tbig&-sql=DELETE FROM people|[[], 0, -9956, 'Unknown database: $b2']
-h=$hm&-d=$bm&-t=999999&-sql=DELETE FROM people|[[], 0, -9956, 'Unknown table: 999999']
-h=$hm&-d=$bm&-t=$tbig&-sql=DELETE FROM people|[[], 0, -9956, 'Unknown table: $tbig']
EOF
[ "$(my 'SELECT count(*) FROM people')" = 3 ] || fault "a refused dbbrowse.xhr ran its statement"
# A failing statement leaves the database as SQL left it; the message is MariaDB's.
change dbbrowse.xhr "-h=$hm&-d=$bm&-t=$tpeople&-sql=INSERT INTO people (id, name) VALUES (1, 'dup')"
[ "$(field "r['error_msg']")" = "Duplicate entry '1' for key 'PRIMARY'" ] || fault "a failing insert: $(cat body)"
[ "$(my 'SELECT count(*) FROM people')" = 3 ] || fault "a failing insert changed the table"
# The stored passwords are still good: the hosts still connect.
change dbbrowse.xhr "-h=$hm&-d=$bm&-t=$tpeople&-findall"
[ "$(field "r['totalResultsAvailable']")" = 3 ] || fault "the MariaDB host no longer connects: $(cat body)"

# ---- MySQL session storage (the MariaDB host above), listed and made
my 'DROP TABLE IF EXISTS `my``sess`'
root=$(dirname "$WEB_HOME")/root
cat >"$root/ds_session.vessa" <<'VESSA'
session_start('dscase', -driver = 'mysql')
session_addVar('dscase', 'ds_count')
var(ds_count = integer(var(ds_count)) + 1)
return var(ds_count)
VESSA
while IFS='|' read -r data want; do
  change sessions.xhr "$data"
  got=$(field "[r.get('defaultDatabase'), r.get('defaultTable'), r.get('error_msg'), r['totalResultsAvailable'], [e['data'] for e in r['Result']]]")
  [ "$got" = "$want" ] || fault "sessions.xhr $data: $got, expected $want"
done <<EOF
-d=MySQL&-db=|['', '', None, None, []]
-d=mysql&-db=$MARIADB_DATABASE|[None, None, '$MARIADB_DATABASE and  is not a valid MySQL sessions database/table combination.', None, []]
-d=mysql&-db=$MARIADB_DATABASE&-tbl=people|[None, None, '$MARIADB_DATABASE and people is not a valid MySQL sessions database/table combination.', None, []]
-d=mysql&-db=$MARIADB_DATABASE&-tbl=my%60sess&-create&-setdef|[None, None, None, 0, []]
-d=mysql|['$MARIADB_DATABASE', 'my\`sess', None, None, []]
EOF
[ "$(my 'SHOW COLUMNS FROM `my``sess`' | cut -f1 | tr '\n' ' ')" = "session_key data last_access expire_minutes " ] || fault "the sessions table was not made"
[ "$(curl -s -c jar -b jar "$WEB_URL/ds_session.vessa")$(curl -s -c jar -b jar "$WEB_URL/ds_session.vessa")" = 12 ] ||
  fault "a session kept in MySQL lost its variables"
# A page that reads the session and changes nothing renews it, its
# variables kept.
cat >"$root/ds_session_read.vessa" <<'VESSA'
session_start('dscase', -driver = 'mysql')
session_addVar('dscase', 'ds_count')
return var(ds_count)
VESSA
my 'UPDATE `my``sess` SET last_access = NOW() - INTERVAL 5 MINUTE'
[ "$(curl -s -c jar -b jar "$WEB_URL/ds_session_read.vessa")$(my 'SELECT last_access > NOW() - INTERVAL 1 MINUTE FROM `my``sess`')" = 21 ] ||
  fault "a session read unchanged in MySQL was not renewed: $(my 'SELECT * FROM `my``sess`')"
change sessions.xhr "-d=mysql&-db=$MARIADB_DATABASE&-tbl=my%60sess"
[ "$(field "[r['totalResultsAvailable'], [(e['data'], len(e['session_key'])) for e in r['Result']]]")" = "[1, [('ds_count', 9)]]" ] ||
  fault "the MySQL sessions: $(cat body)"
change sessions.xhr "-d=mysql&-db=$MARIADB_DATABASE&-tbl=my%60sess&-t=0"
[ "$(field "[r['totalResultsAvailable'], r['Result']]")" = "[1, []]" ] || fault "the MySQL sessions with -t 0: $(cat body)"
ask "ds.xhr?-d=$mysql_id&-h=$hm&-b=$bm"
field "[e['name'] for e in r['Result']]" | grep -q "'my\`sess'" || fault "the new table is not in the registry: $(cat body)"
my 'DROP TABLE `my``sess`'
change sessions.xhr "-d=sqlite&-setdef"

# A deleted host takes its databases and tables along.
change ds.form.xhr "-del&-h=$h2"
[ "$(sql "$store" "SELECT count(*) FROM hosts WHERE id = $h2; SELECT count(*) FROM databases WHERE id_host = $h2; SELECT count(*) FROM tables WHERE id = $tbig")" = "0
0
0" ] || fault "the delete left rows"
exit $failed
