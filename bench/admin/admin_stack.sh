# Sourced by the admin app's benchmarks: a web stack (vessaserver with nginx
# in front, tests/support/web_stack.sh) pinned to cores 0-1 in a scratch
# folder removed at exit, with the administrator "bench" made through the
# first-run endpoint. Sets admin (the app's URL), stack (the folder),
# credentials and WEB_* of the stack's environment.
# admin_stack_start TREE [FILE...]: FILEs as web_stack.sh takes them (C
# modules, start-up scripts) beside the admin app.
admin_stack_start() {
  admin_stack_tree=$1
  shift
  admin_stack_support=$(cd "$(dirname "$0")/../../tests/support" && pwd)
  stack=$(mktemp -d)
  trap 'sh "$admin_stack_support/web_stack.sh" stop "$stack/s" >/dev/null 2>&1; rm -rf "$stack"' EXIT
  taskset -c 0-1 sh "$admin_stack_support/web_stack.sh" start "$stack/s" "$admin_stack_tree/bin/vessaserver" \
    "$admin_stack_tree/home/VessaLibraries" "$admin_stack_tree/home/VessaApps/admin.so" "$@" >/dev/null || exit 1
  . "$stack/s/stack.env"
  admin=$WEB_URL/vessa9/admin credentials=bench:bench-password
  made=$(curl -s -H "Origin: http://127.0.0.1:$WEB_PORT" -H 'X-Requested-With: XMLHttpRequest' \
    -d 'un=bench&pw=bench-password' "$admin/initialize.form.xhr")
  [ "$made" = Success ] || { echo "the first run answered: $made"; exit 1; }
}

# admin_stack_wrk URL TARGET NAME [WRK-ARGS...]: wrk -t2 -c8 for $seconds
# (pinned to cores 2-3) with the administrator's credentials; prints the
# replies per second against TARGET and answers whether it was met.
admin_stack_wrk() {
  url=$1 target=$2 name=$3
  shift 3
  out=$(taskset -c 2-3 wrk -t2 -c8 -d"${seconds}s" -H "Authorization: Basic $(printf '%s' "$credentials" | base64)" "$@" "$url")
  rate=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
  errors=$(echo "$out" | awk '/Non-2xx|Socket errors/ { print }')
  verdict=met
  awk -v r="$rate" -v t="$target" 'BEGIN { exit !(r >= t) }' || verdict="NOT met"
  printf '%-24s %10s replies/s  target %s replies/s: %s %s\n' "$name" "$rate" "$target" "$verdict" "$errors"
  [ "$verdict" = met ] && [ -z "$errors" ]
}
