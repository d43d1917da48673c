#!/bin/sh
# The status endpoint and Quick Code's compiled code, on the stack of
# admin_stack.sh: wrk (-c8) on /status.xhr with the administrator's
# credentials against the target of 1000 replies/s; then the server's
# resident memory before and after 100 different Quick Code texts (each
# compiled once and kept for the process's life) against the target of
# less than 200 MiB growth.
# Usage: bench/admin/status.sh [TREE] [SECONDS] [TEXTS]
tree=$(cd "${1:-build}" && pwd) seconds=${2:-10} texts=${3:-100}
. "$(dirname "$0")/admin_stack.sh"
admin_stack_start "$tree"
status=0
admin_stack_wrk "$admin/status.xhr" 1000 /status.xhr || status=1

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$(cat "$stack/s/server.pid")/status"; }
run() {
  curl -s -o /dev/null -u "$credentials" -H "Origin: http://127.0.0.1:$WEB_PORT" -H 'X-Requested-With: XMLHttpRequest' \
    --data-urlencode "src=$1" -d 'ac=0&pt=0' "$admin/quickcode.form.xhr"
}
run 'return 0'
before=$(rss)
i=1
while [ $i -le "$texts" ]; do
  run "local(a = $i, b = array($i, '$i')); with x in #b do { #a += 1 }; return #a * $i"
  i=$((i + 1))
done
after=$(rss)
growth=$(((after - before) / 1024))
verdict=met
[ $growth -lt 200 ] || { verdict="NOT met"; status=1; }
printf '%d Quick Code texts: RSS %d KiB -> %d KiB, %d MiB more  target < 200 MiB: %s\n' "$texts" "$before" "$after" "$growth" "$verdict"
exit $status
