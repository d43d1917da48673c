#!/bin/sh
# The core module body: a module's sources run in order, a registration that
# fails ends the body with what came before it registered and nothing after,
# and no source's collected text is ever printed; the records each finished
# core source exports, counted in its compiled object.
# Usage: core_body_test.sh VESSA9C DRIVER RUNTIME_LIBRARY_DIR CORE_MODULE OUTSIDE_LIBRARY CORE_SOURCE_DIR
vessa9c=$1
driver=$2
libdir=$3
core=$4
outside=$5
sources=$6
. "$(dirname "$0")/../../support/script_test.sh"

# The records a finished source exports, as "traits types methods"; a source
# gets its row once all of its definitions are written.
expected_records() {
  cat <<'ROWS'
null 0 0 13
void 0 0 3
error 0 0 43
tag 0 0 5
query 16 13 78
capture 0 0 2
vcapids 0 0 58
sourcefile 0 0 1
vessa 0 0 2
utilities 5 6 44
ROWS
}
# The whole module once all of its sources exist.
all_sources=21
all_records="71 27 671"

# counts OBJECT: "traits types methods" among the object's exported records.
counts() {
  nm --defined-only --extern-only "$1" | awk '
    $3 ~ /^trait\./ { traits++ }
    $3 ~ /^type\./ { types++ }
    $3 ~ /^method\./ { methods++ }
    END { printf "%d %d %d\n", traits, types, methods }'
}

# run NAME PROGRAM [ENV...]: runs PROGRAM through the driver with the test's
# home; out holds standard output, then standard error.
run() {
  name=$1
  program=$2
  shift 2
  env VESSA9_HOME="$work/home" "$@" timeout 60 "$driver" "$program" >raw.out 2>raw.err </dev/null
  status=$?
  cat raw.out raw.err >out
}

# module TARGET SOURCE...: one module built as the core library is, with
# the sources' top-level text collected into their bodies' buffers.
module() {
  target=$1
  shift
  "$vessa9c" -dll -autocollect -obj -n -o mod "$@" >build.out 2>&1 || fault "compiling $target: $(cat build.out)"
  cc -shared -o "$target" mod.o || fault "linking $target"
}

mkdir -p home/VessaLibraries
cp "$outside" home/VessaLibraries/
cat >first.vessa <<'SRC'
'first text'
define first_def() => 'first stays'
SRC
cat >second.vessa <<'SRC'
define twice => trait { require a() }
'second text'
define twice => trait { require b() }
define after_twice() => 'never registered'
SRC
cat >third.vessa <<'SRC'
'third text'
define third_def() => 'never registered'
SRC

# ---- the three sources as a module loaded by a program
cp "$core" home/VessaLibraries/vessa9-core.so
module three.so first.vessa second.vessa third.vessa
cat >main.vessa <<SRC
define try(b) => {
  protect => {
    handle => { stdoutnl(error_code->asString + ' ' + error_msg) }
    #b->invoke
  }
}
try({ library_thread_loader()->loadlibrary('$work/three.so') })
stdoutnl(first_def())
try({ after_twice() })
try({ third_def() })
SRC
run loaded main.vessa
expect loaded 0 <<'OUT'
-1 The trait "twice" could not be defined
first stays
-9948 Definition Not Found: after_twice()
-9948 Definition Not Found: third_def()
OUT

# ---- the same sources behind the failure state's own as a home's core
# module: the failure ends the run list before the program's body
module home/VessaLibraries/vessa9-core.so "$sources/null.vessa" "$sources/void.vessa" "$sources/error.vessa" \
  first.vessa second.vessa third.vessa
printf 'stdoutnl("program body")\n' >body.vessa
run as_core body.vessa
expect as_core 1 <<'OUT'
A Failure: -1 The trait "twice" could not be defined
OUT

# ---- the records of the finished core sources
expected_records >rows
while read -r stem traits types methods; do
  if [ ! -f "$sources/$stem.vessa" ]; then
    fault "records: $stem.vessa is listed but does not exist"
    continue
  fi
  "$vessa9c" -dll -obj -n -o "rec_$stem" "$sources/$stem.vessa" >build.out 2>&1 || fault "compiling $stem: $(cat build.out)"
  got=$(counts "rec_$stem.o")
  [ "$got" = "$traits $types $methods" ] || fault "records of $stem: $got, expected $traits $types $methods"
done <rows
present=$(ls "$sources"/*.vessa | wc -l)
if [ "$present" -eq "$all_sources" ]; then
  got=$(counts "$core")
  [ "$got" = "$all_records" ] || fault "records of the whole module: $got, expected $all_records"
fi

exit $failed
