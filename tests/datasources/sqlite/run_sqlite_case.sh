#!/bin/sh
# Runs one SQLite data-source case, CASE.vessa after prelude.vessa, through
# the JIT driver with a fresh temporary folder for its database files
# (SQLITE_TEST_DIR) and the module (SQLITE_MODULE), and the NAME=value lines
# of CASE.env exported when there is one, and compares standard output with
# CASE.out.
# Usage: run_sqlite_case.sh DRIVER MODULE CASE.vessa
driver=$1
module=$2
case=$3
base=${case%.vessa}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/db"
if [ -f "$base.env" ]; then
  while IFS= read -r line; do
    [ -n "$line" ] && eval "export $line"
  done <"$base.env"
fi
cat "$(dirname "$0")/prelude.vessa" "$case" >"$work/main.vessa"
SQLITE_TEST_DIR=$work/db SQLITE_MODULE=$module timeout 120 "$driver" "$work/main.vessa" >"$work/out" 2>"$work/err" </dev/null
status=$?
failed=0
if ! cmp -s "$base.out" "$work/out"; then
  echo "--- standard output differs from $base.out"
  diff -u "$base.out" "$work/out"
  failed=1
fi
if [ "$status" != 0 ]; then
  echo "--- exit status $status"
  cat "$work/err"
  failed=1
fi
exit $failed
