#!/bin/sh
# The sessions endpoint and panel fragment on the shared web stack, against
# the SQLite store seeded with 10 sessions (3 expired, 1 whose data is no
# serialisation) and memory sessions made by a page of the web root: the
# listing table (paging, names in any case, the later of two values, the
# memory branch's whole listing, an unknown driver), no reply holding a
# whole key, the guard on -delexp and -setdef, "Delete Expired" removing
# only the expired rows (of the memory store too), the default driver stored, marked by the fragment
# and used by a session started without a driver, and a missing store.
# Usage: sessions.sh STACK_DIR
here=$(cd "$(dirname "$0")" && pwd)
. "$here/monitors_support.sh"
store=$dbs/vessa_session

# A page that starts a session keeping one variable, with the driver given
# (none: the default driver), and answers its whole key.
cat >"$root/monitor_session.vessa" <<'VESSA'
local(d = action_param('d'))
#d == '' ? session_start('probe', -useCookie=false) | session_start('probe', -driver=#d, -useCookie=false)
var(probe_var = 1)
session_addVar('probe', 'probe_var')
return session_id('probe')
VESSA
# The server's memory sessions so far (a run before may have made some),
# then three more.
mem=$(curl -s $auth "$admin/sessions.xhr?-d=memory" | /usr/bin/python3 -c 'import json, sys
print(json.load(sys.stdin)["ResultSet"]["totalResultsAvailable"])')
for i in 1 2 3; do
  curl -s "$WEB_URL/monitor_session.vessa?d=memory" >>keys
  echo >>keys
done
mem=$((mem + 3))
memdata=$(yes probe_var | head -n $mem | paste -sd';')

# No default driver stored (a run before may have left one).
[ -f "$dbs/vessa_internal" ] && sql "$dbs/vessa_internal" "DELETE FROM global_prefs WHERE store_key = 'session_default_driver'"

# The store: any sessions of other cases go, then 10 rows in a known order.
sql "$store" "CREATE TABLE IF NOT EXISTS sessions (session_key TEXT PRIMARY KEY, data TEXT NOT NULL,
  last_access TEXT NOT NULL, expire_minutes INTEGER NOT NULL); DELETE FROM sessions"
/usr/bin/python3 - "$store" >>keys <<'EOF'
import secrets, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=5)
for i in range(10):
    key = secrets.token_hex(16)
    names = "".join("<pair><string>v%d_%d</string><integer>%d</integer></pair>" % (i, n, n) for n in range(2))
    data = "not <serialization" if i == 3 else "<serialization><map>" + names + "</map></serialization>"
    age = "-30 minutes" if i in (2, 5, 8) else "-1 minutes"
    db.execute("INSERT INTO sessions VALUES (?, ?, datetime('now', ?), 10)", (key, data, age))
    print(key)
db.commit()
EOF

# summary: the reply in body as "first|total|returned|data;...|error",
# failing the case when a key is not 8 characters and "…" or when any
# whole key of keys appears in the reply.
summary() {
  /usr/bin/python3 - body keys <<'EOF'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
for key in open(sys.argv[2]).read().split():
    assert key not in text, "a whole key: " + key
rs = json.loads(text)["ResultSet"]
for row in rs["Result"]:
    assert len(row["session_key"]) == 9 and row["session_key"].endswith("\u2026"), row["session_key"]
print("%s|%s|%s|%s|%s" % (rs["firstResultPosition"], rs["totalResultsAvailable"], rs["totalResultsReturned"],
                         ";".join(row["data"] for row in rs["Result"]), rs.get("error_msg", "")))
EOF
}

# ---- the listing: query|first|total|returned|data|error
all="v0_0,v0_1;v1_0,v1_1;v2_0,v2_1;;v4_0,v4_1;v5_0,v5_1;v6_0,v6_1;v7_0,v7_1;v8_0,v8_1;v9_0,v9_1"
while IFS='|' read -r query want; do
  get "/sessions.xhr?$query"
  [ "$code|$(summary)" = "200|$want" ] || fault "sessions.xhr?$query: $code $(summary) $(cat body)"
done <<EOF
|0|10|10|$all|
-s=3&-t=4|3|10|4|;v4_0,v4_1;v5_0,v5_1;v6_0,v6_1|
-t=0|0|10|0||
-s=abc&-t=2x|0|10|2|v0_0,v0_1;v1_0,v1_1|
-s=1&-S=8&-D=SQLite|8|10|2|v8_0,v8_1;v9_0,v9_1|
-s=10|10|10|0||
-d=nosuch|0|None|0||
-d=MEMORY|0|$mem|$mem|$memdata|
-d=memory&-s=5&-t=2|5|$mem|$mem|$memdata|
EOF

# ---- the guard: -delexp and -setdef change nothing without it
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  code=$(curl -s $auth -o body -w '%{http_code}' $args "$admin/sessions.xhr")
  [ "$code" = 403 ] && grep -q '^Refused: ' body || fault "guard, $name: $code $(cat body)"
done <<EOF
GET -delexp|-G -d -delexp $guard
GET -setdef|-G -d -d=memory&-setdef $guard
no X-Requested-With|-d -delexp -H Origin:$own
foreign Origin|-d -d=memory&-setdef -H Origin:http://evil.example -H X-Requested-With:XMLHttpRequest
EOF
[ "$(sql "$store" 'SELECT count(*) FROM sessions')" = 10 ] || fault "a refused -delexp removed sessions"
[ -z "$(sql "$dbs/vessa_internal" "SELECT data FROM global_prefs WHERE store_key = 'session_default_driver'" 2>/dev/null)" ] ||
  fault "a refused -setdef stored a default"

# ---- Delete Expired: the 3 expired rows go, the answer lists the rest
post /sessions.xhr -d '-d=sqlite&&-delexp'
[ "$code|$(summary)" = "200|0|7|7|v0_0,v0_1;v1_0,v1_1;;v4_0,v4_1;v6_0,v6_1;v7_0,v7_1;v9_0,v9_1|" ] ||
  fault "-delexp: $code $(summary)"
# Delete Expired with the memory driver: a session of no minutes goes, this
# case's three sessions of 15 minutes stay.
cat >"$root/monitor_expired.vessa" <<'VESSA'
session_start('gone', -driver='memory', -expires=0, -useCookie=false)
var(gone_var = 1)
session_addVar('gone', 'gone_var')
return session_id('gone')
VESSA
gone=$(curl -s "$WEB_URL/monitor_expired.vessa")
echo "$gone" >>keys
# listed KEY: whether body lists the session of that key, as it is shown.
listed() {
  /usr/bin/python3 -c 'import json, sys
r = json.load(open("body", encoding="utf-8"))["ResultSet"]
sys.exit(0 if sys.argv[1][:8] + "\u2026" in [e["session_key"] for e in r["Result"]] else 1)' "$1"
}
get "/sessions.xhr?-d=memory"
[ -n "$gone" ] && listed "$gone" || fault "the session of no minutes is not listed: $gone $(cat body)"
post /sessions.xhr -d '-d=memory&-delexp'
[ "$code $(summary | cut -d'|' -f5)" = "200 " ] && ! listed "$gone" || fault "memory -delexp: $code $(summary)"
for key in $(head -3 keys); do
  listed "$key" || fault "memory -delexp removed a live session: $(summary)"
done
# -create does nothing for the SQLite store.
post /sessions.xhr -d '-create&-db=x&-tbl=y'
[ "$code|$(summary)" = "200|0|7|7|v0_0,v0_1;v1_0,v1_1;;v4_0,v4_1;v6_0,v6_1;v7_0,v7_1;v9_0,v9_1|" ] ||
  fault "-create: $code $(summary)"

# ---- the default driver: stored, marked by the fragment (also a stored
# name in capitals, and none for odbc), used by a session started without
# a driver
options() {
  get /sessions.html
  /usr/bin/python3 -c 'import sys; from lxml import html
d = html.parse(sys.argv[1]).getroot()
print(";".join("%s%s" % (o.text, "*" if o.get("selected") is not None else "") for o in d.get_element_by_id("admin-sessions-select-driver")))' body
}
prefs() { sql "$dbs/vessa_internal" "SELECT data FROM global_prefs WHERE store_key = 'session_default_driver'"; }
[ "$(options)" = "SQLite (default)*;In memory;MySQL" ] || fault "no default stored: $(options)"
post /sessions.xhr -d '-d=Memory&-setdef'
[ "$code $(prefs)" = "200 memory" ] || fault "-setdef memory: $code $(cat body)"
[ "$(options)" = "SQLite;In memory (default)*;MySQL" ] || fault "memory stored: $(options)"
before=$(sql "$store" 'SELECT count(*) FROM sessions')
curl -s "$WEB_URL/monitor_session.vessa" >>keys
echo >>keys
get "/sessions.xhr?-d=memory"
[ "$(summary | cut -d'|' -f2) $(sql "$store" 'SELECT count(*) FROM sessions')" = "$((mem + 1)) $before" ] ||
  fault "a session without a driver: $(summary), $(sql "$store" 'SELECT count(*) FROM sessions') stored"
for stored in ODBC MYSQL; do
  sql "$dbs/vessa_internal" "UPDATE global_prefs SET data = '$stored' WHERE store_key = 'session_default_driver'"
  case $stored in
    ODBC) want="SQLite;In memory;MySQL" ;;
    *) want="SQLite;In memory;MySQL (default)*" ;;
  esac
  [ "$(options)" = "$want" ] || fault "$stored stored: $(options)"
done
post /sessions.xhr -d '-setdef'
[ "$(prefs) $(options)" = "sqlite SQLite (default)*;In memory;MySQL" ] || fault "sqlite stored again: $(prefs) $(options)"

# ---- a missing store: its message, and still a result set
mv "$store" "$store.aside"
get /sessions.xhr
mv "$store.aside" "$store"
[ "$code|$(summary)" = "200|0|None|0||No session store at $store" ] || fault "a missing store: $code $(summary)"
exit $failed
