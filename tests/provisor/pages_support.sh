# Provisor's pages against real instances, for the curl and browser tests
# and the page benchmark; sourced after support/script_test.sh,
# support/nginx_fixture.sh and program_support.sh.
#   pages_start BUILD_TREE
# runs provisor from the build tree in a scratch home behind a real nginx
# (workers and provisor's socket in _vessa's group, so nginx reaches the
# instances' sockets too), makes the administrator by the first run (its
# credential post answered 404) and waits until the default instance's
# vessaserver accepts. Sets U (nginx's URL), AUTH (curl's credentials
# option) and the helpers below.
#   xhr ARGS...      curl with the credentials and a same-origin script
#                    request's headers (the change guard's three)
#   json EXPR        reads a JSON answer on stdin strictly and prints the
#                    Python expression EXPR of it (the answer is `o`)
#   wait_status ID EXPR [SECONDS]
#                    polls status.xhr until EXPR holds of the instance's
#                    entry `s` (at most SECONDS, default 30)
#   registry STATEMENT  runs the statement on provisor's registry
pages_start() {
  pages_tree=$1
  program_home "$pages_tree/home" "INSERT INTO prov_settings VALUES ('prov_socket_group', '_vessa');"
  program_home_build "$pages_tree"
  export NGINX_WORKER_USER="_vessa _vessa" NGINX_FASTCGI_KEEP_CONN=off
  export NGINX_EXTRA_LOCATIONS='    location /vessa9/admin/ { return 404; }'
  nginx_fixture_start "$work" "unix:$PROGRAM_SOCK" || return 1
  U=$NGINX_URL
  registry "INSERT INTO prov_settings VALUES ('prov_local_web_url', '$U')"
  program_start "$pages_tree/bin/provisor" || { cat "$work/prov.out"; return 1; }
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' \
    --data 'un=admin&pw=secret' "$U/")" = 302 ] || return 1
  AUTH='-u admin:secret'
  wait_status 1 's["running"]'
}

xhr() {
  curl -s $AUTH -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' "$@"
}

json() {
  /usr/bin/python3 -c 'import json, sys
o = json.loads(sys.stdin.read())
print(eval(sys.argv[1]))' "$1"
}

wait_status() {
  pages_limit=$(( $(date +%s) + ${3:-30} ))
  while [ "$(date +%s)" -le "$pages_limit" ]; do
    [ "$(curl -s $AUTH "$U/status.xhr" | json "[s for s in o['status'] if s['id'] == $1 and ($2)] != []" 2>/dev/null)" = True ] &&
      return 0
    sleep 0.2
  done
  return 1
}

registry() {
  sql "$PROGRAM_HOME/SQLiteDBs/vessa9_provisor" "$1"
}
