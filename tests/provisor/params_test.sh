#!/bin/sh
# The add-instance form's pre-flight as a page of the test server behind a
# real nginx: each request's parameters go through prov_process_web_params
# with a fixed list of accepted names, and the page answers the report, the
# source paths and the configuration it made; the settings it saved are
# read with sqlite3 after each request.
# Usage: params_test.sh WEB_TEST_SERVER BUILD_HOME PROVISOR_MODULE CREATOR_MODULE MANAGER_MODULE
server=$1
build_home=$2
support=$(cd "$(dirname "$0")/../support" && pwd)
. "$support/script_test.sh"
. "$support/nginx_fixture.sh"
. "$(dirname "$0")/provisor_home.sh"
provisor_home "$3" "$4" "$5"
provisor_registry "INSERT INTO vessa9_instances (name, home_path) VALUES ('Taken', '/srv/homes/used/');"
mkdir root
cat >root/pre.vessa <<'PAGE'
local(paths = array(), config = map())
local(report = prov_process_web_params((: 'prov_path', 'prov_home_dst', 'prov_name', 'PROV_USER', 'prov_group', 'prov_host', 'prov_desc'),
                                       #paths, #config))
local(out = 'report: ' + (#report === null ? 'null' | #report->find('last_status') + ' / ' + #report->find('error_msg')) + '\n')
#out += 'paths: ' + #paths->join(',') + '\n'
with k in #config->keys order by #k let v = #config->find(#k) do {
  #out += #k + ' = ' + (#v->isA(::array) ? 'array(' + #v->join(',') + ')' | #v) + '\n'
}
return #out
PAGE
WEB_TEST_LISTEN=unix:$work/fcgi.sock VESSA9_HOME=$work/prov VESSA9_MASTER_HOME=$build_home "$server" >server.log 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT
nginx_fixture_start "$work" "unix:$work/fcgi.sock" "$work/root" || exit 1
settings() { sql prov/SQLiteDBs/vessa9_provisor "SELECT name || '=' || value FROM prov_settings ORDER BY name" | tr '\n' ' '; }
# ask NAME QUERY [CURL-ARGS...]: the page's answer to the query, then the
# settings, in out; the settings are cleared first.
ask() {
  name=$1
  query=$2
  shift 2
  sql prov/SQLiteDBs/vessa9_provisor "DELETE FROM prov_settings"
  code=$(curl -s -o out -w '%{http_code}' "$@" "$NGINX_URL/pre.vessa?$query")
  status=$code
  echo "settings: $(settings)" >>out
}
for try in $(seq 1 100); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$NGINX_URL/pre.vessa")" = 200 ] && break
  sleep 0.1
done

ask none 'other=1&prov_url=http%3A%2F%2Fx'
expect "no accepted parameter" 200 <<'OUT'
report: null
paths: 
settings: 
OUT
ask complete 'prov_home_dst=/srv/homes&prov_name=Web&prov_user=nobody&prov_group=nogroup&prov_desc=D&other=x'
expect "a destination completed" 200 <<'OUT'
report: null
paths: 
prov_desc = D
prov_group = nogroup
prov_home_dst = /srv/homes/web/
prov_name = Web
prov_user = nobody
settings: prov_group=nogroup prov_home_dst=/srv/homes prov_user=nobody 
OUT
ask slash 'PROV_NAME=My%20Site!&Prov_Home_Dst=/srv/homes/&prov_user=u'
expect "a destination with its slash, names in any case" 200 <<'OUT'
report: null
paths: 
Prov_Home_Dst = /srv/homes/my_site/
PROV_NAME = My Site!
prov_user = u
settings: prov_home_dst=/srv/homes/ prov_user=u 
OUT
ask empty 'prov_home_dst=&prov_name=x'
expect "an empty destination" 200 <<'OUT'
report: null
paths: 
prov_home_dst = 
prov_name = x
settings: prov_home_dst= 
OUT
ask lists 'prov_host=a.example&prov_path=p1&prov_host=&prov_host=b.example&prov_path=p2' --data 'prov_host=c.example'
expect "hosts and paths in request order" 200 <<'OUT'
report: null
paths: p1,p2
prov_hosts = array(a.example,,b.example,c.example)
settings: 
OUT
ask twice 'prov_home_dst=/srv/a&prov_name=n&prov_home_dst=/srv/b'
expect "a destination given twice" 200 <<'OUT'
report: null
paths: 
prov_home_dst = /srv/b/n/
prov_name = n
settings: prov_home_dst=/srv/b 
OUT
ask conflict 'prov_user=early&prov_name=Taken&prov_group=late'
expect "a name in use, after a user" 200 <<'OUT'
report: Instance creation pre-flight validation / The instance name conflicts with an existing Vessa 9 instance
paths: 
prov_user = early
settings: prov_user=early 
OUT
ask used 'prov_name=used&prov_home_dst=/srv/homes'
expect "a destination in use" 200 <<'OUT'
report: Instance creation pre-flight validation / The instance home destination path conflicts with an existing Vessa 9 instance
paths: 
prov_home_dst = /srv/homes
prov_name = used
settings: prov_home_dst=/srv/homes 
OUT
for name in '' '!!' '..' '%2E%2E%2F'; do
  ask "name [$name]" "prov_home_dst=/srv/homes&prov_name=$name"
  expect "the name [$name]" 200 <<'OUT'
report: Instance creation pre-flight validation / The instance name must contain a letter or a digit
paths: 
prov_home_dst = /srv/homes
settings: prov_home_dst=/srv/homes 
OUT
done
ask noname 'prov_home_dst=/srv/homes'
head -1 out | grep -q '^report: Instance creation pre-flight validation / Definition Not Found: prov_make_safe_instance_name(void)' ||
  fault "a destination without a name: $(cat out)"
exit $failed
