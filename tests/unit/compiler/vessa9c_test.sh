#!/bin/sh
# The compiler driver from the command line: its messages and exit statuses,
# the files each output option writes, and the programs and shared modules
# built from what it writes.
# Usage: vessa9c_test.sh VESSA9C RUNTIME_LIBRARY_DIR HOME LLVM_AS
vessa9c=$1
libdir=$2
home=$3
llvm_as=$4
. "$(dirname "$0")/../../support/script_test.sh"

# expect_failure STATUS MESSAGE ARGS...: the message is the whole standard output.
expect_failure() {
  want_status=$1
  want=$2
  shift 2
  "$vessa9c" "$@" >out 2>err </dev/null
  status=$?
  [ "$status" = "$want_status" ] || fault "$*: status $status, expected $want_status"
  [ "$(cat out)" = "$want" ] || fault "$*: printed '$(cat out)', expected '$want'"
  [ -z "$(ls t)" ] || fault "$*: wrote $(ls t)"
}

# written ARGS...: runs the driver on a good source; answers the files made in t/.
written() {
  rm -rf t && mkdir t
  "$vessa9c" "$@" >out 2>err </dev/null || fault "$*: status $?: $(cat out err)"
  ls t | tr '\n' ' '
}

mkdir t
printf 'stdoutnl("hello")\nstdoutnl(1 + 2)\n' >a.vessa
expect_failure 255 "-entry option specified but -app was not" -entry a.vessa -o t/x a.vessa
expect_failure 255 "-entry option must be specified when building stand-alone VessaApp" -app -vessaapp -o t/x .
expect_failure 255 "Unsupported arch sparc" -arch sparc -o t/x a.vessa
expect_failure 255 "Unable to open: nosuch.vessa" -o t/x nosuch.vessa
expect_failure 255 "Unable to open: t" -o t/x t
expect_failure 255 "A source directory must be given when building a VessaApp: a.vessa" -vessaapp -o t/x a.vessa
# The path is looked at before its kind is: a missing bitcode file cannot be opened.
expect_failure 255 "Unable to open: none.bc" -o t/x a.vessa none.bc
printf 'not bitcode' >bad.bc
"$vessa9c" -o t/x bad.bc >out 2>&1
[ $? = 255 ] && grep -q "^Bitcode module was invalid: " out || fault "bad bitcode: $(cat out)"

# Target selection errors end with status 1, on standard error, before any output.
"$vessa9c" -mtriple nonsense-x-y -o t/x a.vessa >out 2>err
[ $? = 1 ] && grep -q "error auto-selecting target for module .*Please use the -arch option to explicitly pick a target.\$" err &&
  [ -z "$(ls t)" ] || fault "-mtriple nonsense: $(cat out err)"
# A bitcode file that cannot be made is an error, not a success.
"$vessa9c" -o t/none/x a.vessa >out 2>&1
[ $? = 255 ] && grep -q "^Error: t/none/x.bc: " out || fault "unwritable bitcode: $(cat out)"

# A folder in the bitcode file's place, empty or not, is kept and is an
# error, and the assembly or object file written before the bitcode goes
# with it: a failed run leaves no output. Rows: option, folder content.
for case in '-s|held' '-obj|held' '-obj|' '-V|'; do
  flag=${case%|*}
  rm -rf t && mkdir -p t/x.bc
  [ -n "${case#*|}" ] && mkdir "t/x.bc/${case#*|}"
  "$vessa9c" $flag -o t/x a.vessa >out 2>&1
  [ $? = 255 ] && grep -q "^Error: t/x.bc: " out && [ "$(ls t)" = "x.bc" ] && [ -d t/x.bc ] ||
    fault "$case, a folder in the bitcode file's place: $(cat out), wrote $(ls t)"
done
rm -rf t && mkdir t

# An output path that names a folder, not a file, is refused: it would make
# hidden files named by their extension alone.
for path in t/ t/. t/..; do
  expect_failure 255 "Error: $path: the output path names no file" -obj -o $path a.vessa
done
expect_failure 255 "Error: : the output path names no file" -obj -o '' a.vessa
[ ! -e .o ] && [ ! -e .bc ] || fault "-o '' wrote $(ls -a)"

# An output in an input's place is refused before anything is compiled,
# and every input stays as it was. Rows: options with the inputs, the
# output, the input it would replace.
for case in '-s -n t/in.s|t/in.s' '-obj t/in.o|t/in.o' 't/in.bc|t/in.bc' '-app -obj -n -entry t/in.o a.vessa|t/in.o'; do
  rm -rf t && mkdir t && cp a.vessa t/in.s && cp a.vessa t/in.o && cp a.vessa t/in.bc
  "$vessa9c" ${case%|*} -o t/in >out 2>&1
  [ $? = 255 ] && [ "$(cat out)" = "Error: ${case#*|}: the output would replace the input ${case#*|}" ] ||
    fault "$case: $(cat out)"
  for kept in t/in.s t/in.o t/in.bc; do cmp -s a.vessa $kept || fault "$case: $kept changed"; done
  [ "$(ls t | tr '\n' ' ')" = "in.bc in.o in.s " ] || fault "$case: wrote $(ls t)"
done
# A link to an input in the output's place is replaced itself.
rm -rf t && mkdir t && cp a.vessa t/a.vessa && ln -s a.vessa t/in.s
"$vessa9c" -s -n -o t/in t/a.vessa >out 2>&1
[ $? = 0 ] && [ ! -L t/in.s ] && cmp -s a.vessa t/a.vessa || fault "a link to the input: $(cat out) $(ls -l t)"
rm -rf t && mkdir t

# A missing -o is the command-line parser's own error, on standard error.
"$vessa9c" a.vessa >out 2>err
[ $? != 0 ] && grep -q -- "-o" err && [ ! -s out ] || fault "no -o: $(cat out err)"

# Help lists the driver's own options, none of those libLLVM registers.
for flag in -help --help; do
  "$vessa9c" $flag >out 2>err
  [ $? = 0 ] && grep -q -- "-o " out && grep -q -- "-dll " out && ! grep -qi "amdgpu" out ||
    fault "$flag: $(head -c 2000 out) $(cat err)"
done

[ "$(written -o t/Out.BC a.vessa)" = "Out.BC " ] || fault "-o t/Out.BC wrote: $(ls t)"
[ "$(written -o t/out a.vessa)" = "out.bc " ] || fault "-o t/out wrote: $(ls t)"
[ "$(written -s -n -o t/out a.vessa)" = "out.s " ] || fault "-s -n wrote: $(ls t)"
[ "$(written -s -o t/out a.vessa)" = "out.bc out.s " ] || fault "-s wrote: $(ls t)"
[ "$(written -obj -o t/out a.vessa)" = "out.bc out.o " ] || fault "-obj wrote: $(ls t)"
[ "$(written -arch x86_64 -obj -n -o t/out a.vessa)" = "out.o " ] || fault "-arch x86_64 wrote: $(ls t)"
written -arch i386 -obj -n -o t/out a.vessa >/dev/null
file t/out.o | grep -q "32-bit.*80386" || fault "-arch i386 made: $(file t/out.o)"
written -arch x86_64 -obj -n -o t/out a.vessa >/dev/null
file t/out.o | grep -q "64-bit.*x86-64" || fault "-arch x86_64 made: $(file t/out.o)"
[ "$(written -O -g -cpu x86-64 -attr +sse2,-avx -obj -n -o t/out a.vessa)" = "out.o " ] ||
  fault "-O -g -cpu -attr wrote: $(ls t)"

# Without -app or -dll the module holds only the bodies.
written -obj -n -o t/plain a.vessa >/dev/null
nm t/plain.o | grep -q "vessa9_get_run_func\|vessa9_module_init" && fault "a plain module has entry points"

# A loadable module exports its initialiser and run function.
written -dll -obj -n -o t/mod a.vessa >/dev/null
cc -shared -o t/mod.so t/mod.o || fault "cc -shared failed"
symbols=$(nm -D --defined-only t/mod.so)
for name in vessa9_module_init vessa9_get_run_func; do
  echo "$symbols" | grep -q " T $name\$" || fault "the module does not export $name"
done

# A stand-alone program runs the core module and then its body.
written -app -obj -n -o t/app a.vessa >/dev/null
cc -o prog t/app.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" || fault "linking the program failed"
[ "$(VESSA9_HOME=$home ./prog)" = "hello
3" ] || fault "the program printed: $(VESSA9_HOME=$home ./prog 2>&1)"

# Bitcode inputs are linked after the sources: each module keeps its own
# body, and the program runs the bodies compiled into it.
printf 'stdoutnl("two")\n' >two.vessa
written -o t/one.bc a.vessa >/dev/null
mv t/one.bc one.bc
written -app -obj -n -o t/both two.vessa one.bc >/dev/null
nm t/both.o | grep -q " T vessa9.body.t/one.bc.1\$" || fault "the linked module's body is missing"
cc -o both t/both.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" &&
  [ "$(VESSA9_HOME=$home ./both)" = "two" ] || fault "the linked program printed: $(VESSA9_HOME=$home ./both 2>&1)"

# A linked module's own main gives way to the program entry; with -dll as
# well, the program is still what is made.
printf 'define i32 @main(i32 %%c, ptr %%v) {\n  ret i32 7\n}\n' >main.ll
"$llvm_as" main.ll -o main.bc || fault "llvm-as failed"
written -app -dll -obj -n -o t/own two.vessa main.bc >/dev/null
[ "$(nm t/own.o | grep -c " T main\$")" = 1 ] || fault "not one main: $(nm t/own.o)"
cc -o own t/own.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" &&
  [ "$(VESSA9_HOME=$home ./own; echo "status $?")" = "two
status 0" ] || fault "the program with a linked main: $(VESSA9_HOME=$home ./own 2>&1)"

# Standard input is the source when no path is given.
rm -rf t && mkdir t
printf 'stdoutnl("from stdin")\n' | "$vessa9c" -app -obj -n -o t/in >out 2>&1 || fault "stdin: $(cat out)"
cc -o inprog t/in.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" &&
  [ "$(VESSA9_HOME=$home ./inprog)" = "from stdin" ] || fault "the stdin program did not print"
# Standard input that cannot be read, a folder or closed, is the error of a
# source that cannot be read, not an empty program.
rm -rf t && mkdir t
"$vessa9c" -o t/in <. >out 2>&1
[ $? = 255 ] && [ "$(cat out)" = "compile script: Unable to read stdin" ] && [ -z "$(ls t)" ] ||
  fault "stdin a folder: $(cat out), wrote $(ls t)"
"$vessa9c" -o t/in <&- >out 2>&1
[ $? = 255 ] && [ "$(cat out)" = "compile script: Unable to read stdin" ] && [ -z "$(ls t)" ] ||
  fault "stdin closed: $(cat out), wrote $(ls t)"
rm -rf t && mkdir t
printf 'stdoutnl(1))\n' | "$vessa9c" -o t/in >out 2>&1
[ $? = 255 ] && grep -q "^Parser error. stdin: .*, line: 1, col: 12\$" out || fault "stdin error: $(cat out)"
# Input that ends too soon is reported where it stops short, past its last
# token.
for case in 'stdoutnl(1|line: 1, col: 11' 'x = 1\nstdoutnl(1,\n  2\n\n|line: 3, col: 4'; do
  printf "${case%|*}" | "$vessa9c" -o t/in >out 2>&1
  [ $? = 255 ] && grep -q "^Parser error. stdin: Premature end of file, ${case#*|}\$" out ||
    fault "end of input (${case%|*}): $(cat out)"
done

# An interpreter line is dropped: diagnostics count from the line after it.
printf '#!/usr/bin/env vessa9c\nstdoutnl(1)\nstdoutnl(1))\n' >shebang.vessa
"$vessa9c" -o t/x shebang.vessa >out 2>&1
[ $? = 255 ] && grep -q "^Parser error. shebang.vessa: .*line: 2," out || fault "#! line: $(cat out)"
# Without one, the same error is on line 3.
printf '\nstdoutnl(1)\nstdoutnl(1))\n' >plain.vessa
"$vessa9c" -o t/x plain.vessa >out 2>&1
grep -q "line: 3," out || fault "error line without #!: $(cat out)"
[ -z "$(ls t)" ] || fault "a failed compile wrote $(ls t)"

# A template after an interpreter line hands what it collected to the core
# library's stdoutnl when it ends.
printf "#!/usr/bin/env vessa9c\n[local(n = 1)]sum [#n + 1]\n" >page.vessa
written -app -obj -n -o t/page page.vessa >/dev/null
cc -o page t/page.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" &&
  [ "$(VESSA9_HOME=$home ./page)" = "sum 2" ] || fault "the template printed: $(VESSA9_HOME=$home ./page 2>&1)"

# A source compiled with -autocollect collects the text of its top-level
# expressions and prints it through the core library's stdoutnl at its end.
printf "'sum ' + (1 + 1)\n', ' + 'a' * 2\n'!'\n" >collected.vessa
written -app -autocollect -obj -n -o t/collected collected.vessa >/dev/null
cc -o collected t/collected.o -L"$libdir" -lvessa9_runtime -lm -Wl,-rpath,"$libdir" &&
  [ "$(VESSA9_HOME=$home ./collected)" = "sum 2, aa!" ] ||
  fault "the collected template printed: $(VESSA9_HOME=$home ./collected 2>&1)"

exit $failed
