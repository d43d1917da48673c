#!/bin/sh
# Rewrites every CASE.dump from the current parser; read `git diff` before
# committing the result.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dump_tool=${1:-$here/../../../build/bin/vessa9_dump}
for case_file in "$here"/*.vessa; do
  base=${case_file%.vessa}
  flags=""
  [ -f "$base.flags" ] && flags=$(cat "$base.flags")
  # shellcheck disable=SC2086
  "$dump_tool" $flags "$case_file" > "$base.dump"
done
