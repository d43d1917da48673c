#!/bin/sh
# The admin shell for a signed-in administrator under load, on the stack of
# admin_stack.sh: first the median time of an uncached sign-in check (a
# wrong password, its key stretching done in full: only verified sign-ins
# are kept) beside a cached one, ROUNDS requests each, taken in turn; then
# wrk (-c8) on /Admin.html with the Basic credentials and the admin
# session's cookie, as a browser sends them, against the target of 200
# replies/s.
# Usage: bench/admin/shell.sh [TREE] [SECONDS] [ROUNDS]
tree=$(cd "${1:-build}" && pwd) seconds=${2:-10} rounds=${3:-5}
. "$(dirname "$0")/admin_stack.sh"
admin_stack_start "$tree"

# median of the numbers on standard input
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$stack/uncached.txt"
: >"$stack/cached.txt"
i=0
while [ $i -lt "$rounds" ]; do
  curl -s -o /dev/null -w '%{time_total}\n' -u "bench:wrong-$i" "$admin/Admin.html" >>"$stack/uncached.txt"
  curl -s -o /dev/null -w '%{time_total}\n' -u "$credentials" "$admin/Admin.html" >>"$stack/cached.txt"
  i=$((i + 1))
done
printf 'uncached sign-in check: %s s (median of %d); cached: %s s\n' \
  "$(median <"$stack/uncached.txt")" "$rounds" "$(median <"$stack/cached.txt")"

cookie=$(curl -s -o /dev/null -D - -u "$credentials" "$admin/Admin.html" | tr -d '\r' |
  sed -n 's/^Set-Cookie: \([^;]*\);.*/\1/p')
admin_stack_wrk "$admin/Admin.html" 200 "/Admin.html signed in" -H "Cookie: $cookie"
