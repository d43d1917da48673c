#!/bin/sh
# Runs one golden case, CASE.vessa, through the in-process test driver and
# compares it with the files beside it: CASE.out (standard output), and when
# present CASE.err (standard error), CASE.status (exit status, else 0) and
# CASE.notices (compiler notices, else none are allowed).
# Usage: run_case.sh DRIVER CASE.vessa
driver=$1
case=$2
base=${case%.vessa}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

"$driver" --notices "$work/notices" "$case" >"$work/out" 2>"$work/err" </dev/null
status=$?

failed=0
differs() {
  echo "--- $3 differs from $1"
  diff -u "$1" "$2"
  failed=1
}
cmp -s "$base.out" "$work/out" || differs "$base.out" "$work/out" "standard output"
if [ -f "$base.err" ]; then
  cmp -s "$base.err" "$work/err" || differs "$base.err" "$work/err" "standard error"
fi
expected=0
[ -f "$base.status" ] && expected=$(tr -d ' \n' <"$base.status")
if [ "$status" != "$expected" ]; then
  echo "--- exit status $status, expected $expected"
  [ -f "$base.err" ] || cat "$work/err"
  failed=1
fi
if [ -f "$base.notices" ]; then
  cmp -s "$base.notices" "$work/notices" || differs "$base.notices" "$work/notices" "notices"
elif [ -s "$work/notices" ]; then
  echo "--- unexpected notices"
  cat "$work/notices"
  failed=1
fi
exit $failed
