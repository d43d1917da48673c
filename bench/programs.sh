# Sourced by the bench scripts: a program of bench/vessa/ made into the
# stand-alone executable that vessa9c -app -O gives (needs $tree set), and
# the set-up of the scripts that time such a program at sizes in turn.

# compiled_bench_setup ROOT TREE_ARG ROUNDS_ARG DEFAULT_ROUNDS: sets tree
# (TREE_ARG, else ROOT/build), rounds, core (BENCH_CORE, the last one by
# default) and work, a scratch folder removed at exit; the tree's programs
# run on its home.
compiled_bench_setup() {
  tree=$(cd "${2:-$1/build}" && pwd)
  rounds=${3:-$4}
  core=${BENCH_CORE:-$(($(nproc) - 1))}
  [ -x "$tree/bin/vessa9c" ] || { echo "no $tree/bin/vessa9c: build the tree first" >&2; exit 1; }
  export VESSA9_HOME=$tree/home
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# compile_program SOURCE EXECUTABLE
compile_program() {
  "$tree/bin/vessa9c" -app -O -obj -o "$2" "$1" >/dev/null
  cc -o "$2" "$2.o" -L"$tree/lib" -lvessa9_runtime -lm -Wl,-rpath,"$tree/lib"
}
