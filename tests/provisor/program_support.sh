# Provisor's program in a scratch home behind a real nginx, for the shell
# tests and benchmarks; sourced after support/script_test.sh (or with
# $work set) and support/nginx_fixture.sh.
#   program_home BUILD_HOME SQL
# makes $work/prov, provisor's home, its databases folder 0700 and its
# registry's settings table holding the SQL's rows (run after the table is
# made), with "prov_server_program" set to the build's vessaserver; the
# core and the outside library come from BUILD_HOME (VESSA9_MASTER_HOME).
#   program_home_build BUILD_TREE
# links the build's libraries, modules and apps (the admin app among them)
# into the home, which a default instance copied from it runs on.
#   program_start PROVISOR [ARGS...]
# starts the program there, its output in $work/prov.out, and waits (at
# most 5 s) for its socket; sets PROGRAM_PID and PROGRAM_SOCK.
#   program_stop
# ends the program and the instance processes it started.
program_home() {
  chmod 711 "$work"
  PROGRAM_HOME=$work/prov
  PROGRAM_SOCK=$PROGRAM_HOME/vessa9.pv.fastcgi.sock
  PROGRAM_BUILD_HOME=$1
  mkdir -p "$PROGRAM_HOME/SQLiteDBs"
  chmod 700 "$PROGRAM_HOME/SQLiteDBs"
  sqlite3 "$PROGRAM_HOME/SQLiteDBs/vessa9_provisor" "CREATE TABLE prov_settings (name TEXT, value TEXT);
INSERT INTO prov_settings VALUES ('prov_server_program', '$(dirname "$PROGRAM_BUILD_HOME")/bin/vessaserver');
$2"
}

program_home_build() {
  for program_folder in VessaLibraries VessaModules VessaApps; do
    mkdir -p "$PROGRAM_HOME/$program_folder"
    ln -s "$1/home/$program_folder"/* "$PROGRAM_HOME/$program_folder/"
  done
  ln -s "$1/provisor/provisor.so" "$1/provisor/prov_home_creator.so" "$1/provisor/prov_manager.so" \
    "$PROGRAM_HOME/VessaLibraries/"
}

program_start() {
  program=$1
  shift
  VESSA9_MASTER_HOME=$PROGRAM_BUILD_HOME VESSA9_HOME=$PROGRAM_HOME "$program" "$@" >"$work/prov.out" 2>&1 &
  PROGRAM_PID=$!
  for program_try in $(seq 50); do
    [ -S "$PROGRAM_SOCK" ] && return 0
    kill -0 "$PROGRAM_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

program_stop() {
  [ -n "${PROGRAM_PID:-}" ] || return 0
  program_children=$(ps -o pid= --ppid "$PROGRAM_PID")
  kill "$PROGRAM_PID" $program_children 2>/dev/null
  wait "$PROGRAM_PID" 2>/dev/null
  PROGRAM_PID=
}
