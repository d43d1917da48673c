#!/bin/sh
# Provisor's entry built without its application folder, so that no file
# table is stored: the program prints the databases path and ends with
# status 255 (exit -1), nothing installed and no socket made.
# Usage: program_table_test.sh VESSA9C RUNTIME_LIBRARY_DIR BUILD_HOME ENTRY
vessa9c=$1
libdir=$2
build_home=$3
entry=$4
. "$(dirname "$0")/../support/script_test.sh"
"$vessa9c" -app -entry "$entry" -obj -n -o prog </dev/null >listing 2>&1 || fault "building: $(cat listing)"
cc -o prog prog.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" || fault "linking the program failed"
mkdir home
VESSA9_MASTER_HOME=$build_home VESSA9_HOME=$work/home timeout 20 ./prog >out 2>&1
status=$?
[ "$status" = 255 ] || fault "the program ended with $status: $(cat out)"
[ "$(cat out)" = "$work/home/SQLiteDBs/" ] || fault "the program printed: $(cat out)"
[ -e home/vessa9.pv.fastcgi.sock ] && fault "a socket was made"
exit $failed
