#!/bin/sh
# The code generator loads on first use: a compiled program that never
# compiles maps neither libvessa9_codegen.so nor LLVM; one that compiles
# source text at run time loads the library from the runtime's folder and
# runs the text; a runtime whose folder lacks the library fails that
# compilation with the loader's message.
# Usage: vessa9_codegen_loader_test.sh VESSA9C RUNTIME_LIBRARY_DIR HOME
vessa9c=$1
libdir=$2
home=$3
. "$(dirname "$0")/../../../support/script_test.sh"

# build NAME SOURCE LIBDIR: NAME, a program compiled from SOURCE and linked
# against the runtime of LIBDIR.
build() {
  printf '%s\n' "$2" >"$1.vessa"
  "$vessa9c" -app -obj -n -o "$1" "$1.vessa" >build 2>&1 &&
    cc -o "$1" "$1.o" -L"$3" -lvessa9_runtime -Wl,-rpath,"$3" >>build 2>&1 ||
    fault "$1: building the program failed: $(cat build)"
}

# loads: the shared objects the dynamic loader's trace in `files` names.
loads() { grep -o 'file=[^ ]*' files | sort -u; }

build hello "stdoutnl('hello')" "$libdir"
out=$(VESSA9_HOME=$home LD_DEBUG=files LD_DEBUG_OUTPUT=$work/trace ./hello 2>&1)
cat trace.* >files
[ "$out" = hello ] || fault "hello printed: $out"
grep -q 'libvessa9_runtime' files || fault "the trace of hello does not show the runtime: $(loads)"
if loads | grep -q 'libLLVM\|libvessa9_codegen'; then fault "hello loaded the code generator: $(loads)"; fi
rm -f trace.*

build compiles "sourcefile(\"stdoutnl('compiled ' + (6 * 7))\", '/t', false, false)->invoke" "$libdir"
out=$(VESSA9_HOME=$home LD_DEBUG=files LD_DEBUG_OUTPUT=$work/trace ./compiles 2>&1)
cat trace.* >files
[ "$out" = "compiled 42" ] || fault "the compiling program printed: $out"
loads | grep -q "file=$libdir/libvessa9_codegen.so" || fault "the code generator was not loaded from $libdir: $(loads)"
rm -f trace.*

# The runtime alone in a folder of its own: the program starts, and only the
# compilation fails.
mkdir alone
cp "$libdir/libvessa9_runtime.so" alone/
build alone_compiles "stdoutnl('before')
sourcefile('1', '/t', false, false)" "$work/alone"
VESSA9_HOME=$home ./alone_compiles >out 2>err
status=$?
[ "$(cat out)" = before ] || fault "without the code generator the program printed: $(cat out)"
[ "$status" = 1 ] || fault "without the code generator the program ended with status $status"
grep -q "^A Failure: -1 Compiler error. Cannot load the code generator $work/alone/libvessa9_codegen.so: " err ||
  fault "without the code generator the failure was: $(cat err)"
exit $failed
