#!/bin/sh
# The admin app's static road under load: vessaserver with nginx in front
# (tests/support/web_stack.sh), both pinned to cores 0-1, and wrk (-c8 -d10s,
# two threads, pinned to cores 2-3) on the largest file of the table, the
# grid script, and on /css/all.css, a page that makes its 141 links on every
# request. Prints replies per second, the transfer rate and the target of
# each: at least 200 replies/s for the grid script, 1000 for all.css.
# Usage: bench/admin/static.sh [TREE] [SECONDS]
tree=$(cd "${1:-build}" && pwd) seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
stack=$(mktemp -d)
trap 'sh "$here/../../tests/support/web_stack.sh" stop "$stack/s" >/dev/null 2>&1; rm -rf "$stack"' EXIT
taskset -c 0-1 sh "$here/../../tests/support/web_stack.sh" start "$stack/s" "$tree/bin/vessaserver" \
  "$tree/home/VessaLibraries" "$tree/home/VessaApps/admin.so" >/dev/null || exit 1
. "$stack/s/stack.env"
status=0
for target in "/js/grid/jquery.jqgrid.min.js 200" "/css/all.css 1000"; do
  set -- $target
  url=$WEB_URL/vessa9/admin$1
  curl -s -o /dev/null "$url"
  out=$(taskset -c 2-3 wrk -t2 -c8 -d"${seconds}s" "$url")
  rate=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
  transfer=$(echo "$out" | awk '/^Transfer\/sec:/ { print $2 }')
  errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ { print }')
  verdict=met
  awk -v r="$rate" -v t="$2" 'BEGIN { exit !(r >= t) }' || { verdict="NOT met"; status=1; }
  printf '%-32s %10s replies/s %10s/s  target %s replies/s: %s %s\n' "$1" "$rate" "$transfer" "$2" "$verdict" "$errors"
done
exit $status
