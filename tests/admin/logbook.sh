#!/bin/sh
# The log book's endpoints on the shared web stack, against the log book
# seeded with the sqlite3 shell: the listing newest first with its paging
# and message filter (a table of hostile filters that keep the statement's
# shape), the deletions (the guard, ids converted to integers, -all), the
# routing endpoint behind the guard and the settings dialog showing it, the
# routing read again by a new process, a page's failure logged at the
# Critical level to standard output and the log book, not to vessa.log, and
# the three entry pages of the monitors' panels.
# Usage: logbook.sh STACK_DIR VESSA9_RUN
run=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/monitors_support.sh"
book=$dbs/vessa_logbook

# seed: 12 messages, id n logged n minutes after the first, one without a
# message (id 12).
seed() {
  sql "$book" "DELETE FROM logbook;
    INSERT INTO logbook (id, message, date_time) VALUES
    (1, 'alpha started', '2026-01-01 10:01:00'), (2, 'beta stopped', '2026-01-01 10:02:00'),
    (3, 'it''s a quote', '2026-01-01 10:03:00'), (4, '100% done', '2026-01-01 10:04:00'),
    (5, 'a_b underscore', '2026-01-01 10:05:00'), (6, 'axb letters', '2026-01-01 10:06:00'),
    (7, 'ALPHA upper', '2026-01-01 10:07:00'), (8, '<b>markup</b>', '2026-01-01 10:08:00'),
    (9, 'x'' OR ''1''=''1', '2026-01-01 10:09:00'), (10, 'plain ten', '2026-01-01 10:10:00'),
    (11, 'eleven %_ both', '2026-01-01 10:11:00'), (12, NULL, '2026-01-01 10:12:00')"
}
seed

# ---- the listing: curl arguments|first|total|returned|ids
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  get /logbook.xhr -G $args
  [ "$code|$(ids)" = "200|$want" ] || fault "logbook.xhr $args: $code $(ids) $(head -c 300 body)"
done <<'EOF'
|0|12|12|12,11,10,9,8,7,6,5,4,3,2,1
-d -take=0|0|12|0|
-d -skip=3 -d -take=4|3|12|4|9,8,7,6
-d -skip=12|12|12|0|
-d -skip=-2 -d -take=2|-2|12|2|12,11
-d -SKIP=1 -d -Take=1 -d -take=2|1|12|2|11,10
-d -skip=x -d -take=3y|0|12|3|12,11,10
--data-urlencode -m=alpha|0|2|2|7,1
--data-urlencode -m=%alpha|0|2|2|7,1
--data-urlencode -m=alpha%|0|2|2|7,1
--data-urlencode -m=%alpha%|0|2|2|7,1
--data-urlencode -m=%|0|11|11|11,10,9,8,7,6,5,4,3,2,1
--data-urlencode -m=a_b|0|2|2|6,5
--data-urlencode -m=it's|0|1|1|3
--data-urlencode -m=x'_OR_'1'='1|0|1|1|9
--data-urlencode -m=')_OR_1=1_--|0|0|0|
--data-urlencode -m=''|0|0|0|
--data-urlencode -m=<b>|0|1|1|8
--data-urlencode -m= |0|12|12|12,11,10,9,8,7,6,5,4,3,2,1
EOF
# The messages come back as stored, markup and quotes as text.
get /logbook.xhr -G --data-urlencode '-m=<b>'
[ "$(/usr/bin/python3 -c 'import json, sys; print(json.load(open("body"))["ResultSet"]["Result"][0]["message"])')" = "<b>markup</b>" ] ||
  fault "the markup message: $(cat body)"

# ---- deletions: the guard first, nothing deleted without it
count() { sql "$book" 'SELECT count(*) || ":" || ifnull(group_concat(id), "") FROM (SELECT id FROM logbook ORDER BY id)'; }
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  code=$(curl -s $auth -o body -w '%{http_code}' $args "$admin/logbook.form.xhr")
  [ "$code" = 403 ] && grep -q '^Refused: ' body || fault "guard, $name: $code $(cat body)"
done <<EOF
GET -all|-G -d -all $guard
no X-Requested-With|-d -all -H Origin:$own
foreign Origin|-d -all -H Origin:http://evil.example -H X-Requested-With:XMLHttpRequest
EOF
[ "$(count)" = "12:1,2,3,4,5,6,7,8,9,10,11,12" ] || fault "a refused delete deleted: $(count)"
# body|rows left
while IFS='|' read -r data want; do
  post /logbook.form.xhr --data-raw "$data"
  [ "$code $(cat body) $(count)" = "200 {\"ResultSet\":{\"Result\":[]}} $want" ] || fault "delete $data: $code $(cat body) $(count)"
done <<'EOF'
-i=3&-i=5&-i=8|9:1,2,4,6,7,9,10,11,12
-i=3&-i=99|9:1,2,4,6,7,9,10,11,12
-i=abc&-i=|9:1,2,4,6,7,9,10,11,12
-I=4x&-i=6)|7:1,2,7,9,10,11,12
|7:1,2,7,9,10,11,12
-i=1&-all=false|0:
EOF

# ---- routing: the guard, then console and database at Critical
settings() {
  get /logbook.settings.html
  /usr/bin/python3 -c 'import sys; from lxml import html
d = html.parse(sys.argv[1]).getroot()
print(" ".join(b.get("name")[9:] for b in d.xpath("//input[@type=\"checkbox\"]") if b.get("checked") == "yes"))' body
}
before=$(settings)
# shellcheck disable=SC2086
code=$(curl -s $auth -o body -w '%{http_code}' $guard "$admin/logbook.settings.form.xhr")
[ "$code $(settings)" = "403 $before" ] || fault "a GET of the routing endpoint: $code, $(settings) (was $before)"
post /logbook.settings.form.xhr --data-raw 'log-dest-console-critical=TRUE&log-dest-file-critical=false&LOG-DEST-DATABASE-CRITICAL=true&log-dest-console-critical=false&log-dest-file-warning=file&log-dest-nowhere-sql=true'
[ "$code|$(cat body)|$(settings)" = "200||console-critical database-critical" ] || fault "routing: $code $(cat body) $(settings)"
# A new process reads the same routing from the settings store.
cat >route.vessa <<'VESSA'
with level in (: Log_Level_Critical, Log_Level_warning, Log_Level_detail, Log_Level_sql, Log_Level_deprecated) do {
  stdout(log_impl()->route->get(#level)->asString + ' ')
}
VESSA
[ "$(VESSA9_HOME=$WEB_HOME "$run" route.vessa)" = "5 0 0 0 0 " ] || fault "the routing in a new process: $(VESSA9_HOME=$WEB_HOME "$run" route.vessa)"

# ---- a page's failure goes to standard output and the log book only
marker=failure-$$-$(date +%s)
printf "fail(-7, '%s')\n" "$marker" >"$root/monitor_fail.vessa"
code=$(curl -s -o /dev/null -w '%{http_code}' "$WEB_URL/monitor_fail.vessa")
[ "$code" = 500 ] || fault "the failing page answered $code"
grep -q "^Failure while serving page: $root/monitor_fail.vessa -7 $marker\$" "$WEB_SERVER_LOG" || fault "no failure on standard output"
[ "$(sql "$book" "SELECT count(*) FROM logbook WHERE message LIKE 'Failure while serving page: %$marker%'")" = 1 ] ||
  fault "the failure is not in the log book"
! grep -qs "$marker" "$WEB_HOME/vessa.log" || fault "the failure reached vessa.log"
get /logbook.xhr -G -d -take=1
grep -q "$marker" body || fault "the failure is not the newest entry: $(cat body)"

# ---- the entry pages: the shell opened on their panel, nothing for the
# shell's own script requests
for section in logbook email sessions; do
  get "/$section"
  grep -q "\$('#admin-$section-lazy .admin-lazy-url').click();" body || fault "/$section: $code, not the shell on its panel"
  get "/$section" -H X-Requested-With:XMLHttpRequest
  [ "$code $(wc -c <body)" = "200 0" ] || fault "/$section by XHR: $code $(head -c 100 body)"
done

# Every level back on the console, the log book as seeded.
post /logbook.settings.form.xhr --data-raw 'log-dest-console-critical=true&log-dest-console-warning=true&log-dest-console-detail=true&log-dest-console-sql=true&log-dest-console-deprecated=true'
seed
exit $failed
