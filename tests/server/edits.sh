#!/bin/sh
# One page edited 500 times while the server program serves it through
# nginx: after each edit (new text, new modification time) the page answers
# the new text, and the server's resident memory grows by at most 20 MB
# between the first edits and the last, since the code compiled for each
# replaced version is given back. The precise growth is measured by
# bench/server/page_edits.sh.
# Usage: edits.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
edits=${PAGE_EDITS:-500}

# edit N: the page's version N, dated N seconds after a fixed moment, so
# that every version has times of its own.
edit() {
  printf "<p>[ 'version ' + %d ]</p>\n" "$1" >"$work/root/edited.vessa"
  touch -d "@$((1700000000 + $1))" "$work/root/edited.vessa"
}

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }

server_behind_nginx server

# The first versions settle the compiler's own memory; the growth counts
# from there.
i=1
while [ $i -le "$edits" ]; do
  edit $i
  answer=$(curl -s -w ' %{http_code}' "$NGINX_URL/edited.vessa")
  if [ "$answer" != "<p>version $i</p>
 200" ]; then
    fault "version $i answered: $answer"
    break
  fi
  [ $i -eq 20 ] && first=$(rss)
  i=$((i + 1))
done
last=$(rss)
echo "resident after 20 versions: $first kB, after $edits: $last kB"
[ $((last - first)) -le 20480 ] || fault "resident memory grew by $((last - first)) kB over $((edits - 20)) edits"
server_stop
wait $pid
exit $failed
