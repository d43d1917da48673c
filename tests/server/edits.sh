#!/bin/sh
# A page edited 150 times while the server program serves it through
# nginx: after each edit (new text, new modification time) the page answers
# the new text, and the server's resident memory grows by at most 44 kB an
# edit (5.7 MB) between the first edits and the last, since the code compiled
# for each replaced version is given back. Two pages: one of expressions only, and
# one whose code makes blocks (a loop's body, a protect, a forEach and a
# query), which go with the requests that made them. The precise growth is
# measured by bench/server/page_edits.sh.
# Usage: edits.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
edits=${PAGE_EDITS:-150}

# edit PAGE N: the page's version N, dated N seconds after a fixed moment,
# so that every version has times of its own.
edit() {
  case $1 in
  plain) printf "<p>[ 'version ' + %d ]</p>\n" "$2" >"$work/root/$1.vessa" ;;
  blocks)
    printf "<p>[ local(s = 0)
loop(2) => { #s += 1 }
protect => { #s += 10 }
local(pair = (: 100, 200))
#pair->forEach => { #s += #1 }
with x in (: 1000, 2000, 3000) where #x > 1000 do { #s += #x }
'version ' + %d + ' sum ' + #s ]</p>\n" "$2" >"$work/root/$1.vessa"
    ;;
  esac
  touch -d "@$((1700000000 + $2))" "$work/root/$1.vessa"
}

# answer PAGE N: what version N of the page answers.
answer() {
  case $1 in
  plain) echo "<p>version $2</p>" ;;
  blocks) echo "<p>version $2 sum 5312</p>" ;;
  esac
}

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

for page in plain blocks; do
  server_behind_nginx "$page"

  # The first versions settle the compiler's own memory; the growth counts
  # from there.
  i=1 first=
  while [ $i -le "$edits" ]; do
    edit $page $i
    got=$(curl -s -w ' %{http_code}' "$NGINX_URL/$page.vessa")
    if [ "$got" != "$(answer $page $i)
 200" ]; then
      fault "$page: version $i answered: $got"
      break
    fi
    [ $i -eq 20 ] && first=$(rss)
    i=$((i + 1))
  done
  last=$(rss)
  echo "$page: resident after 20 versions: $first kB, after $edits: $last kB"
  [ $((last - first)) -le $(((edits - 20) * 44)) ] || fault "$page: resident memory grew by $((last - first)) kB over $((edits - 20)) edits"
  server_stop
done
exit $failed
