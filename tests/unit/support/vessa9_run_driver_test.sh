#!/bin/sh
# The in-process driver beside the compiled program: a run prints on each
# stream what the program prints, and a source the driver cannot read fails
# as a missing file does, a folder among them.
# Usage: vessa9_run_driver_test.sh VESSA9_RUN VESSA9C RUNTIME_LIBRARY_DIR HOME
run=$1
vessa9c=$2
libdir=$3
home=$4
. "$(dirname "$0")/../../support/script_test.sh"

# same SOURCE OUTPUT: the JIT run prints OUTPUT and nothing on standard
# error, and the compiled program prints the same on each stream.
same() {
  VESSA9_HOME=$home "$run" "$1" >jit.out 2>jit.err
  [ $? = 0 ] && [ "$(cat jit.out)" = "$2" ] && [ ! -s jit.err ] ||
    fault "$1 through the JIT printed: $(cat jit.out jit.err)"
  if "$vessa9c" -app -obj -n -o prog "$1" >build 2>&1 &&
    cc -o prog prog.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" >link 2>&1; then
    VESSA9_HOME=$home ./prog >prog.out 2>prog.err
    cmp -s jit.out prog.out && cmp -s jit.err prog.err || fault "$1 as a program printed: $(cat prog.out prog.err)"
  else
    fault "$1: building the program failed: $(cat build link)"
  fi
}

# A warning is the compiler's to report (with --notices), not the program's;
# so is the trace of an include.
printf "define f(n) => {\n  match(#n) => { }\n  stdoutnl('f')\n}\nf(1)\n" >warning.vessa
same warning.vessa f
printf "stdoutnl('included')\n" >lib.inc
printf "sys_library('lib.inc')\nstdoutnl('main')\n" >include.vessa
same include.vessa "included
main"

mkdir folder
for source in folder nosuch.vessa; do
  VESSA9_HOME=$home "$run" "$source" >out 2>err
  status=$?
  [ $status = 64 ] && [ "$(cat err)" = "vessa9_run: cannot read $source" ] && [ ! -s out ] ||
    fault "$source: status $status: $(cat out err)"
done

exit $failed
