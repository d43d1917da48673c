# Sourced by the server program's shell tests after support/script_test.sh,
# with SERVER (the program) and LIBRARIES (the build home's VessaLibraries)
# set: homes of their own and runs that are stopped once they have printed.

# server_home DIR: a home whose libraries are the build's, with an empty
# start-up folder, readable by every user.
server_home() {
  mkdir -p "$1/VessaStartup" "$1/VessaModules" "$1/VessaApps" "$1/SQLiteDBs"
  ln -sfn "$LIBRARIES" "$1/VessaLibraries"
  chmod 755 "$1"
}

# server_serving_home: for a case that serves pages, an environment without
# the server's settings, the home $home ($work/home) as VESSA9_HOME and an
# empty page root $work/root.
server_serving_home() {
  unset VESSA9_PRINT_FAILURES VESSASERVER_USER VESSASERVER_GROUP VESSASERVER_FASTCGIPORT
  home=$work/home
  server_home "$home"
  export VESSA9_HOME="$home"
  mkdir -p "$work/root"
}

# server_until TEXT OUT COMMAND...: runs COMMAND in the background with its
# standard output and error in OUT and OUT.err, waits (at most 60 s) until
# OUT holds a line TEXT or the command has ended, then kills it (SIGKILL:
# OUT holds only what it printed before, no closing text of a graceful
# stop); status is the command's exit status when it ended by itself, else
# "running".
server_until() {
  server_text=$1 server_out=$2
  shift 2
  # Emptied here, not only by the command's redirection, which the
  # background process makes in its own time: the first look must not find
  # the line an earlier run left.
  : >"$server_out"
  "$@" >"$server_out" 2>"$server_out.err" </dev/null &
  server_pid=$!
  server_tries=0
  status=running
  while [ $server_tries -lt 600 ]; do
    grep -qxF -- "$server_text" "$server_out" 2>/dev/null && break
    kill -0 $server_pid 2>/dev/null || break
    sleep 0.1
    server_tries=$((server_tries + 1))
  done
  if kill -0 $server_pid 2>/dev/null; then
    kill -KILL $server_pid
    wait $server_pid
  else
    wait $server_pid
    status=$?
  fi
}

# server_descriptors PID HELD: the number of descriptors process PID holds,
# once it is HELD or fewer, or after 5 s. A connection the server ends is
# closed in its own time after the answer, so a count taken at once may
# still hold it; a descriptor it leaks stays.
server_descriptors() {
  server_tries=0
  server_count=$(ls /proc/"$1"/fd | wc -l)
  while [ "$server_count" -gt "$2" ] && [ $server_tries -lt 50 ]; do
    sleep 0.1
    server_tries=$((server_tries + 1))
    server_count=$(ls /proc/"$1"/fd | wc -l)
  done
  echo "$server_count"
}

# server_wait_listening PORT: waits (at most 30 s) until something listens
# on the loopback TCP port.
server_wait_listening() {
  server_hex=$(printf '%04X' "$1")
  server_tries=0
  while [ $server_tries -lt 300 ]; do
    awk -v p=":$server_hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
      /proc/net/tcp && return 0
    sleep 0.1
    server_tries=$((server_tries + 1))
  done
  return 1
}

# server_listening NAME: the server program on a free loopback port (port,
# pid), its output in NAME.out and NAME.err, once it listens. The caller's
# environment is the server's.
server_listening() {
  port=$(nginx_fixture_free_port)
  "$SERVER" -p "$port" -addr 127.0.0.1 >"$1.out" 2>"$1.err" </dev/null &
  pid=$!
  server_wait_listening "$port" || fault "$1: nothing listens on $port: $(cat "$1.out" "$1.err")"
}

# server_behind_nginx NAME: server_listening NAME with nginx in front of it
# (its files in $work/NAME) serving $work/root.
server_behind_nginx() {
  server_listening "$1"
  nginx_fixture_start "$work/$1" "127.0.0.1:$port" "$work/root" || fault "$1: nginx did not start"
}

# server_line_behind_nginx NAME UPSTREAM LINE COMMAND...: starts COMMAND in
# the background (pid), its output in NAME.out and NAME.err, waits (at most
# 60 s) until it prints LINE and puts nginx in front of it at UPSTREAM.
server_line_behind_nginx() {
  server_name=$1 server_upstream=$2 server_line=$3
  shift 3
  : >"$server_name.out"
  "$@" >"$server_name.out" 2>"$server_name.err" </dev/null &
  pid=$!
  server_tries=0
  until grep -qxF -- "$server_line" "$server_name.out" || [ $server_tries -ge 600 ]; do
    sleep 0.1
    server_tries=$((server_tries + 1))
  done
  grep -qxF -- "$server_line" "$server_name.out" ||
    fault "$server_name: no line '$server_line': $(cat "$server_name.out" "$server_name.err")"
  nginx_fixture_start "$work/$server_name" "$server_upstream" "$work/root" || fault "$server_name: nginx did not start"
}

# server_stop: stops nginx and the server started by the functions above.
server_stop() {
  nginx_fixture_stop
  {
    kill $pid
    wait $pid
  } 2>/dev/null
}
