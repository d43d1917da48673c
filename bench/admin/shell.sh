#!/bin/sh
# The admin shell for a signed-in administrator under load: vessaserver with
# nginx in front (tests/support/web_stack.sh), both pinned to cores 0-1, an
# administrator made through the first-run endpoint, then wrk (-c8, two
# threads, pinned to cores 2-3) on /Admin.html with the administrator's
# Basic credentials and the admin session's cookie, as a browser sends
# them. Prints first the cost of an uncached sign-in check (the password's
# key stretching) beside a cached one, each curl's median time over ROUNDS
# requests, then replies per second against the target of 200.
# Usage: bench/admin/shell.sh [TREE] [SECONDS] [ROUNDS]
tree=$(cd "${1:-build}" && pwd) seconds=${2:-10} rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
stack=$(mktemp -d)
trap 'sh "$here/../../tests/support/web_stack.sh" stop "$stack/s" >/dev/null 2>&1; rm -rf "$stack"' EXIT
taskset -c 0-1 sh "$here/../../tests/support/web_stack.sh" start "$stack/s" "$tree/bin/vessaserver" \
  "$tree/home/VessaLibraries" "$tree/home/VessaApps/admin.so" >/dev/null || exit 1
. "$stack/s/stack.env"
admin=$WEB_URL/vessa9/admin
made=$(curl -s -H "Origin: http://127.0.0.1:$WEB_PORT" -H 'X-Requested-With: XMLHttpRequest' \
  -d 'un=bench&pw=bench-password' "$admin/initialize.form.xhr")
[ "$made" = Success ] || { echo "the first run answered: $made"; exit 1; }

# median of the numbers on standard input
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The uncached check, a wrong password of the administrator (checked in
# full every time: only verified sign-ins are kept), and the cached one
# take turns.
: >"$stack/uncached.txt"
: >"$stack/cached.txt"
i=0
while [ $i -lt "$rounds" ]; do
  curl -s -o /dev/null -w '%{time_total}\n' -u "bench:wrong-$i" "$admin/Admin.html" >>"$stack/uncached.txt"
  curl -s -o /dev/null -w '%{time_total}\n' -u bench:bench-password "$admin/Admin.html" >>"$stack/cached.txt"
  i=$((i + 1))
done
printf 'first, uncached sign-in check: %s s (median of %d); cached: %s s\n' \
  "$(median <"$stack/uncached.txt")" "$rounds" "$(median <"$stack/cached.txt")"

cookie=$(curl -s -o /dev/null -D - -u bench:bench-password "$admin/Admin.html" | tr -d '\r' |
  sed -n 's/^Set-Cookie: \([^;]*\);.*/\1/p')
auth=$(printf 'bench:bench-password' | base64)
out=$(taskset -c 2-3 wrk -t2 -c8 -d"${seconds}s" -H "Authorization: Basic $auth" -H "Cookie: $cookie" "$admin/Admin.html")
rate=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ { print }')
verdict=met
awk -v r="$rate" 'BEGIN { exit !(r >= 200) }' || verdict="NOT met"
printf '/Admin.html signed in %10s replies/s  target 200 replies/s: %s %s\n' "$rate" "$verdict" "$errors"
[ "$verdict" = met ] && [ -z "$errors" ]
