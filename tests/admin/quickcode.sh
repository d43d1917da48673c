#!/bin/sh
# Quick Code and the status endpoint through nginx, on the shared web stack.
# While no administrator exists both answer 401. Then, signed in: the status
# result set of one row; the Quick Code guard (403, the session untouched);
# the reply table, each input's exact reply or its failure's first line and
# stack; an abort, a source of 1 MiB and one of invalid UTF-8 answered, the
# server serving on; and the session keeping each submitted source, also
# one that failed.
# Usage: quickcode.sh STACK_DIR
stack=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$stack/stack.env"
. "$here/admin_support.sh"
admin=$WEB_URL/vessa9/admin own=http://127.0.0.1:$WEB_PORT
store=$WEB_HOME/SQLiteDBs/vessa_security
guard="-H Origin:$own -H X-Requested-With:XMLHttpRequest"

first_run_again coder

# ---- no administrator yet: 401 for everyone
for url in /status.xhr /quickcode.form.xhr; do
  # shellcheck disable=SC2086
  code=$(curl -s -o body -w '%{http_code}' $guard -d 'src=return 1' "$admin$url")
  [ "$code" = 401 ] || fault "$url before the first run: $code $(cat body)"
done

# shellcheck disable=SC2086
[ "$(curl -s $guard -d 'un=coder&pw=c0de' "$admin/initialize.form.xhr")" = Success ] || fault "the first run failed"
auth="-u coder:c0de"

# ---- the status: one row of six figures
# shellcheck disable=SC2086
curl -s $auth "$admin/status.xhr" >status.json
/usr/bin/python3 - status.json <<'EOF' || fault "the status: $(cat status.json)"
import json, re, sys
rows = json.load(open(sys.argv[1]))["ResultSet"]["Result"]
assert len(rows) == 1, rows
row = rows[0]
assert sorted(row) == ["cpuSecs", "memoryFree", "memoryHeapSize", "memoryUsed", "threadCount", "uptime"], row
for key in ("memoryFree", "memoryHeapSize", "memoryUsed", "threadCount"):
    assert isinstance(row[key], int) and row[key] >= 0, key
assert row["memoryFree"] <= row["memoryHeapSize"] and row["threadCount"] > 0, row
assert re.fullmatch(r"[0-9]+\.([0-9]*[1-9])?", row["cpuSecs"]), row["cpuSecs"]
assert re.fullmatch(r"[0-9]+:[0-5][0-9]:[0-5][0-9]", row["uptime"]), row["uptime"]
EOF

# run CURL-ARGS...: a Quick Code request in the cookie jar j; the reply in body.
run() {
  # shellcheck disable=SC2086
  code=$(curl -s $auth -b j -c j -o body -w '%{http_code}' "$@" "$admin/quickcode.form.xhr")
}
# shown: the code box of the shell in the same session.
shown() {
  # shellcheck disable=SC2086
  curl -s $auth -b j -c j "$admin/Admin.html" >shell.html
  /usr/bin/python3 -c 'import sys; from lxml import html
print(html.parse(sys.argv[1]).getroot().get_element_by_id("qs-textarea-3").text_content(), end="")' shell.html
}

# ---- the guard: 403, nothing run, the session's source unchanged
# shellcheck disable=SC2086
run $guard --data-urlencode 'src=// kept'
[ "$code $(cat body) $(shown)" = "200  // kept" ] || fault "the source to keep: $code $(cat body) $(shown)"
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  run $args --data-urlencode "src=return 'ran'"
  [ "$code" = 403 ] && grep -q '^Refused: ' body || fault "guard, $name: $code $(cat body)"
  [ "$(shown)" = "// kept" ] || fault "guard, $name: the session holds $(shown)"
done <<EOF
GET|-G -H Origin:$own -H X-Requested-With:XMLHttpRequest
no X-Requested-With|-H Origin:$own
foreign Origin|-H Origin:http://evil.example -H X-Requested-With:XMLHttpRequest
EOF

# ---- replies: the whole body, or a failure's first line and then its stack;
# the last row: a text compiled with the same flags is compiled once (one
# entry), with another auto-collect flag again
while IFS='|' read -r flags src want; do
  # shellcheck disable=SC2086
  run $guard ${flags:+-d "$flags"} --data-urlencode "src=$src"
  case $want in
    FAILURE:*)
      [ "$(head -1 body)" = "$want" ] && [ "$(wc -l <body)" -ge 1 ] && sed -n 2p body | grep -q '^[0-9]*:[0-9]* ' ||
        fault "'$src' ($flags): $code $(cat body)" ;;
    *) [ "$code|$(cat body)" = "200|$want" ] || fault "'$src' ($flags): $code $(cat body)" ;;
  esac
  [ "$(shown)" = "$src" ] || fault "'$src' ($flags): the session keeps $(shown)"
done <<'EOF'
ac=0&pt=0|return 6 * 7|42
ac=1&pt=0|'text'|text
ac=0&pt=0|'text'|
ac=true&pt=0|'text'|
AC=1&Pt=0|'upper'|upper
ac=1&pt=0|[1 + 1] after|2 after
ac=1&pt=1|a [2 * 3] b|a 6 b
ac=1&enc=1|'<a&b>'|&lt;a&amp;b&gt;
ac=0|fail(-5, 'boom')|FAILURE: -5 boom
ac=0|fail(0, 'zero')|FAILURE: 0 zero
ac=0|return ((|FAILURE: -1 Parser error. adminapp_vessa_runner_thread: Premature end of file line: 1, col: 10
ac=0|abort|
ac=0|local(s = '5', a = sourcefile(#s, 'q', false, false)->expose, c = sourcefile(#s, 'q', true, false)->expose); return '' + (#a == sourcefile(#s, 'q', false, false)->expose) + ' ' + (#a == #c)|true false
EOF
# A source of 1 MiB and one of invalid UTF-8: each answered, the server
# serving on.
head -c 1048576 /dev/zero | tr '\0' 'x' | sed "s/^/return '/; s/\$/'->size/" >big.txt
printf "return '\377\376'->size" >bad.txt
for case in big.txt:1048576 bad.txt:2; do
  # shellcheck disable=SC2086
  run $guard -d ac=0 --data-urlencode "src@${case%:*}"
  [ "$code $(cat body)" = "200 ${case#*:}" ] || fault "the source ${case%:*}: $code $(head -c 200 body)"
  # shellcheck disable=SC2086
  run $guard -d ac=0 --data-urlencode 'src=return 1 + 1'
  [ "$code $(cat body)" = "200 2" ] || fault "after the source ${case%:*}: $code $(cat body)"
done
# The last of two same-named parameters wins; none at all runs nothing.
# shellcheck disable=SC2086
run $guard -d 'ac=1&src=%27first%27&SRC=%27second%27'
[ "$code $(cat body) $(shown)" = "200 second 'second'" ] || fault "two sources: $code $(cat body) $(shown)"
# shellcheck disable=SC2086
run $guard -X POST
[ "$code|$(cat body)|$(shown)" = "200||" ] || fault "no parameters: $code $(cat body) $(shown)"
exit $failed
