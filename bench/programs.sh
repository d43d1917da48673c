# Sourced by the bench scripts: a program of bench/vessa/ made into the
# stand-alone executable that vessa9c -app -O gives. Needs $tree set.

# compile_program SOURCE EXECUTABLE
compile_program() {
  "$tree/bin/vessa9c" -app -O -obj -o "$2" "$1" >/dev/null
  cc -o "$2" "$2.o" -L"$tree/lib" -lvessa9_runtime -lm -Wl,-rpath,"$tree/lib"
}
