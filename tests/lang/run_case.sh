#!/bin/sh
# Runs one golden case, CASE.vessa, through the in-process test driver and
# compares it with the files beside it: CASE.out (standard output), and when
# present CASE.err (standard error), CASE.status (exit status, else 0) and
# CASE.notices (compiler notices, else none are allowed); CASE.env holds
# NAME=value lines exported for every run of the case, a value expanded by
# the shell (so "$VESSA9_HOME/" names the runner's home); CASE.memory the
# most virtual memory in KiB the case's runs may take, so that a fault that
# grows without end fails the case rather than the machine; RUN_CASE_BEFORE,
# when set, is a shell command run before each of the case's runs. Given the compiler
# driver and the runtime library's folder, a case that compiles cleanly is also
# built as a stand-alone program, whose run must match the same files; when
# the case turns the runtime's debug switch on (VESSA9_DEBUG beginning with
# "1"), that program is built with the debugger's stop points (-g), as the
# JIT driver compiles them.
# Usage: run_case.sh DRIVER CASE.vessa [VESSA9C RUNTIME_LIBRARY_DIR]
driver=$1
case=$2
vessa9c=$3
libdir=$4
base=${case%.vessa}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
if [ -f "$base.env" ]; then
  while IFS= read -r line; do
    [ -n "$line" ] && eval "export $line"
  done <"$base.env"
fi

[ -f "$base.memory" ] && ulimit -v "$(tr -d ' \n' <"$base.memory")"

before() {
  [ -z "${RUN_CASE_BEFORE:-}" ] || eval "$RUN_CASE_BEFORE"
}

before
"$driver" --notices "$work/notices" "$case" >"$work/out" 2>"$work/err" </dev/null
status=$?

failed=0
differs() {
  echo "--- $3 differs from $1"
  diff -u "$1" "$2"
  failed=1
}
expected=0
[ -f "$base.status" ] && expected=$(tr -d ' \n' <"$base.status")
# compare HOW: the run's out, err and status against the case's files.
compare() {
  cmp -s "$base.out" "$work/out" || differs "$base.out" "$work/out" "standard output ($1)"
  if [ -f "$base.err" ]; then
    cmp -s "$base.err" "$work/err" || differs "$base.err" "$work/err" "standard error ($1)"
  fi
  if [ "$status" != "$expected" ]; then
    echo "--- exit status $status ($1), expected $expected"
    [ -f "$base.err" ] || cat "$work/err"
    failed=1
  fi
}
compare JIT
if [ -f "$base.notices" ]; then
  cmp -s "$base.notices" "$work/notices" || differs "$base.notices" "$work/notices" "notices"
elif [ -s "$work/notices" ]; then
  echo "--- unexpected notices"
  cat "$work/notices"
  failed=1
fi

stops=
case "${VESSA9_DEBUG:-}" in
  1*) stops=-g ;;
esac
# The link leaves the runtime library's own dependencies to the loader:
# checking their symbols (ICU's among them) was most of each link's time.
if [ -n "$vessa9c" ] && [ ! -f "$base.notices" ] && [ "$expected" != 2 ]; then
  if "$vessa9c" -app -obj -n $stops -o "$work/program" "$case" >"$work/build" 2>&1 &&
    cc -o "$work/program" "$work/program.o" -L"$libdir" -lvessa9_runtime -Wl,--allow-shlib-undefined \
      -lm -Wl,-rpath,"$libdir" >>"$work/build" 2>&1; then
    before
    "$work/program" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    compare "compiled program"
  else
    echo "--- building the compiled program failed"
    cat "$work/build"
    failed=1
  fi
fi
exit $failed
