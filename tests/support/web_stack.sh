#!/bin/sh
# One web stack for a whole test run: a fresh home over the build's
# libraries with the admin app's module, vessaserver on a free loopback port
# (20000-29999) and the nginx fixture in front of it. CTest starts it in a
# fixture's set-up case and stops it in the clean-up case; the cases between
# source DIR/stack.env (WEB_URL, WEB_HOME, WEB_ACCESS_LOG, WEB_SERVER_LOG).
#   sh web_stack.sh start DIR SERVER LIBRARIES [FILE...]
#     makes DIR/home (VessaApps/ holding the app modules given, NAME.so,
#     VessaModules/ the C modules given from a VessaModules/ folder,
#     VessaStartup/ the start-up scripts, NAME.vessa), starts the stack and
#     returns once it answers; a holder process keeps it running.
#   sh web_stack.sh stop DIR
#     stops the server by its PID; the holder then stops nginx and ends.
here=$(cd "$(dirname "$0")" && pwd)

# The holder: everything it started goes when it ends (nginx by the
# fixture's exit trap, the server by PID).
web_stack_hold() {
  dir=$1 SERVER=$2 LIBRARIES=$3
  . "$here/nginx_fixture.sh"
  . "$here/../server/server_support.sh"
  NGINX_FIXTURE_PORT_LIMIT=30000
  home=$dir/home
  export VESSA9_HOME=$home
  unset VESSA9_PRINT_FAILURES VESSASERVER_USER VESSASERVER_GROUP VESSASERVER_FASTCGIPORT
  port=$(web_stack_port)
  "$SERVER" -p "$port" -addr 127.0.0.1 >"$dir/server.out" 2>"$dir/server.err" </dev/null &
  pid=$!
  echo "$pid" >"$dir/server.pid"
  if ! server_wait_listening "$port" || ! nginx_fixture_start "$dir" "127.0.0.1:$port" "$dir/root"; then
    kill "$pid" 2>/dev/null
    echo failed >"$dir/stack.failed"
    exit 1
  fi
  cat >"$dir/stack.env.new" <<ENV
WEB_URL=$NGINX_URL
WEB_PORT=$NGINX_PORT
WEB_HOME=$home
WEB_ACCESS_LOG=$NGINX_PREFIX/logs/access.log
WEB_SERVER_LOG=$dir/server.out
ENV
  mv "$dir/stack.env.new" "$dir/stack.env"
  wait "$pid"
}

# A free loopback port in 20000-29999 (the fixture's lower bound is 20000
# unless the system's outgoing ports start below 21000).
web_stack_port() {
  while :; do
    candidate=$(nginx_fixture_free_port)
    [ "$candidate" -ge 20000 ] && break
  done
  echo "$candidate"
}

case $1 in
  start)
    dir=$2 server=$3 libraries=$4
    shift 4
    [ -f "$dir/holder.pid" ] && sh "$0" stop "$dir"
    rm -rf "$dir"
    mkdir -p "$dir/home/VessaStartup" "$dir/home/VessaModules" "$dir/home/VessaApps" "$dir/home/SQLiteDBs" "$dir/root"
    ln -s "$libraries" "$dir/home/VessaLibraries"
    for file in "$@"; do
      case $file in
        */VessaModules/*.so) ln -s "$file" "$dir/home/VessaModules/" ;;
        *.so) ln -s "$file" "$dir/home/VessaApps/" ;;
        *) cp "$file" "$dir/home/VessaStartup/" ;;
      esac
    done
    setsid sh "$0" hold "$dir" "$server" "$libraries" </dev/null >"$dir/holder.log" 2>&1 &
    echo $! >"$dir/holder.pid"
    tries=0
    until [ -f "$dir/stack.env" ] || [ -f "$dir/stack.failed" ] || [ $tries -ge 600 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    [ -f "$dir/stack.env" ] || {
      echo "web_stack: the stack did not start"
      cat "$dir/holder.log" "$dir/server.out" "$dir/server.err" 2>/dev/null
      exit 1
    }
    . "$dir/stack.env"
    curl -s -o /dev/null "$WEB_URL/" || { echo "web_stack: nginx does not answer at $WEB_URL"; exit 1; }
    ;;
  hold)
    web_stack_hold "$2" "$3" "$4"
    ;;
  stop)
    dir=$2
    [ -f "$dir/server.pid" ] && kill "$(cat "$dir/server.pid")" 2>/dev/null
    if [ -f "$dir/holder.pid" ]; then
      holder=$(cat "$dir/holder.pid")
      tries=0
      while kill -0 "$holder" 2>/dev/null && [ $tries -lt 300 ]; do
        sleep 0.1
        tries=$((tries + 1))
      done
      kill -KILL "$holder" 2>/dev/null
      rm -f "$dir/holder.pid"
    fi
    ;;
  *)
    echo "usage: web_stack.sh start DIR SERVER LIBRARIES [MODULE.so|SCRIPT.vessa...] | stop DIR" >&2
    exit 2
    ;;
esac
