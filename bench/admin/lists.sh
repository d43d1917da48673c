#!/bin/sh
# The list endpoints of the sessions, log book and email panels over large
# stores, on admin_stack.sh (the server pinned to cores 0-1): the median of
# ROUNDS signed-in requests for one page of each, against its target:
# logbook.xhr over 100 000 rows, filtered, at most 1 s; email.xhr over
# 10 000 entries and sessions.xhr over 10 000 sessions at most 0.3 s each.
# Prints the times; a target not met makes the status 1.
# Usage: bench/admin/lists.sh [TREE] [ROUNDS]
tree=$(cd "${1:-build}" && pwd) rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/admin_stack.sh"
admin_stack_start "$tree"
dbs=$WEB_HOME/SQLiteDBs
/usr/bin/python3 - "$dbs" <<'EOF'
import os, secrets, sqlite3, sys
dbs = sys.argv[1]
book = sqlite3.connect(os.path.join(dbs, "vessa_logbook"))
book.executemany("INSERT INTO logbook (message, date_time) VALUES (?, datetime('now', ?))",
                 (("entry %d of the %s kind" % (i, ("disk", "network", "page", "mail")[i % 4]), "-%d seconds" % i)
                  for i in range(100000)))
book.commit()
queue = sqlite3.connect(os.path.join(dbs, "vessa_email"))
queue.executemany("INSERT INTO smtp_queue (id_site, mime_recipients, mime_from, queue_status) VALUES (?, ?, ?, ?)",
                  (("m%d" % i, "to%d@example.org" % i, "admin@example.org", ("queued", "sending", "error")[i % 3])
                   for i in range(10000)))
queue.commit()
store = sqlite3.connect(os.path.join(dbs, "vessa_session"))
store.execute("CREATE TABLE IF NOT EXISTS sessions (session_key TEXT PRIMARY KEY, data TEXT NOT NULL, "
              "last_access TEXT NOT NULL, expire_minutes INTEGER NOT NULL)")
data = "<serialization><map><pair><string>quick_code_val</string><string>return 1</string></pair></map></serialization>"
store.executemany("INSERT INTO sessions VALUES (?, ?, datetime('now'), 1500)",
                  ((secrets.token_hex(16), data) for i in range(10000)))
store.commit()
EOF

# median PATH: the median time of ROUNDS requests, after one to warm up.
median() {
  curl -s -u "$credentials" -o /dev/null "$admin$1"
  i=0
  while [ $i -lt "$rounds" ]; do
    curl -s -u "$credentials" -o /dev/null -w '%{time_total}\n' "$admin$1"
    i=$((i + 1))
  done | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}
status=0
while read -r name path target; do
  t=$(median "$path")
  verdict=met
  awk -v t="$t" -v l="$target" 'BEGIN { exit !(t <= l) }' || { verdict="NOT met"; status=1; }
  printf '%-40s %8s s  target %s s: %s\n' "$name" "$t" "$target" "$verdict"
done <<'EOF'
logbook.xhr-100000-rows,-m=network /logbook.xhr?-skip=0&-take=20&-m=network 1
email.xhr-10000-entries,-q=error /email.xhr?-skip=20&-take=20&-q=error 0.3
email.xhr-10000-entries /email.xhr?-skip=9000&-take=20 0.3
sessions.xhr-10000-sessions /sessions.xhr?-s=9000&-t=20 0.3
sessions.xhr-10000-sessions,-whole /sessions.xhr 0.3
EOF
exit $status
