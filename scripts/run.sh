#!/usr/bin/env bash
# The main job: installs what is missing, builds, then compiles every program
# of examples/ with vessa9c into a stand-alone executable (linked with cc
# against the runtime library) and runs it against the home in build/home.
# Until the programs print with stdoutnl they print through test_print,
# which the tests' archive linked into them registers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
out=build/examples
mkdir -p "$out"
for program in examples/*.vessa; do
  name=$(basename "$program" .vessa)
  echo "== $program"
  build/bin/vessa9c -app -obj -n -o "$out/$name" "$program"
  cc -o "$out/$name" "$out/$name.o" build/lib/libvessa9_test_print.a -Wl,--wrap=vessa9_run \
    -L"$PWD/build/lib" -lvessa9_runtime -lstdc++ -lm -Wl,-rpath,"$PWD/build/lib"
  VESSA9_HOME="$PWD/build/home" "$out/$name"
done
