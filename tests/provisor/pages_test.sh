#!/bin/sh
# Provisor's pages and JSON endpoints as root, through a real nginx with
# curl and Basic credentials, against real vessaserver instances; every
# JSON answer is parsed strictly. The change guard on set.xhr,
# toggleinstance.xhr and provision.html (a GET, a foreign Origin, no
# X-Requested-With: 403, nothing changed); provisioning (the form's
# request, a conflict, the missing and the empty destination, two requests
# for one name at once); status; every item of set.xhr and get.xhr with the
# bad inputs; the log emptied and downloaded only as a regular file, never
# through a link; listings of a local folder and of Subversion repositories
# over file://, one of 5000 entries; encoded values and http/https-only
# management links in the server page; deletion with and without the home.
# Usage: pages_test.sh BUILD_TREE
tree=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/../support/nginx_fixture.sh"
. "$here/program_support.sh"
. "$here/pages_support.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
trap 'program_stop; rm -rf "$work"' EXIT
pages_start "$tree" || { cat prov.out; fault "provisor or its default instance did not start"; exit 1; }
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
# fails_with MESSAGE CURL_ARGS...: the request is answered 500 and
# provisor reports the failure with the message.
fails_with() {
  fails_message=$1
  shift
  fails_before=$(grep -c '^Failure while serving page: ' prov.out)
  fails_code=$(curl -s -o /dev/null -w '%{http_code}' $AUTH "$@")
  fails_line=$(grep '^Failure while serving page: ' prov.out | sed -n "$((fails_before + 1))p")
  [ "$fails_code" = 500 ] && [ "${fails_line#* -[0-9]* }" = "$fails_message" ]
}
guarded='-H X-Requested-With:XMLHttpRequest'
home1=$(registry "SELECT home_path FROM vessa9_instances WHERE id = 1")
environ_pid() { for p in $(ps -o pid= --ppid "$PROGRAM_PID"); do
  tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "VESSA9_HOME=$1" && echo "$p"; done; }

# ------------------------------------------------------------ sign-in
for p in /instance.html /server.html /addinstance.html /status.xhr /toggleinstance.xhr /get.xhr /set.xhr \
         /provision.html /listdir.xhr; do
  [ "$(code "$U$p")" = 401 ] || fault "$p without credentials: $(code "$U$p")"
done

# ------------------------------------------------------------ the change guard
# Each refused request: a GET (an <img> elsewhere), a foreign Origin, no
# X-Requested-With. None may add a note, restart the instance, delete it or
# provision.
pid1=$(environ_pid "$home1")
[ -n "$pid1" ] || fault "no process for the default instance"
while read -r name method path data; do
  for how in get foreign plain; do
    case $how in
      get) c=$(code $AUTH -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' "$U$path?$data") ;;
      foreign) c=$(code $AUTH -H 'Origin: http://127.0.0.1:1' -H 'X-Requested-With: XMLHttpRequest' --data "$data" "$U$path") ;;
      plain) c=$(code $AUTH -H "Origin: $U" --data "$data" "$U$path") ;;
    esac
    [ "$c" = 403 ] || fault "$name by $how: $c"
  done
done <<EOF
note POST /set.xhr id=1&item=note&value=x
delete POST /set.xhr id=1&item=dinst&value=1
toggle POST /toggleinstance.xhr id=1
provision POST /provision.html prov_name=evil&prov_user=_vessa&prov_group=_vessa&prov_home_dst=$work/instances
EOF
[ "$(registry 'SELECT count(*) FROM prov_notes; SELECT count(*) FROM vessa9_instances')" = "0
1" ] && [ -d "$home1" ] && [ ! -e "$work/instances/evil" ] || fault "a refused request changed the registry"
[ "$(environ_pid "$home1")" = "$pid1" ] || fault "a refused toggle restarted the instance"

# ------------------------------------------------------------ provisioning
provision() {
  xhr --data-urlencode "prov_name=$1" --data 'prov_host=%' --data 'prov_host=b.example' --data 'prov_host=' \
    --data-urlencode 'prov_url= JavaScript:alert(1)' --data-urlencode 'prov_desc=<b>&"'"'"'' \
    --data 'prov_user=_vessa&prov_group=_vessa' --data-urlencode "prov_home_dst=$work/instances" "$U/provision.html"
}
provision 'Second One!' >answer
[ "$(json 'o["last_status"], o["success"], type(o["time_taken"]).__name__' <answer)" = "('OK', True, 'int')" ] ||
  fault "the provision answered $(cat answer)"
[ -d "$work/instances/second_one" ] || fault "no home second_one"
[ "$(registry "SELECT host_pattern FROM host_criteria WHERE instance_id = 2 ORDER BY id")" = "%
b.example" ] || fault "the hosts: $(registry 'SELECT * FROM host_criteria')"
provision 'Second One!' >answer
[ "$(json 'o["last_status"], o["error_msg"]' <answer)" = \
  "('Instance creation pre-flight validation', 'The instance name conflicts with an existing Vessa 9 instance')" ] ||
  fault "a second provision of one name answered $(cat answer)"
fails_with 'No prov_home_dst provided.' -H "Origin: $U" $guarded --data 'prov_name=x&prov_user=_vessa' "$U/provision.html" ||
  fault "no destination: $fails_code $fails_line"
fails_with 'No prov_home_dst provided.' -H "Origin: $U" $guarded --data 'prov_name=x&prov_user=_vessa&prov_home_dst=' \
  "$U/provision.html" || fault "an empty destination: $fails_code $fails_line"
# Two at once for one new name: one is made, the other reports the conflict,
# with the name or, when the first has made its home but not yet its record,
# with that home.
provision Twin >twin.1 &
twin_pid=$!
provision 'Twin' >twin.2
wait "$twin_pid"
case "$(for f in twin.1 twin.2; do json 'o.get("error_msg", o["last_status"])' <$f; done | sort)" in
  "OK
The instance name conflicts with an existing Vessa 9 instance" | "OK
The instance home destination path conflicts with an existing Vessa 9 instance") ;;
  *) fault "two provisions of one name: $(cat twin.1 twin.2)" ;;
esac
[ "$(registry "SELECT count(*) FROM vessa9_instances WHERE name = 'Twin'")" = 1 ] || fault "two rows named Twin"
twin=$(registry "SELECT id FROM vessa9_instances WHERE name = 'Twin'")
# A name, a destination and the run user alone: the optional fields are
# stored empty (the commit once failed on them after filling the home).
xhr --data 'prov_name=Bare&prov_user=_vessa&prov_group=_vessa' --data-urlencode "prov_home_dst=$work/instances" \
  "$U/provision.html" >answer
[ "$(json 'o["last_status"]' <answer)" = OK ] && [ -d "$work/instances/bare" ] &&
  [ "$(registry "SELECT url || '|' || ifnull(description, '') FROM vessa9_instances WHERE name = 'Bare'")" = "|" ] ||
  fault "a provision without url or description: $(cat answer)"
bare=$(registry "SELECT id FROM vessa9_instances WHERE name = 'Bare'")

# ------------------------------------------------------------ status
wait_status 2 's["running"]' || fault "the new instance never ran"
curl -s $AUTH "$U/status.xhr" >answer
[ "$(json 'sorted(s["id"] for s in o["status"]), set((type(s["running"]), type(s["enabled"]), type(s["uptime"]), s["version"]) for s in o["status"])' <answer)" = \
  "([1, 2, $twin, $bare], {(<class 'bool'>, <class 'bool'>, <class 'int'>, '9.1.5')})" ] || fault "the status: $(cat answer)"

# ------------------------------------------------------------ set.xhr
set_item() { xhr --data "id=$1&item=$2" --data-urlencode "value=$3" "$U/set.xhr"; }
while IFS='|' read -r item value expr want; do
  set_item 2 "$item" "$value" >answer
  [ "$(json "$expr" <answer)" = "$want" ] || fault "set $item=$value: $(cat answer)"
done <<'EOF'
note|<b>&"'|[n[1] for n in o["notes"]]|['<b>&"\'']
NOTE|second|len(o["notes"])|2
hosts|a b,c|o["hosts"]|['a', 'b', 'c']
Hosts||o["hosts"]|[]
url|javascript:alert(1)|o["url"]|javascript:alert(1)
var|PAGES_VAR=<b>&"'|[v[1] for v in o["vars"]][-1]|PAGES_VAR=<b>&"'
dvar|abc|len(o["vars"])|3
dnote|abc|len(o["notes"])|2
dlog|1|o|{}
EOF
note=$(registry "SELECT id FROM prov_notes WHERE instance_id = 2 LIMIT 1")
[ "$(set_item 1 dnote "$note" | json 'len(o["notes"])')" = 0 ] && [ "$(registry 'SELECT count(*) FROM prov_notes')" = 2 ] ||
  fault "a note of another instance was deleted"
[ "$(set_item 2 dnote "$note" | json 'len(o["notes"])')" = 1 ] || fault "dnote did not delete"
while IFS='|' read -r data want; do
  fails_with "$want" -H "Origin: $U" $guarded --data "$data" "$U/set.xhr" || fault "set $data: $fails_code $fails_line"
done <<'EOF'
item=note&value=x|id, item and value parameters not supplied
id=0&item=note&value=x|id, item and value parameters not supplied
id=abc&item=note&value=x|id, item and value parameters not supplied
id=2&value=x|id, item and value parameters not supplied
id=2&item=dlog|id, item and value parameters not supplied
id=999&item=bogus&value=x|Invalid instance id provided
id=2&item=bogus&value=x|Invalid item to set
EOF

# ------------------------------------------------------------ the log
home2=$work/instances/second_one
# The server's start-up line is in first, so nothing is appended after.
for i in $(seq 50); do [ -s "$home2/vessa.out.txt" ] && break; sleep 0.2; done
printf 'first line\nsecond <b> line\n' >"$home2/vessa.out.txt"
[ "$(curl -s $AUTH "$U/get.xhr?id=2&item=LOG&value=1" | json 'repr(o["log"])')" = "'first line\\nsecond <b> line\\n'" ] || fault "the log's tail"
curl -s -D head -o got $AUTH "$U/get.xhr?item=dllog&id=2"
cmp -s got "$home2/vessa.out.txt" && grep -qi '^Content-Disposition: attachment; filename="vessa.out.txt"' head &&
  grep -qi '^Content-Type: text/plain; charset=UTF-8' head || fault "the download: $(cat head)"
# A link planted by the instance's user: neither emptied nor read.
echo 'keep me' >victim
mv "$home2/vessa.out.txt" "$home2/old.txt"
ln -s "$work/victim" "$home2/vessa.out.txt"
for req in "--data id=2&item=dlog&value=1 $U/set.xhr" "$U/get.xhr?id=2&item=dllog"; do
  fails_with 'Invalid log file' -H "Origin: $U" $guarded $req || fault "a linked log: $fails_code $fails_line"
done
[ "$(cat victim)" = 'keep me' ] || fault "the link's target was emptied"
rm "$home2/vessa.out.txt"
[ "$(code $AUTH "$U/get.xhr?id=2&item=dllog")" = 204 ] || fault "a missing log is not 204"
[ "$(curl -s $AUTH "$U/get.xhr?id=2&item=log" | json 'o["log"]')" = '' ] || fault "a missing log's tail"
mv "$home2/old.txt" "$home2/vessa.out.txt"
set_item 2 dlog 1 >/dev/null
[ -f "$home2/vessa.out.txt" ] && [ ! -s "$home2/vessa.out.txt" ] || fault "dlog left the log non-empty"
[ "$(curl -s $AUTH "$U/get.xhr?id=2&item=vars" | json '[v[1] for v in o["vars"]][-1]')" = 'PAGES_VAR=<b>&"'"'" ] ||
  fault "get vars"
while IFS='|' read -r query want; do
  fails_with "$want" "$U/get.xhr?$query" || fault "get $query: $fails_code $fails_line"
done <<'EOF'
item=log|id, item parameters not supplied
id=2|id, item parameters not supplied
id=999&item=log|Invalid instance id provided
id=2&item=note|Invalid item to set
EOF

# ------------------------------------------------------------ the server page
curl -s $AUTH "$U/" >page.html
grep -q '<h2>Second One!</h2>' page.html && grep -q '<p>&lt;b&gt;&amp;&quot;&#39;</p>' page.html &&
  grep -q '>PAGES_VAR=&lt;b&gt;&amp;&quot;&#39;</option>' page.html || fault "values are not encoded in the page"
grep -q '<a class="instance_link_2" href="" ' page.html && grep -q '<span class="instance_link_2">javascript:alert(1)</span>' page.html ||
  fault "a javascript: URL is linked: $(grep -o '<a class="instance_link_2"[^>]*>' page.html)"
grep -q "<a class=\"instance_link_1\" href=\"$U/vessa9/admin\"" page.html || fault "an http URL is not linked"
[ "$(grep -c 'id="srvr_[0-9]*__instance_[0-9]*"' page.html)" = 4 ] || fault "not four instance blocks"
[ "$(code $AUTH "$U/instance.html")" = 500 ] || fault "/instance.html alone answered $(code $AUTH "$U/instance.html")"
curl -s $AUTH -H 'Host: <b>"x"' "$U/" | grep -q '<h2 class="server-name bwts">&lt;b&gt;&quot;x&quot;</h2>' ||
  fault "the server name is not encoded"

# ------------------------------------------------------------ disable, toggle
pid2=$(environ_pid "$home2/")
[ "$(set_item 2 disinst 1 | json 'o["enabled"]')" = 0 ] || fault "disinst"
wait_status 2 'not s["running"] and not s["enabled"]' 10 || fault "the disabled instance is listed running"
[ -z "$(environ_pid "$home2/")" ] || fault "the disabled instance has a process"
[ "$(xhr --data id=2 "$U/toggleinstance.xhr" | json 'o["last_status"]')" = OK ] || fault "the toggle"
[ "$(registry 'SELECT enabled FROM vessa9_instances WHERE id = 2')" = Y ] || fault "the toggle did not enable"
wait_status 2 's["running"]' || fault "the toggled instance does not run"
new2=$(environ_pid "$home2/")
[ -n "$new2" ] && [ "$new2" != "$pid2" ] || fault "no new process after the toggle"
tr '\0' '\n' <"/proc/$new2/environ" | grep -qx 'PAGES_VAR=<b>&"'"'" || fault "the variable line is not in the environment"
for data in 'x=1' 'id='; do
  fails_with 'No instance id was provided' -H "Origin: $U" $guarded --data "$data" "$U/toggleinstance.xhr" ||
    fault "toggle '$data': $fails_code $fails_line"
done
fails_with 'Invalid instance id provided' -H "Origin: $U" $guarded --data id=999 "$U/toggleinstance.xhr" ||
  fault "toggle of no instance: $fails_code $fails_line"

# ------------------------------------------------------------ listdir
mkdir -p tree/sub tree/SQLiteDBs/in tree/.hidden
touch tree/b tree/A tree/.h tree/-tmp tree/sub/c tree/SQLiteDBs/in/x tree/.hidden/y
ln -s /etc tree/link
[ "$(curl -s $AUTH "$U/listdir.xhr?path=$work/tree" | json 'o')" = "['/A', '/b', '/link', '/sub/', '/sub/c']" ] ||
  fault "the local listing: $(curl -s $AUTH "$U/listdir.xhr?path=$work/tree")"
[ "$(curl -s $AUTH "$U/listdir.xhr?path=$work/tree/.hidden" | json 'o')" = "[]" ] || fault "a hidden folder's listing"
svnadmin create repo
mkdir -p src/d && echo 1 >src/d/f && echo 2 >src/top
svn import -q -m i src "file://$work/repo" >/dev/null
[ "$(curl -s $AUTH "$U/listdir.xhr?type=SVN&path=file://$work/repo" | json 'o')" = "['d/', 'd/f', 'top']" ] ||
  fault "the Subversion listing: $(curl -s $AUTH "$U/listdir.xhr?type=SVN&path=file://$work/repo")"
svnadmin create big
mkdir big_src && (cd big_src && seq -f 'entry_with_a_long_name_to_fill_the_pipe_%05g' 5000 | xargs touch)
svn import -q -m i big_src "file://$work/big" >/dev/null
curl -s $AUTH "$U/listdir.xhr?type=svn&path=file://$work/big" >answer
[ "$(wc -c <answer)" -gt 65536 ] && [ "$(json 'len(o), o[0], o[-1]' <answer)" = \
  "(5000, 'entry_with_a_long_name_to_fill_the_pipe_00001', 'entry_with_a_long_name_to_fill_the_pipe_05000')" ] ||
  fault "the listing of 5000 entries: $(head -c 200 answer)"
while IFS='|' read -r query want; do
  fails_with "$want" "$U/listdir.xhr?$query" || fault "listdir $query: $fails_code $fails_line"
done <<EOF
path=|Invalid path
path=$work/missing|Invalid path
type=svn&path=--config-dir=/tmp|Invalid path
type=svn&path=http://u:p@127.0.0.1/x|Invalid path
EOF
fails_with 'x' "$U/listdir.xhr?type=svn&path=file://$work/nothing"
case $fails_line in
  *' Failure while retrieving svn list: svn: E'*) ;;
  *) fault "a missing repository: $fails_code $fails_line" ;;
esac

# ------------------------------------------------------------ deletion
twinhome=$(registry "SELECT home_path FROM vessa9_instances WHERE id = $twin")
[ "$(set_item "$twin" dinst 0 | json 'o')" = '{}' ] || fault "dinst 0"
[ "$(registry "SELECT count(*) FROM vessa9_instances WHERE id = $twin; SELECT count(*) FROM host_criteria WHERE instance_id = $twin")" = "0
0" ] && [ -d "$twinhome" ] || fault "dinst 0 removed the home or left the rows"
[ "$(set_item 2 dinst 1 | json 'o')" = '{}' ] || fault "dinst 1"
[ "$(registry 'SELECT count(*) FROM vessa9_instances WHERE id = 2; SELECT count(*) FROM prov_vars WHERE instance_id = 2')" = "0
0" ] && [ ! -e "$home2" ] || fault "dinst 1 left the home or the rows"
[ -z "$(environ_pid "$home2/")" ] && [ -z "$(environ_pid "$twinhome")" ] || fault "a deleted instance's process runs"
exit $failed
