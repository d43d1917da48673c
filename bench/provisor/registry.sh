#!/bin/bash
# Provisor's registry figures (targets, not timed tests): tailLog on a
# 200 MB log takes no longer than on a 3 KB log, within 20 %, and
# forEachInstance over 200 instances with 3 host patterns each takes under
# 2 s. Runs registry.vessa through the JIT driver in a scratch home over the
# build's provisor module, pinned to one core.
# Usage: bench/provisor/registry.sh [BUILD_DIR]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/SQLiteDBs" "$work/VessaLibraries" "$work/logs/big" "$work/logs/small"
ln -s "$build/provisor/provisor.so" "$build/tests/provisor/prov_process_manager.so" "$work/VessaLibraries/"
# Sparse but for its last lines; the small log holds 3 KB of lines.
truncate -s 200000000 "$work/logs/big/vessa.out.txt"
for i in $(seq 1 60); do printf 'line %03d of the log, forty-nine bytes in all....\n' "$i"; done >>"$work/logs/big/vessa.out.txt"
for i in $(seq 1 60); do printf 'line %03d of the log, forty-nine bytes in all....\n' "$i"; done >"$work/logs/small/vessa.out.txt"
{
  echo "CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);"
  echo "CREATE TABLE host_criteria (id INTEGER PRIMARY KEY, instance_id NUMBER, host_pattern TEXT, ordering INTEGER, UNIQUE(instance_id,host_pattern));"
  echo "BEGIN;"
  for i in $(seq 1 200); do
    echo "INSERT INTO vessa9_instances (id, name, home_path) VALUES ($i, 'inst$i', '/srv/inst$i');"
    for h in 1 2 3; do echo "INSERT INTO host_criteria (instance_id, host_pattern, ordering) VALUES ($i, 'h$h.inst$i.example', 1);"; done
  done
  echo "COMMIT;"
} | sqlite3 "$work/SQLiteDBs/vessa9_provisor"
VESSA9_MASTER_HOME="$build/home" VESSA9_HOME="$work" taskset -c "${BENCH_CPU:-2}" "$build/bin/vessa9_run" "$here/registry.vessa"
