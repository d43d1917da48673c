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

# both SOURCE BUILD OUTPUT: the compiler driver prints BUILD (its "Sys
# Library" lines), and the JIT run and the compiled program alike print
# OUTPUT. The reporting code's line in include failures reads as N.
both() {
  out=$(VESSA9_HOME=$home "$run" "$1" 2>&1 | sed 's/(vessa9_emitter_include.cpp [0-9]*)/(vessa9_emitter_include.cpp N)/g')
  [ "$out" = "$3" ] || fault "$1 through the JIT printed: $out"
  if "$vessa9c" -app -obj -n -o prog "$1" >build 2>&1 &&
    cc -o prog prog.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" >link 2>&1; then
    [ "$(cat build)" = "$2" ] || fault "$1: the compiler driver printed: $(cat build)"
    out=$(VESSA9_HOME=$home ./prog 2>&1 | sed 's/(vessa9_emitter_include.cpp [0-9]*)/(vessa9_emitter_include.cpp N)/g')
    [ "$out" = "$3" ] || fault "$1 as a program printed: $out"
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
Sys Library: lib.inc" "before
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
Sys Library: lib.inc" "m
in lib
in lib"

# A byte-order mark and an interpreter line are dropped; Latin-1 reaches the
# parser as UTF-8.
printf "\357\273\277stdoutnl('marked')\n" >bom.inc
printf "#!/bin/x\nstdoutnl('caf\351 cr\350me br\373l\351e, d\351j\340 \340 la fen\352tre du march\351')\n" >latin1.inc
printf "sys_library('bom.inc')\nsys_library('latin1.inc')\n" >text.vessa
both text.vessa "Sys Library: bom.inc
Sys Library: latin1.inc" "marked
café crème brûlée, déjà à la fenêtre du marché"

# Failures: the compiler driver prints the message after its trace lines,
# ends with status 255 and writes nothing; the in-process driver reports one
# error notice at the call, which tells a failure from deeper in a chain once,
# with the include it came from. A folder is unreadable like a missing file;
# an include cycle, of a file with itself or of two files, is one error.
printf "stdoutnl(1)\n\nstdoutnl(1))\n" >bad.inc
printf "stdoutnl('self')\nsys_library('self.inc')\n" >self.inc
printf "sys_library('b.inc')\n" >a.inc
printf "stdoutnl('b')\nsys_library('a.inc')\n" >b.inc
printf "stdoutnl(1)\nsys_library('nosuch.inc')\n" >missing.vessa
printf "sys_library('sub')\n" >folder.vessa
printf "sys_library('bad.inc')\n" >syntax.vessa
printf "sys_library('self.inc')\n" >self.vessa
printf "sys_library('a.inc')\n" >mutual.vessa
printf "sys_library(1)\n" >form.vessa
cycle="sys_library: Include cycle: $work/%s.inc is already being included"
at="(vessa9_emitter_include.cpp [0-9]*)"
for case in "missing|sys_library: Unable to read $work/nosuch.inc|@2:1+[0-9]* " \
  "folder|sys_library: Unable to read $work/sub|@1:1+[0-9]* " \
  "syntax|Parser error. $work/bad.inc: .*, line: 3, col: 12, $at|@1:1+[0-9]* " \
  "self|$(printf "$cycle" self)|@1:1+[0-9]* Compiler error. $work/self.inc: " \
  "mutual|$(printf "$cycle" a)|@1:1+[0-9]* Compiler error. $work/b.inc: "; do
  name=${case%%|*}
  rest=${case#*|}
  message=${rest%%|*}
  notice=${rest##*|}
  rm -f out.bc
  "$vessa9c" -o out "$name.vessa" >out 2>&1
  status=$?
  grep -v '^Sys Library: ' out >message
  [ $status = 255 ] && [ "$(wc -l <message)" = 1 ] && grep -q "^$message\$" message && [ ! -e out.bc ] ||
    fault "$name through vessa9c: status $status: $(cat out)"
  VESSA9_HOME=$home "$run" --notices notices "$name.vessa" >out 2>&1
  status=$?
  [ $status = 2 ] && [ "$(wc -l <notices)" = 1 ] && grep -q "^error -1 $notice$message" notices ||
    fault "$name through the JIT: status $status: $(cat out notices)"
done

# A chain of includes compiles while the compiling thread's stack bears it
# (150 levels, in the sanitizer tree's larger frames too); past that the
# include it cannot take fails, naming its depth, through vessa9c and the
# JIT alike, on a stack of 8 MiB.
i=1
while [ $i -le 3000 ]; do
  printf "sys_library('deep%d.inc')\n" $((i + 1)) >deep$i.inc
  [ $i -le 150 ] && printf "sys_library('short%d.inc')\n" $((i + 1)) >short$i.inc
  i=$((i + 1))
done
printf "stdoutnl('end of the chain')\n" | tee deep3001.inc >short151.inc
printf "sys_library('short1.inc')\n" >short.vessa
printf "sys_library('deep1.inc')\n" >deep.vessa
out=$(VESSA9_HOME=$home "$run" short.vessa 2>&1 | grep -v '^Sys Library: ')
[ "$out" = "end of the chain" ] || fault "a chain of 150 includes through the JIT printed: $out"
"$vessa9c" -o out short.vessa >out 2>&1 || fault "a chain of 150 includes through vessa9c: $(grep -v '^Sys Library: ' out)"
deep="sys_library: Includes nested too deeply: $work/deep[0-9]*.inc would be included [0-9]* levels deep"
(ulimit -s 8192 && exec "$vessa9c" -o out deep.vessa) >out 2>err
status=$?
grep -v '^Sys Library: ' out >message
[ $status = 255 ] && [ "$(wc -l <message)" = 1 ] && grep -q "^$deep\$" message ||
  fault "a chain of 3000 includes through vessa9c: status $status: $(head -c 300 message) $(head -c 300 err)"
(ulimit -s 8192 && VESSA9_HOME=$home exec "$run" --notices notices deep.vessa) >out 2>&1
status=$?
[ $status = 2 ] && [ "$(wc -l <notices)" = 1 ] &&
  grep -q "^error -1 @1:1+[0-9]* Compiler error. $work/deep[0-9]*.inc: $deep, line: 1, col: 1, $at\$" notices ||
  fault "a chain of 3000 includes through the JIT: status $status: $(head -c 300 out)"

# Compiled while the program runs, each failure is one that protect catches,
# through the JIT and in the compiled program alike.
printf "define show(text) => {\n  protect => {\n    handle => { stdoutnl(error_code->asString + ': ' + error_msg) }\n    sourcefile(#text, '/r', false, false)\n  }\n}\nshow(\"sys_library('sub')\")\nshow(\"sys_library('self.inc')\")\nshow(\"sys_library('a.inc')\")\nstdoutnl('after')\n" >runtime.vessa
both runtime.vessa "" "Sys Library: sub
-1: Compiler error. /r: sys_library: Unable to read $work/sub line: 1, col: 1
Sys Library: self.inc
Sys Library: self.inc
-1: Compiler error. /r: Compiler error. $work/self.inc: $(printf "$cycle" self), line: 2, col: 1, (vessa9_emitter_include.cpp N) line: 1, col: 1
Sys Library: a.inc
Sys Library: b.inc
Sys Library: a.inc
-1: Compiler error. /r: Compiler error. $work/b.inc: $(printf "$cycle" a), line: 2, col: 1, (vessa9_emitter_include.cpp N) line: 1, col: 1
after"
"$vessa9c" -o out form.vessa >out 2>&1
[ $? = 255 ] && grep -q "sys_library requires one literal string parameter" out || fault "sys_library(1): $(cat out)"

exit $failed
