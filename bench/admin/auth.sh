#!/bin/sh
# Basic sign-in under load: vessaserver with nginx in front, both pinned to
# cores 0-1, a page that calls auth_admin, and wrk (-c8, two threads, pinned
# to cores 2-3) sending an administrator's credentials. Prints the first,
# uncached sign-in's time (the password's slow hash) and the replies per
# second of cached ones: at least 200 replies/s.
# Usage: bench/admin/auth.sh [TREE] [SECONDS]
tree=$(cd "${1:-build}" && pwd) seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
. "$here/../../tests/support/nginx_fixture.sh"
trap 'nginx_fixture_stop; [ -n "$pid" ] && kill $pid; rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$home/VessaStartup" "$home/VessaModules" "$home/VessaApps" "$home/SQLiteDBs" "$work/root"
ln -s "$tree/home/VessaLibraries" "$home/VessaLibraries"
printf "auth_admin()\nreturn 'in as ' + client_username()\n" >"$work/root/admin.vessa"
printf "return security_registry()->initializeAdministrator('admin', 'secret', '')\n" >"$work/root/first.vessa"
port=$(nginx_fixture_free_port)
VESSA9_HOME=$home taskset -c 0-1 "$tree/bin/vessaserver" -p "$port" -addr 127.0.0.1 >"$work/server.out" 2>&1 </dev/null &
pid=$!
until grep -q 'Starting fastcgi server' "$work/server.out" 2>/dev/null; do sleep 0.1; done
nginx_fixture_start "$work/nginx" "127.0.0.1:$port" "$work/root" || exit 1
[ "$(curl -s "$NGINX_URL/first.vessa")" = created ] || exit 1
first=$(curl -s -u admin:secret -o /dev/null -w '%{time_total}' "$NGINX_URL/admin.vessa")
out=$(taskset -c 2-3 wrk -t2 -c8 -d"${seconds}s" -H "Authorization: Basic $(printf admin:secret | base64)" "$NGINX_URL/admin.vessa")
rate=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ { print }')
verdict=met status=0
awk -v r="$rate" 'BEGIN { exit !(r >= 200) }' || { verdict="NOT met"; status=1; }
printf 'first, uncached sign-in: %s s\n' "$first"
printf 'cached sign-ins: %s replies/s, target 200 replies/s: %s %s\n' "$rate" "$verdict" "$errors"
exit $status
