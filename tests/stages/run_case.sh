#!/bin/sh
# Runs one golden stage case: the dump of CASE.vessa must equal CASE.dump.
# The dump tool gets the stage's options from stage.flags beside the case
# (--transform for the transformer's stage), then the case's own from
# CASE.flags.
# Usage: run_case.sh DUMP_TOOL CASE.vessa
set -u
dump_tool=$1
case_file=$2
base=${case_file%.vessa}
flags=""
[ -f "$(dirname "$case_file")/stage.flags" ] && flags=$(cat "$(dirname "$case_file")/stage.flags")
[ -f "$base.flags" ] && flags="$flags $(cat "$base.flags")"
# shellcheck disable=SC2086
actual=$("$dump_tool" $flags "$case_file") || { echo "vessa9_dump failed on $case_file"; exit 1; }
if ! printf '%s\n' "$actual" | diff -u "$base.dump" -; then
  echo "dump of $case_file differs from $base.dump"
  exit 1
fi
