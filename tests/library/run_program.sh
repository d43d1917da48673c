#!/bin/sh
# Runs a compiled test program against a home and compares its standard
# output with the expected file and its exit status with 0.
# Usage: run_program.sh PROGRAM EXPECTED.out HOME
program=$1
expected=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
VESSA9_HOME=$3 "$program" >"$work/out" 2>"$work/err" </dev/null
status=$?
failed=0
cmp -s "$expected" "$work/out" || { echo "--- standard output differs"; diff -u "$expected" "$work/out"; failed=1; }
[ "$status" = 0 ] || { echo "--- exit status $status"; cat "$work/err"; failed=1; }
exit $failed
