#!/bin/sh
# Runs one MySQL data-source case against the fixture's server: the shared
# prelude and CASE.vessa through the JIT driver, whose output must equal
# CASE.out.
# Usage: run_case.sh DRIVER MODULE STATE CASE
driver=$1
module=$2
state=$3
case=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/script_test.sh"
[ -f "$state/env" ] || {
  echo "no MariaDB server: $state/env is missing" >&2
  exit 1
}
set -a
. "$state/env"
set +a
export MYSQLDS_MODULE="$module"
cat "$here/prelude.vessa" "$here/$case.vessa" >main.vessa
timeout 120 "$driver" main.vessa >out 2>&1 </dev/null
status=$?
expect "$case" 0 <"$here/$case.out"
exit $failed
