#!/usr/bin/env bash
# The main job: installs what is missing, builds, then compiles every program
# of examples/ with vessa9c into a stand-alone executable (linked with cc
# against the runtime library) and runs it against the home in build/home,
# whose VessaLibraries hold the core library and the outside library's
# stand-in.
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
  cc -o "$out/$name" "$out/$name.o" \
    -L"$PWD/build/lib" -lvessa9_runtime -lm -Wl,-rpath,"$PWD/build/lib"
  VESSA9_HOME="$PWD/build/home" "$out/$name"
done
