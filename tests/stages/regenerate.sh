#!/bin/sh
# Rewrites every CASE.dump of one stage folder from the current parser and
# transformer; read `git diff` before committing the result.
# Usage: regenerate.sh STAGE_FOLDER [DUMP_TOOL]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
dump_tool=${2:-$here/../../build/bin/vessa9_dump}
stage_flags=""
[ -f "$stage/stage.flags" ] && stage_flags=$(cat "$stage/stage.flags")
for case_file in "$stage"/*.vessa; do
  base=${case_file%.vessa}
  flags=$stage_flags
  [ -f "$base.flags" ] && flags="$flags $(cat "$base.flags")"
  # shellcheck disable=SC2086
  "$dump_tool" $flags "$case_file" > "$base.dump"
done
