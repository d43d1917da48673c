#!/bin/sh
# Compile-time includes, through the in-process driver and in programs built
# by the compiler driver: where the file is looked for, what runs and when,
# the first-line and character-set rules, and what a failing include does to
# each.
# Usage: include_test.sh VESSA9_RUN VESSA9C RUNTIME_LIBRARY_DIR HOME
run=$1
vessa9c=$2
libdir=$3
home=$4
. "$(dirname "$0")/../../support/script_test.sh"

# both SOURCE EXPECTED: the JIT run prints EXPECTED; the compiler driver
# prints its "Sys Library" lines and the compiled program the rest.
both() {
  out=$(VESSA9_HOME=$home "$run" "$1" 2>&1)
  [ "$out" = "$2" ] || fault "$1 through the JIT printed: $out"
  if "$vessa9c" -app -obj -n -o prog "$1" >build 2>&1 &&
    cc -o prog prog.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" >link 2>&1; then
    [ "$(cat build)" = "$(echo "$2" | grep '^Sys Library: ')" ] || fault "$1: the compiler driver printed: $(cat build)"
    out=$(VESSA9_HOME=$home ./prog 2>&1)
    [ "$out" = "$(echo "$2" | grep -v '^Sys Library: ')" ] || fault "$1 as a program printed: $out"
  else
    fault "$1: building the program failed: $(cat build link)"
  fi
}

mkdir sub
printf "stdoutnl('in lib')\ndefine lib_twice(n) => #n * 2\n" >lib.inc
printf "stdoutnl('in sub')\n" >sub/lib.inc
# A relative path is taken from the working directory, not the including file's folder.
printf "stdoutnl('before')\nsys_library('lib.inc')\nstdoutnl(lib_twice(4))\nsys_library('lib.inc')\nstdoutnl('after')\n" >sub/main.vessa
both sub/main.vessa "Sys Library: lib.inc
Sys Library: lib.inc
before
in lib
8
in lib
after"

# In a method and as the last statement; an interpreter line alone includes
# nothing; an empty file includes an empty body.
printf '#!/usr/bin/env vessa9c\n' >only_interpreter.inc
: >empty.inc
printf "define m() => {\n  stdoutnl('m')\n  sys_library('$work/lib.inc')\n}\nm()\nsys_library('only_interpreter.inc')\nsys_library('empty.inc')\nsys_library('lib.inc')\n" >method.vessa
both method.vessa "Sys Library: $work/lib.inc
Sys Library: only_interpreter.inc
Sys Library: empty.inc
Sys Library: lib.inc
m
in lib
in lib"

# A byte-order mark and an interpreter line are dropped; Latin-1 reaches the
# parser as UTF-8.
printf "\357\273\277stdoutnl('marked')\n" >bom.inc
printf "#!/bin/x\nstdoutnl('caf\351 cr\350me br\373l\351e, d\351j\340 \340 la fen\352tre du march\351')\n" >latin1.inc
printf "sys_library('bom.inc')\nsys_library('latin1.inc')\n" >text.vessa
both text.vessa "Sys Library: bom.inc
Sys Library: latin1.inc
marked
café crème brûlée, déjà à la fenêtre du marché"

# Failures: the compiler driver prints the message, ends with status 255 and
# writes nothing; the in-process driver reports an error notice at the call.
printf "stdoutnl(1)\n\nstdoutnl(1))\n" >bad.inc
printf "stdoutnl(1)\nsys_library('nosuch.inc')\n" >missing.vessa
printf "sys_library('bad.inc')\n" >syntax.vessa
printf "sys_library(1)\n" >form.vessa
for case in "missing|sys_library: Unable to read $work/nosuch.inc|2:1" \
  "syntax|Parser error. $work/bad.inc: .*, line: 3, col: 12, (vessa9_emitter_include.cpp [0-9]*)|1:1"; do
  name=${case%%|*}
  rest=${case#*|}
  message=${rest%|*}
  at=${rest##*|}
  rm -f out.bc
  "$vessa9c" -o out "$name.vessa" >out 2>&1
  status=$?
  [ $status = 255 ] && [ "$(sed -n 2p out | grep -c "^$message\$")" = 1 ] && [ ! -e out.bc ] ||
    fault "$name through vessa9c: status $status: $(cat out)"
  VESSA9_HOME=$home "$run" --notices notices "$name.vessa" >out 2>&1
  status=$?
  [ $status = 2 ] && grep -q "^error -1 @$at+[0-9]* $message\$" notices || fault "$name through the JIT: status $status: $(cat out notices)"
done
"$vessa9c" -o out form.vessa >out 2>&1
[ $? = 255 ] && grep -q "sys_library requires one literal string parameter" out || fault "sys_library(1): $(cat out)"

exit $failed
