#!/bin/sh
# The users and groups endpoints through nginx, on the shared web stack, on
# the real security store (checked with the sqlite3 shell). The registry is
# put back to first run and an administrator made; users and groups, some
# with hostile names, are seeded through the add endpoints. Then: the
# listings' tables (every reply holding the result set's invariants), the
# change guard of the four form endpoints, the refusals of each form
# endpoint with their exact status lines and bodies, the changes they make,
# and the credential cache forgetting an administrator whose password,
# status or membership changed.
# Usage: users.sh STACK_DIR
stack=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$stack/stack.env"
admin=$WEB_URL/vessa9/admin own=http://127.0.0.1:$WEB_PORT
store=$WEB_HOME/SQLiteDBs/vessa_security
store_sql() { sql "$store" "$@"; }
boss='Boss:b0ss'

[ -f "$store" ] && store_sql "DELETE FROM ug_map WHERE id_group IN (SELECT id FROM groups WHERE name = 'ADMINISTRATORS')
  OR id_user IN (SELECT id FROM users WHERE name = 'Boss'); DELETE FROM users WHERE name = 'Boss';
  UPDATE registry_serial SET serial = serial + 1"
[ "$(curl -s -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' -d 'un=Boss&pw=b0ss' "$admin/initialize.form.xhr")" = Success ] ||
  { echo "--- the first run failed"; exit 1; }
# Earlier runs' users and groups go, so the tables below see only this run's.
store_sql "DELETE FROM ug_map WHERE id_user IN (SELECT id FROM users WHERE name NOT IN ('ANONYMOUS', 'Boss'));
  DELETE FROM users WHERE name NOT IN ('ANONYMOUS', 'Boss');
  DELETE FROM ug_map WHERE id_group IN (SELECT id FROM groups WHERE name NOT IN ('ADMINISTRATORS', 'ANYUSER'));
  DELETE FROM groups WHERE name NOT IN ('ADMINISTRATORS', 'ANYUSER');
  UPDATE groups SET enabled = 'Y', comment = 'built-in' WHERE name IN ('ADMINISTRATORS', 'ANYUSER'); UPDATE registry_serial SET serial = serial + 1"

# change ENDPOINT [CURL-ARGS...]: a change as the shell's scripts send it,
# as Boss unless -u says otherwise; the status line in status, the body in
# the file body.
change() {
  url=$1
  shift
  curl -s -g -D head -o body -u "$boss" -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' "$@" "$admin/$url"
  status=$(head -1 head | tr -d '\r' | cut -d' ' -f2-)
}
# listing ENDPOINT QUERY: "total|name,name,..." of the reply, after the
# result set's invariants are checked (a fault names the query).
listing() {
  curl -s -g -u "$boss" "$admin/$1?$2" >reply.json
  /usr/bin/python3 - reply.json "$2" <<'EOF' || echo "invalid"
import json, re, sys, urllib.parse
text = open(sys.argv[1], encoding="utf-8").read()
reply = json.loads(text)
assert list(reply) == ["ResultSet"], text
rs = reply["ResultSet"]
result = rs["Result"]
assert rs["totalResultsReturned"] == len(result), text
query = urllib.parse.parse_qsl(sys.argv[2], keep_blank_values=True)
def last(name, default):
    found = [v for k, v in query if k.lower() == name]
    if not found:
        return default
    m = re.match(r"[+-]?\d+", found[-1])
    return int(m.group(0)) if m else 0
skip, take = last("-skip", 0), last("-take", None)
assert rs["firstResultPosition"] == skip, text
if take is not None and take >= 0:
    assert len(result) <= take, text
assert rs["totalResultsAvailable"] >= len(result), text
key = "name" if result and "name" in result[0] else "Name"
print("%d|%s" % (rs["totalResultsAvailable"], ",".join(r[key] for r in result)))
EOF
}
users_count() { store_sql "SELECT count(*) FROM users"; }
groups_of() { store_sql "SELECT group_concat(g.name, ',') FROM (SELECT g.name FROM ug_map m JOIN groups g ON g.id = m.id_group
  JOIN users u ON u.id = m.id_user WHERE u.name = '$1' ORDER BY g.name) g"; }

# ---- seeding through the add endpoints
while IFS='|' read -r name; do
  change groups.add.form.xhr --data-urlencode "gn=$name" -d 'actn=a&cmt=seeded'
  [ "$status" = "200 OK" ] || fault "adding the group $name: $status $(cat body)"
done <<'EOF'
O'Brien & <b>
staff
Ünïon
EOF
i=0
for name in "o'neil" 'per%cent' 'under_score' 'back\slash' '<img src=x onerror=alert(1)>' 'zoë' \
    u01 u02 u03 u04 u05 u06 u07 u08 u09 u10 u11; do
  i=$((i + 1))
  groups='&grps=staff'
  [ $((i % 2)) = 0 ] && groups="$groups&grps=O%27Brien%20%26%20%3Cb%3E"
  change users.add.form.xhr --data-urlencode "un=$name" -d "actn=a&pw=pw$i&en=E&cmt=c$i$groups"
  [ "$status" = "200 OK" ] || fault "adding the user $name: $status $(cat body)"
done
[ "$(store_sql "SELECT name FROM users WHERE name LIKE 'zo%'")" = zoë ] || fault "a non-ASCII name as stored: $(store_sql "SELECT name FROM users")"

# ---- the user listing: query | total and names
all="<img src=x onerror=alert(1)>,Boss,back\\slash,o'neil,per%cent,u01,u02,u03,u04,u05,u06,u07,u08,u09,u10,u11,under_score,zoë"
while IFS='|' read -r query total names; do
  got=$(listing users.xhr "$query")
  [ "$got" = "$total|$names" ] || fault "users.xhr?$query: '$got', expected '$total|$names'"
done <<EOF
|18|<img src=x onerror=alert(1)>,Boss,back\\slash,o'neil,per%cent,u01,u02,u03,u04,u05
-take=-1|18|$all
-skip=15&-take=10|18|u11,under_score,zoë
-skip=18|18|
-skip=500|18|
-take=0|18|
-skip=abc&-take=2x|18|<img src=x onerror=alert(1)>,Boss
-SKIP=1&-skip=16&-Take=9|18|under_score,zoë
-n=U1&-take=-1|2|u10,u11
-n=%25u1&-take=-1|2|u10,u11
-n=u1%25&-take=-1|2|u10,u11
-n=%25&-take=1|18|<img src=x onerror=alert(1)>
-n='|1|o'neil
-n=%27%20OR%201=1%20--|0|
-n=%5C|1|back\\slash
-n=%3Cimg|1|<img src=x onerror=alert(1)>
-n=zo%C3%AB|1|zoë
-n=r_s|1|under_score
-g=ADMINISTRATORS|1|Boss
-g=administrators&-n=b|1|Boss
-g=O'Brien%20%26%20%3Cb%3E&-take=-1|8|back\\slash,per%cent,u02,u04,u06,u08,u10,zoë
-g=O'Brien%25&-n=u0|4|u02,u04,u06,u08
-g=no%20such%20group|0|
-g='|0|
-n=nobody|0|
EOF
curl -s -g -u "$boss" "$admin/users.xhr?-n=zo" >reply.json
/usr/bin/python3 - reply.json <<'EOF' || fault "a user's element: $(cat reply.json)"
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))["ResultSet"]["Result"][0]
assert sorted(r) == sorted(["id", "name", "created", "modified", "enabled", "comment", "groups"]), r
assert sorted(r["groups"]) == ["O'Brien & <b>", "staff"], r
assert r["enabled"] == "Y" and r["comment"] == "c6", r
EOF
[ "$(curl -s -o /dev/null -w '%{http_code}' "$admin/users.xhr")" = 401 ] || fault "users.xhr answers without a sign-in"

# ---- the group listing
while IFS='|' read -r query total names; do
  got=$(listing groups.xhr "$query")
  [ "$got" = "$total|$names" ] || fault "groups.xhr?$query: '$got', expected '$total|$names'"
done <<'EOF'
|4|ADMINISTRATORS,O'Brien & <b>,staff,Ünïon
-skip=1&-take=2|4|O'Brien & <b>,staff
-skip=9|4|
-take=0|4|
-skip=x&-TAKE=1&-take=3|4|ADMINISTRATORS,O'Brien & <b>,staff
-n=AFF|1|staff
-n=%25aff|1|staff
-n=%25|4|ADMINISTRATORS,O'Brien & <b>,staff,Ünïon
-n='|1|O'Brien & <b>
-n=%3Cb%3E|1|O'Brien & <b>
-n=%C3%9Cn|1|Ünïon
-n=anyuser|0|
EOF
[ "$(curl -s -g -u "$boss" "$admin/groups.xhr?-n=staff" | /usr/bin/python3 -c 'import json,sys; r=json.load(sys.stdin)["ResultSet"]["Result"][0]; print(sorted(r), r["Users"], r["Enabled"], r["Comment"])')" = \
  "['Comment', 'Enabled', 'Name', 'Users', 'id'] 17 Y seeded" ] || fault "a group's element"

# ---- the change guard: 403 and nothing changed, on every form endpoint
before=$(store_sql .dump | md5sum)
for url in users.add.form.xhr users.form.xhr groups.add.form.xhr groups.form.xhr; do
  while IFS='|' read -r what args; do
    # shellcheck disable=SC2086
    code=$(curl -s -o body -w '%{http_code}' -u "$boss" $args -d 'actn=a&un=guarded&pw=x&gn=guarded&id=3&nm=u01&es=N' "$admin/$url")
    [ "$code" = 403 ] || fault "$url, $what: $code $(cat body)"
  done <<EOF
GET|-G -H Origin:$own -H X-Requested-With:XMLHttpRequest
DELETE|-X DELETE -H Origin:$own -H X-Requested-With:XMLHttpRequest
no X-Requested-With|-H Origin:$own
foreign Origin|-H Origin:http://evil.example -H X-Requested-With:XMLHttpRequest
EOF
done
[ "$(store_sql .dump | md5sum)" = "$before" ] || fault "a refused change changed the store"

# ---- the add endpoints' refusals: data | status line | body, nothing made
before=$(store_sql .dump | md5sum)
while IFS='|' read -r url data want_status want_body; do
  change "$url" --data-binary "$data"
  [ "$status|$(cat body)" = "$want_status|$want_body" ] || fault "$url with '$data': $status|$(cat body)"
done <<'EOF'
users.add.form.xhr|un=new&pw=x|500 Invalid|No action was provided
users.add.form.xhr|actn=&un=new&pw=x|500 Invalid|No action was provided
users.add.form.xhr|actn=a|500 Invalid|No valid username was provided
users.add.form.xhr|actn=a&un=%20%09&pw=x|500 Invalid|No valid username was provided
users.add.form.xhr|actn=a&un=ops%3A1&pw=x|500 Invalid|The username can not contain a colon.
users.add.form.xhr|actn=a&un=new|500 Invalid|No valid password was provided
users.add.form.xhr|actn=a&un=new&pw=%20|500 Invalid|No valid password was provided
users.add.form.xhr|actn=x&un=u01&pw=x|500 Invalid|Username conflict
users.add.form.xhr|ACTN=x&UN=%20u01%20&PW=x|500 Invalid|Username conflict
groups.add.form.xhr|gn=new|500 Invalid|No action was provided
groups.add.form.xhr||500 Invalid|No action was provided
groups.add.form.xhr|actn=a&gn=%20|500 Invalid|No valid group name was provided
groups.add.form.xhr|actn=a&GN=staff|500 Invalid|Group name conflict
EOF
[ "$(store_sql .dump | md5sum)" = "$before" ] || fault "a refused add changed the store"
change users.add.form.xhr -d 'actn=yes&un=%20spaced%20&pw=%20p%20&en=d&cmt=%20c%20&grps=nowhere&grps=staff'
[ "$status|$(store_sql "SELECT name || '|' || enabled || '|' || comment FROM users WHERE name LIKE '%spaced%'")|$(groups_of spaced)" = \
  "200 OK|spaced|N|c|staff" ] || fault "a user added with blanks: $status $(cat body)"
change groups.add.form.xhr -d 'actn=a&gn=%20quiet%20&en=&cmt=x'
[ "$status|$(store_sql "SELECT name || '|' || enabled FROM groups WHERE name LIKE '%quiet%'")" = "200 OK|quiet|N" ] ||
  fault "a group added disabled: $status $(cat body)"

# ---- the user update endpoint
uid() { store_sql "SELECT id FROM users WHERE name = '$1'"; }
gid() { store_sql "SELECT id FROM groups WHERE name = '$1'"; }
u01=$(uid u01) u02=$(uid u02) bossid=$(uid Boss)
while IFS='|' read -r data override want_status want_body; do
  if [ -n "$override" ]; then change users.form.xhr -H "X-HTTP-Method-Override: $override" --data-binary "$data"
  else change users.form.xhr --data-binary "$data"; fi
  [ "$status|$(cat body)" = "$want_status|$want_body" ] || fault "users.form.xhr with '$data' $override: $status|$(cat body)"
done <<EOF
||500 No username provided.|No username provided.
nm=||500 No username provided.|No username provided.
id=abc||500 No username provided.|No username provided.
nm=u01&id=0||500 No username provided.|No username provided.
nm=nobody||500 The user was not found.|The user was not found.
id=99999|DELETE|500 The user was not found.|The user was not found.
id=$bossid|DELETE|500 Current user can not be disabled, deleted or removed from the administrators group.|Current user can not be disabled, deleted or removed from the administrators group.
nm=Boss&es=N||500 Current user can not be disabled, deleted or removed from the administrators group.|Current user can not be disabled, deleted or removed from the administrators group.
id=$bossid&es=x||500 Current user can not be disabled, deleted or removed from the administrators group.|Current user can not be disabled, deleted or removed from the administrators group.
id=$bossid&gsa&gs=ADMINISTRATORS||500 Current user can not be disabled, deleted or removed from the administrators group.|Current user can not be disabled, deleted or removed from the administrators group.
id=$bossid&gs=staff||500 Current user can not be disabled, deleted or removed from the administrators group.|Current user can not be disabled, deleted or removed from the administrators group.
id=$u01&gs=staff&gs=nowhere&es=N||500 The group was not found: nowhere|The group was not found: nowhere
EOF
[ "$(store_sql "SELECT enabled FROM users WHERE id = $u01")|$(groups_of u01)|$(groups_of Boss)" = "Y|staff|ADMINISTRATORS" ] ||
  fault "a refused update changed the user: $(store_sql "SELECT enabled FROM users WHERE id = $u01")|$(groups_of u01)|$(groups_of Boss)"
# A line break in a message: blanks in the status line, kept in the body.
change users.form.xhr --data-binary "id=$u01&gs=a%0D%0Ab"
[ "$status" = "500 The group was not found: a  b" ] || fault "a line break in the status text: $status"
printf 'The group was not found: a\r\nb' >want_body
cmp -s body want_body || fault "a line break in the body: $(od -c body | head -3)"
# A long message: its first 200 characters in the status line, all of it
# in the body.
long=$(printf '%05000d' 0)
change users.form.xhr --data-binary "id=$u01&gs=$long"
[ "$status" = "500 The group was not found: $(printf '%0175d' 0)..." ] || fault "a long status text: $(head -c 300 head)"
[ "$(cat body)" = "The group was not found: $long" ] || fault "a long message in the body: $(head -c 300 body)"

# The changes: data | override | user | enabled, comment and groups after.
while IFS='|' read -r data override user want; do
  if [ -n "$override" ]; then change users.form.xhr -H "X-HTTP-Method-Override: $override" --data-binary "$data"
  else change users.form.xhr --data-binary "$data"; fi
  [ "$status|$(cat body)" = "200 OK|" ] || fault "users.form.xhr with '$data': $status|$(cat body)"
  got="$(store_sql "SELECT enabled || '|' || comment FROM users WHERE name = '$user'")|$(groups_of "$user")"
  [ "$got" = "|" ] && got=gone
  [ "$got" = "$want" ] || fault "users.form.xhr with '$data': $got, expected $want"
done <<EOF
nm=u01&es=y&id=$u01||u01|Y|c7|staff
nm=u01&ES=X&id=$u01||u01|N|c7|staff
id=$u01&nm=u01&cs=a%20%27note%27%20%3Cb%3E||u01|N|a 'note' <b>|staff
nm=u01&cs=&pws=||u01|N|a 'note' <b>|staff
nm=u01&gsa||u01|N|a 'note' <b>|ANYUSER
nm=u01&gs=STAFF&gs=%C3%9Cn%C3%AFon||u01|N|a 'note' <b>|ANYUSER,staff,Ünïon
id=$u02&nm=u01&es=Y||u01|Y|a 'note' <b>|ANYUSER,staff,Ünïon
nm=u01&id=$u02&es=N||u02|N|c8|O'Brien & <b>,staff
id=$bossid&es=Y&cs=boss&gs=administrators||Boss|Y|boss|ADMINISTRATORS,ANYUSER
id=$u02&es=N&gsa&cs=gone|DELETE|u02|gone
EOF
[ "$(store_sql "SELECT count(*) FROM ug_map WHERE id_user = $u02")" = 0 ] || fault "a removed user's memberships stay"

# ---- the group update endpoint
staff=$(gid staff) admins=$(gid ADMINISTRATORS) anyuser=$(gid ANYUSER)
while IFS='|' read -r data override want_status want_body; do
  if [ -n "$override" ]; then change groups.form.xhr -H "X-HTTP-Method-Override: $override" --data-binary "$data"
  else change groups.form.xhr --data-binary "$data"; fi
  [ "$status|$(cat body)" = "$want_status|$want_body" ] || fault "groups.form.xhr with '$data' $override: $status|$(cat body)"
done <<EOF
||500 No group name provided.|No group name provided.
gn=||500 No group name provided.|No group name provided.
id=x|DELETE|500 No group name provided.|No group name provided.
gn=nothing||500 The group was not found.|The group was not found.
gn=administrators&es=n||500 The ADMINISTRATORS and ANYUSER groups can not be disabled.|The ADMINISTRATORS and ANYUSER groups can not be disabled.
id=$anyuser&es=off|DELETE|500 The ADMINISTRATORS and ANYUSER groups can not be disabled.|The ADMINISTRATORS and ANYUSER groups can not be disabled.
id=$admins|DELETE|500 The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.|The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.
gn=ANYUSER|DELETE|500 The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.|The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.
gn=ADMINISTRATORS&gns=ADMINS||500 The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.|The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.
gn=ADMINISTRATORS&gns=Administrators||500 The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.|The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.
id=$anyuser&gns=anyuser||500 The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.|The ADMINISTRATORS and ANYUSER groups can not be renamed or removed.
gn=staff&gns=ANYUSER||500 19 UNIQUE constraint failed: groups.name|19 UNIQUE constraint failed: groups.name
gn=staff&gns=anyuser||500 -1 Group name conflict|-1 Group name conflict
gn=staff&gns=administrators||500 -1 Group name conflict|-1 Group name conflict
EOF
[ "$(store_sql "SELECT group_concat(name || ' ' || enabled, ',') FROM (SELECT * FROM groups ORDER BY name)")" = \
  "ADMINISTRATORS Y,ANYUSER Y,O'Brien & <b> Y,quiet N,staff Y,Ünïon Y" ] || fault "a refused group change changed the groups"
while IFS='|' read -r data override want; do
  if [ -n "$override" ]; then change groups.form.xhr -H "X-HTTP-Method-Override: $override" --data-binary "$data"
  else change groups.form.xhr --data-binary "$data"; fi
  [ "$status|$(cat body)" = "200 OK|" ] || fault "groups.form.xhr with '$data': $status|$(cat body)"
  got=$(store_sql "SELECT group_concat(name || ' ' || enabled || ' ' || comment, ',') FROM (SELECT * FROM groups WHERE id IN ($staff, $admins) ORDER BY id)")
  [ "$got" = "$want" ] || fault "groups.form.xhr with '$data': $got, expected $want"
done <<EOF
gn=staff||ADMINISTRATORS Y built-in,staff Y seeded
gn=STAFF&es=N||ADMINISTRATORS Y built-in,staff N seeded
gn=staff&gns=crew&cs=%27c%27%20%3Ci%3E||ADMINISTRATORS Y built-in,crew N 'c' <i>
id=$admins&es=Y&cs=admins||ADMINISTRATORS Y admins,crew N 'c' <i>
gn=administrators&gns=ADMINISTRATORS||ADMINISTRATORS Y admins,crew N 'c' <i>
id=$staff&gns=x|DELETE|ADMINISTRATORS Y admins
EOF
[ "$(store_sql "SELECT count(*) FROM ug_map WHERE id_group = $staff")" = 0 ] || fault "a removed group's memberships stay"

# ---- the credential cache: a changed administrator is refused at once
deputy() { curl -s -o /dev/null -w '%{http_code}' -u "$1" "$admin/status.xhr"; }
change users.add.form.xhr -d 'actn=a&un=deputy&pw=d1&grps=ADMINISTRATORS'
did=$(uid deputy)
while IFS='|' read -r data after; do
  [ "$(deputy deputy:d1)" = 200 ] || fault "the deputy before '$data': $(deputy deputy:d1)"
  change users.form.xhr --data-binary "id=$did&$data"
  [ "$status" = "200 OK" ] || fault "changing the deputy with '$data': $status $(cat body)"
  [ "$(deputy deputy:d1)" = 401 ] || fault "the old sign-in after '$data': $(deputy deputy:d1)"
  [ "$(deputy "$after")" = 200 ] || fault "the deputy after '$data' signing in as $after: $(deputy "$after")"
  change users.form.xhr --data-binary "id=$did&pws=d1&es=Y&gs=ADMINISTRATORS"
done <<'EOF'
pws=d2|deputy:d2
es=N|Boss:b0ss
gs=quiet|Boss:b0ss
EOF
exit $failed
