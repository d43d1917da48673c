#!/bin/sh
# One throw-away MariaDB server for a test run, started and stopped by CTest
# fixture tests (or by hand):
#   mariadb_fixture.sh start STATE   makes a data folder in a new temporary
#       folder T, starts mariadbd on 127.0.0.1 at a free port in 20000-29999
#       with its socket, pid file and error log in T, waits until it answers,
#       and creates the test database and user through the socket; then
#       writes STATE/env, shell assignments of MARIADB_HOST, MARIADB_PORT,
#       MARIADB_SOCKET, MARIADB_USER, MARIADB_PASSWORD, MARIADB_DATABASE and
#       MARIADB_DIR (T).
#   mariadb_fixture.sh stop STATE    kills the server by the PID in T/pid,
#       waits until it is gone and removes T.
# Commits are not flushed to disk one by one: the data is thrown away.
# As root the server runs as nobody, and T belongs to nobody. A watcher stops
# the server when the process that started the fixture (CTest) is gone, so
# an interrupted run leaves no server behind.
set -u
here=$(dirname "$0")
. "$here/nginx_fixture.sh"

die() {
  echo "mariadb_fixture: $*" >&2
  [ -n "${T:-}" ] && [ -f "$T/err" ] && tail -20 "$T/err" >&2
  exit 1
}

# A port nothing listens on, in 20000-29999.
free_port() {
  while :; do
    p=$(nginx_fixture_free_port)
    [ "$p" -ge 20000 ] && [ "$p" -le 29999 ] && break
  done
  echo "$p"
}

stop_server() {
  [ -f "$1/pid" ] || return 0
  pid=$(cat "$1/pid")
  kill "$pid" 2>/dev/null
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  rm -f "$1/pid"
}

start() {
  state=$1
  mkdir -p "$state"
  [ -f "$state/env" ] && stop "$state"
  T=$(mktemp -d /tmp/vessa-mariadb.XXXXXX) || die "no temporary folder"
  chmod 755 "$T"
  user_opt=
  if [ "$(id -u)" = 0 ]; then
    chown nobody "$T"
    user_opt=--user=nobody
  fi
  mariadb-install-db --no-defaults --datadir="$T/data" --auth-root-authentication-method=normal \
    $user_opt --skip-test-db >"$T/install.log" 2>&1 || {
    cat "$T/install.log" >&2
    die "mariadb-install-db failed"
  }
  for try in 1 2 3 4 5; do
    P=$(free_port)
    rm -f "$T/err"
    mariadbd --no-defaults --datadir="$T/data" --socket="$T/sock" --port="$P" --bind-address=127.0.0.1 \
      --pid-file="$T/pid" --log-error="$T/err" $user_opt --skip-log-bin --innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=2 \
      </dev/null >/dev/null 2>&1 &
    server=$!
    for i in $(seq 1 300); do
      if mariadb-admin --no-defaults --socket="$T/sock" --user=root ping >/dev/null 2>&1; then
        break 2
      fi
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    grep -q "Address already in use\|Can't start server" "$T/err" 2>/dev/null || die "mariadbd did not start"
  done
  mariadb-admin --no-defaults --socket="$T/sock" --user=root ping >/dev/null 2>&1 || die "mariadbd did not start"
  # The pid file is written just before the server answers.
  for i in $(seq 1 50); do
    [ -s "$T/pid" ] && break
    sleep 0.1
  done
  mariadb --no-defaults --socket="$T/sock" --user=root <<'SQL' || die "could not create the test user"
CREATE DATABASE vessatest CHARACTER SET utf8mb4;
CREATE USER 'vessa'@'%' IDENTIFIED BY 'vessa-test-pw';
CREATE USER 'vessa'@'localhost' IDENTIFIED BY 'vessa-test-pw';
GRANT ALL PRIVILEGES ON *.* TO 'vessa'@'%';
GRANT ALL PRIVILEGES ON *.* TO 'vessa'@'localhost';
SQL
  cat >"$state/env" <<ENV
MARIADB_HOST=127.0.0.1
MARIADB_PORT=$P
MARIADB_SOCKET=$T/sock
MARIADB_USER=vessa
MARIADB_PASSWORD=vessa-test-pw
MARIADB_DATABASE=vessatest
MARIADB_DIR=$T
ENV
  watched=$PPID
  (
    while kill -0 "$watched" 2>/dev/null && [ -f "$T/pid" ]; do
      sleep 1
    done
    stop_server "$T"
    rm -rf "$T"
  ) </dev/null >/dev/null 2>&1 &
}

stop() {
  [ -f "$1/env" ] || return 0
  dir=$(sed -n 's/^MARIADB_DIR=//p' "$1/env")
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    stop_server "$dir"
    rm -rf "$dir"
  fi
  rm -f "$1/env"
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  *)
    echo "usage: $0 start|stop STATE" >&2
    exit 2
    ;;
esac
