#!/bin/sh
# Runs one JDBC data-source case, CASE.vessa after prelude.vessa, through
# the JIT driver on two script workers in a fresh temporary folder
# (JDBC_TEST_DIR) holding the loader's configuration database
# (JDBC_CONFIG) with two H2 sources, h2a and h2b, on database files of
# that folder, and, given the state folder
# of tests/support/mariadb_fixture.sh, two MariaDB sources, mdba and mdbb,
# on its test database over the loopback port; compares standard output with
# CASE.out and requires an empty standard error (no JNI complaint) but for
# the VM's header lines of described exceptions, whose traces the cases
# catch in Java to look at.
# Usage: run_jdbc_case.sh DRIVER CASE.vessa [MARIADB_STATE]
driver=$1
case=$2
mariadb_env=${3:+$3/env}
base=${case%.vessa}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$mariadb_env" <<'PY' || exit 1
import sqlite3, sys
work, mariadb_env = sys.argv[1], sys.argv[2]
db = sqlite3.connect(work + "/config.db")
db.execute("CREATE TABLE jdbc_sources(name, driver, url, user, password)")
for name in ("h2a", "h2b"):
    db.execute("INSERT INTO jdbc_sources VALUES(?, 'org.h2.Driver', ?, 'sa', '')",
               (name, "jdbc:h2:" + work + "/" + name))
if mariadb_env:
    m = dict(line.strip().split("=", 1) for line in open(mariadb_env) if "=" in line)
    url = "jdbc:mariadb://%s:%s/%s" % (m["MARIADB_HOST"], m["MARIADB_PORT"], m["MARIADB_DATABASE"])
    for name in ("mdba", "mdbb"):
        db.execute("INSERT INTO jdbc_sources VALUES(?, 'org.mariadb.jdbc.Driver', ?, ?, ?)",
                   (name, url, m["MARIADB_USER"], m["MARIADB_PASSWORD"]))
db.commit()
PY
cat "$(dirname "$0")/prelude.vessa" "$case" >"$work/main.vessa"
JDBC_TEST_DIR=$work JDBC_CONFIG=$work/config.db VESSA9_THREAD_WORKERS_COUNT=2 timeout 120 "$driver" "$work/main.vessa" >"$work/out" 2>"$work/err" \
  </dev/null
status=$?
failed=0
if ! cmp -s "$base.out" "$work/out"; then
  echo "--- standard output differs from $base.out"
  diff -u "$base.out" "$work/out"
  failed=1
fi
sed -i '/^Exception in thread "[^"]*" $/d' "$work/err"
if [ -s "$work/err" ] || [ "$status" != 0 ]; then
  echo "--- exit status $status, standard error:"
  cat "$work/err"
  failed=1
fi
exit $failed
