#!/bin/sh
# What the build rules for Vessa code made: a program from two sources and an
# entry file that runs them in order, and a loadable module exporting its
# initialiser and run function.
# Usage: rules_test.sh PROGRAM MODULE HOME
program=$1
module=$2
home=$3
failed=0
out=$(VESSA9_HOME=$home "$program" 2>&1)
[ "$out" = "first
42
entry" ] || { echo "--- the program printed: $out"; failed=1; }
symbols=$(nm -D --defined-only "$module")
for name in vessa9_module_init vessa9_get_run_func; do
  echo "$symbols" | grep -q " T $name\$" || { echo "--- the module does not export $name"; failed=1; }
done
readelf -d "$module" | grep -q 'RUNPATH.*\$ORIGIN' || { echo "--- the module has no RUNPATH to the runtime"; failed=1; }
exit $failed
