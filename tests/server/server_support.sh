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
