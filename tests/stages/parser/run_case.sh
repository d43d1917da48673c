#!/bin/sh
# Runs one golden parser case: the dump of CASE.vessa (options from CASE.flags
# when present) must equal CASE.dump.
set -u
dump_tool=$1
case_file=$2
base=${case_file%.vessa}
flags=""
[ -f "$base.flags" ] && flags=$(cat "$base.flags")
# shellcheck disable=SC2086
actual=$("$dump_tool" $flags "$case_file") || { echo "vessa9_dump failed on $case_file"; exit 1; }
if ! printf '%s\n' "$actual" | diff -u "$base.dump" -; then
  echo "dump of $case_file differs from $base.dump"
  exit 1
fi
