#!/bin/sh
# Many failing data-source calls, each with a message and an argument, from
# many call sites of their own: a call site's first calls go through the
# cache's fill path while the native thread runs the request and the script
# thread goes on elsewhere, so the fill path must leave the parked call's
# arguments alone. Every failure reaches its handler with the module's code
# and message; the program runs a few times, since the handing back races.
# Usage: vcapids_failing_calls_test.sh DRIVER MODULE
driver=$1
module=$2
. "$(dirname "$0")/../../../support/script_test.sh"

sites=100
calls=8
{
  echo "vcapi_loadmodule('$module')"
  echo "local(d = dsinfo, n = 0, wrong = 0)"
  echo "#d->action = vcapi_datasourceDelete"
  i=0
  while [ $i -lt $sites ]; do
    echo "loop($calls) => { protect => { handle => { error_code == -42 && error_msg == 'cannot delete' ? #n += 1 | #wrong += 1 }; capitest_ds(#d, 'delete ' + loop_count) } }"
    i=$((i + 1))
  done
  echo "stdoutnl('failed ' + #n + ' wrong ' + #wrong)"
} >main.vessa

for run in 1 2; do
  timeout 120 "$driver" main.vessa >out 2>err </dev/null
  status=$?
  cat err >>out
  expect "run $run" 0 <<OUT
failed $((sites * calls)) wrong 0
OUT
done
exit $failed
