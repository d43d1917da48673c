#!/bin/sh
# The email queue's endpoints on the shared web stack, against smtp_queue
# seeded with the sqlite3 shell: the listing (10 a page by default, the
# status filter inside one string literal, paging, names in any case), the
# form behind the guard: a delete (sent as a POST overriding its method),
# a requeue touching the queue, ids holding quotes, "&" and "=", a change
# without an id or with a failing statement answering 500 with its message
# and changing nothing.
# Usage: email.sh STACK_DIR
here=$(cd "$(dirname "$0")" && pwd)
. "$here/monitors_support.sh"
queue=$dbs/vessa_email

# 12 entries: m1 to m9, then three whose ids hold a quote, "&" and "=".
seed() {
  sql "$queue" "DELETE FROM smtp_queue;
    INSERT INTO smtp_queue (id_site, mime_recipients, mime_from, queue_status) VALUES
    ('m1', 'a@x', 'f@x', 'queued'), ('m2', 'b@x', 'f@x', 'error'), ('m3', 'c@x', 'f@x', 'sending'),
    ('m4', 'd@x', 'f@x', 'queued'), ('m5', 'e@x', 'f@x', 'error'), ('m6', '<i>f</i>@x', 'f@x', 'queued'),
    ('m7', 'g@x', 'f@x', 'queued'), ('m8', 'h@x', 'f@x', 'it''s'), ('m9', 'i@x', 'f@x', 'queued'),
    ('o''k', 'j@x', 'f@x', 'error'), ('a&b', 'k@x', 'f@x', 'error'), ('c=d', 'l@x', 'f@x', 'error')"
}
seed
# A page of the web root: the queue's changes noted so far in the server.
echo 'return email_queue_impl()->touches' >"$root/monitor_touches.vessa"
touches() { curl -s "$WEB_URL/monitor_touches.vessa"; }

# queue_ids: the listing in body as ids answers it, each row holding the
# queue's four columns only.
queue_ids() { ids id mime_from mime_recipients queue_status; }

# ---- the listing: curl arguments|first|total|returned|ids
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  get /email.xhr -G $args
  [ "$code|$(queue_ids)" = "200|$want" ] || fault "email.xhr $args: $code $(queue_ids) $(head -c 300 body)"
done <<'EOF'
|0|12|10|m1,m2,m3,m4,m5,m6,m7,m8,m9,o'k
-d -q=queued|0|5|5|m1,m4,m6,m7,m9
-d -Q=QUEUED|0|0|0|
-d -q=|0|12|10|m1,m2,m3,m4,m5,m6,m7,m8,m9,o'k
--data-urlencode -q=it's|0|1|1|m8
--data-urlencode -q='_OR_'1'='1|0|0|0|
--data-urlencode -q=%|0|0|0|
-d -skip=12|12|12|0|
-d -skip=10 -d -take=5|10|12|2|a&b,c=d
-d -take=0|0|12|0|
-d -take=-1 -d -skip=8|8|12|4|m9,o'k,a&b,c=d
-d -TAKE=2 -d -Skip=1 -d -skip=3|3|12|2|m4,m5
-d -take=x|0|12|0|
-d -q=error -d -_=12345|0|5|5|m2,m5,o'k,a&b,c=d
EOF

# ---- the guard: nothing changes without it
rows() { sql "$queue" "SELECT group_concat(id_site || ':' || queue_status, ' ') FROM (SELECT * FROM smtp_queue ORDER BY rowid)"; }
start=$(rows) t0=$(touches)
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  code=$(curl -s $auth -o body -w '%{http_code}' $args "$admin/email.form.xhr")
  [ "$code" = 403 ] && grep -q '^Refused: ' body || fault "guard, $name: $code $(cat body)"
done <<EOF
DELETE|-X DELETE -d -i=m1 $guard
GET requeue|-G -d -i=m2&-q $guard
no X-Requested-With|-d -i=m1 -H X-HTTP-Method-Override:DELETE -H Origin:$own
foreign Origin|-d -i=m2&-q -H Origin:http://evil.example -H X-Requested-With:XMLHttpRequest
EOF
[ "$(rows) $(touches)" = "$start $t0" ] || fault "a refused change: $(rows), $(touches) touches"

# ---- changes: curl arguments|status|body|rows after (id:status, m1-m7
# unchanged are left out)|touches added
while IFS='|' read -r args status text want added; do
  t=$(touches)
  # shellcheck disable=SC2086
  post /email.form.xhr $args
  after=$(rows | sed 's/m[1-7]:[a-z]* //g')
  [ "$code|$(cat body)|$after|$(($(touches) - t))" = "$status|$text|$want|$added" ] ||
    fault "email.form.xhr $args: $code $(cat body), $after, $(($(touches) - t)) touches"
done <<'EOF'
-d -i=m2|200||m8:it's m9:queued o'k:error a&b:error c=d:error|0
-d -i=m8&-Q=no|200||m8:queued m9:queued o'k:error a&b:error c=d:error|1
--data-urlencode -i=a&b -d -q|200||m8:queued m9:queued o'k:error a&b:queued c=d:error|1
-d -q|500|No email id was provided.|m8:queued m9:queued o'k:error a&b:queued c=d:error|0
-H X-HTTP-Method-Override:DELETE -d -i=nosuch|200||m8:queued m9:queued o'k:error a&b:queued c=d:error|0
-H X-HTTP-Method-Override:delete --data-urlencode -i=c=d -d -q|200||m8:queued m9:queued o'k:error a&b:queued|0
-H X-HTTP-Method-Override:DELETE --data-urlencode -i=o'k|200||m8:queued m9:queued a&b:queued|0
-H X-HTTP-Method-Override:DELETE -d -x=1|500|No email id was provided.|m8:queued m9:queued a&b:queued|0
--data-urlencode -i=m9'_OR_'1'='1 -H X-HTTP-Method-Override:DELETE|200||m8:queued m9:queued a&b:queued|0
EOF
[ "$(sql "$queue" 'SELECT count(*) FROM smtp_queue')" = 10 ] || fault "rows besides those named were changed"

# ---- a failing statement: its message, nothing left behind
mv "$queue" "$queue.aside"
sql "$queue" 'CREATE TABLE other (x)'
post /email.form.xhr -d '-i=m1&-q'
mv "$queue.aside" "$queue"
[ "$code|$(cat body)" = "500|no such table: smtp_queue" ] || fault "a missing table: $code $(cat body)"
seed
exit $failed
