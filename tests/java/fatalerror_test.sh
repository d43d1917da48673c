#!/bin/sh
# fatalerror ends the process: the VM prints its message, with native frames
# that change from build to build, so the case is checked here rather than
# against golden files: standard output up to the call, the message, and a
# status that is not 0.
# Usage: fatalerror_test.sh DRIVER SCRIPT (VJAPI9_MODULE, VJAPI9_CLASSPATH set)
driver=$1
script=$2
. "$(dirname "$0")/../support/script_test.sh"

"$driver" "$script" >out 2>err </dev/null
status=$?
[ "$status" != 0 ] || fault "the process ended with status 0"
printf 'before\n' | cmp -s - out || {
  fault "standard output differs"
  cat out
}
grep -q 'FATAL ERROR in native method: ended by the script' err out || {
  fault "the VM's message is missing"
  cat err
}
ls core* hs_err* 2>/dev/null && fault "the VM left a dump behind"
exit $failed
