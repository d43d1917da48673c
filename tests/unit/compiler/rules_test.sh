#!/bin/sh
# What the build rules for Vessa code made: a program from two sources and an
# entry file that runs them in order, and a loadable module and a vessaapp
# module exporting their initialiser and run function, and a program whose
# one source was given a name of its own.
# Usage: rules_test.sh PROGRAM MODULE VESSAAPP HOME NAMED_PROGRAM
program=$1
home=$4
failed=0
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
exit $failed
