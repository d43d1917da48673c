#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs every program of
# examples/ through the in-process test driver (parse, transform, JIT, run
# after the development core module) against the home in build/home.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
for program in examples/*.vessa; do
  echo "== $program"
  VESSA9_HOME="$PWD/build/home" build/bin/vessa9_run "$program"
done
