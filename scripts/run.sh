#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the runtime's
# start-up self-check against the home in build/home.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
VESSA9_HOME="$PWD/build/home" build/bin/vessa9_selfcheck
