#!/bin/sh
# What the build rules for Vessa code made: a program from two sources and an
# entry file that runs them in order, and a loadable module and a vessaapp
# module exporting their initialiser and run function, and a program whose
# one source was given a name of its own; and, in a project of the test's
# own, that a change to a file included at compile time rebuilds the program
# and one to a vessaapp's file whose name holds ";" or that lies in a linked
# folder rebuilds the vessaapp,
# and that nothing is rebuilt when nothing changed; a SOURCE_NAME that leaves
# its folder is refused.
# Usage: rules_test.sh PROGRAM MODULE VESSAAPP HOME NAMED_PROGRAM
#                      VESSA9C RUNTIME_LIBRARY RULES_FILE CMAKE NINJA
program=$1
home=$4
. "$(dirname "$0")/../../support/script_test.sh"
out=$(VESSA9_HOME=$home "$program" 2>&1)
[ "$out" = "first
42
entry" ] || { echo "--- the program printed: $out"; failed=1; }
for module in "$2" "$3"; do
  symbols=$(nm -D --defined-only "$module")
  for name in vessa9_module_init vessa9_get_run_func; do
    echo "$symbols" | grep -q " T $name\$" || { echo "--- $module does not export $name"; failed=1; }
  done
  readelf -d "$module" | grep -q 'RUNPATH.*\$ORIGIN' || { echo "--- $module has no RUNPATH to the runtime"; failed=1; }
done
out=$(VESSA9_HOME=$home "$5" 2>&1)
[ "$out" = "rules/renamed" ] || { echo "--- the named program printed: $out"; failed=1; }

project="project with spaces"
tree="build with spaces"
mkdir "$project"
cat >"$project/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(includer C)
add_executable(vessa9c IMPORTED)
set_target_properties(vessa9c PROPERTIES IMPORTED_LOCATION "$6")
add_library(vessa9_runtime SHARED IMPORTED)
set_target_properties(vessa9_runtime PROPERTIES IMPORTED_LOCATION "$7")
include("$8")
vessa9_add_executable(NAME includer SOURCES main.vessa)
vessa9_add_module(NAME plain SOURCES plain.vessa)
vessa9_add_vessaapp(NAME site OUTPUT_DIR site FOLDER site)
END
printf "define plain() => 1\n" >"$project/plain.vessa"
mkdir "$project/site"
printf "one" >"$project/site/semi;colon.txt"
mkdir "$project/shared"
printf "one" >"$project/shared/linked.txt"
ln -s ../shared "$project/site/linked"
printf "sys_library('part one.inc')\n" >"$project/main.vessa"
printf "stdoutnl('one')\nsys_library('part two.inc')\n" >"$project/part one.inc"
printf "stdoutnl('two')\n" >"$project/part two.inc"
cmake=$9
# build EXPECTED: builds the project and runs its program.
build() {
  "$cmake" --build "$tree" >build.log 2>&1 || fault "the project did not build: $(cat build.log)"
  out=$(VESSA9_HOME=$home "$tree/bin/includer" 2>&1)
  [ "$out" = "$1" ] || fault "the project's program printed: $out, expected $1"
}
if "$cmake" -S "$project" -B "$tree" -G Ninja -DCMAKE_MAKE_PROGRAM="${10}" >configure.log 2>&1; then
  build "one
two"
  printf "stdoutnl('two changed')\n" >"$project/part two.inc"
  printf "two" >"$project/site/semi;colon.txt"
  build "one
two changed"
  grep -q "vessa9c site" build.log || fault "a change to a file of the vessaapp folder did not rebuild it"
  [ -f "$tree/site/site.so" ] || fault "the vessaapp is not in the output folder named relative to the build folder"
  printf "two" >"$project/shared/linked.txt"
  "$cmake" --build "$tree" >build.log 2>&1
  grep -q "vessa9c site" build.log || fault "a change to a file of a linked folder of the vessaapp did not rebuild it"
  "$cmake" --build "$tree" >build.log 2>&1
  grep -q "no work to do" build.log || fault "a build with nothing changed did: $(cat build.log)"
else
  fault "the project did not configure: $(cat configure.log)"
fi

# A SOURCE_NAME that leaves the folder its copy is compiled in is refused.
for name in /elsewhere/named ../../named; do
  printf 'include("%s")\nvessa9_add_executable(NAME refused SOURCE_NAME %s SOURCES a.vessa)\n' "$8" "$name" >refused.cmake
  "$cmake" -P refused.cmake >refused.log 2>&1
  grep -q "refused gives SOURCE_NAME" refused.log || fault "SOURCE_NAME $name was taken: $(cat refused.log)"
done
exit $failed
