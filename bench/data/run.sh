#!/usr/bin/env bash
# The data bindings beside their peers, in one scratch folder (one file
# system): rows per second of 100 000 SQLite inserts through one prepared
# statement in one transaction (sqlite_inserts.vessa, compiled with
# vessa9c -app -O, against sqlite_inserts.py in python3), and MB/s reading
# every entry of a 200 MB archive (zip_read.vessa against unzip -p to
# /dev/null). The runs alternate, round by round; medians with the lowest
# and highest of the rounds. Usage: bench/data/run.sh [TREE] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VESSA9_HOME=$tree/home
source "$here/../timing.sh"
source "$here/../programs.sh"

compile_program "$here/sqlite_inserts.vessa" "$work/sqlite_inserts"
compile_program "$here/zip_read.vessa" "$work/zip_read"
python3 "$here/make_archive.py" "$work/a.zip" 20 10
archive_bytes=$((20 * 10 * 1048576))

# median_spread: "median (lowest-highest)" of the numbers on standard input.
median_spread() {
  sort -g | awk '{ v[++n] = $1 } END { printf "%.0f (%.0f-%.0f)", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2, v[1], v[n] }'
}

# One insert run: rows per second from the loop time the program prints.
insert_rate() {
  rm -f "$work/bench.db"
  BENCH_ROWS=100000 BENCH_DB="$work/bench.db" "$@" | awk '{ printf "%.0f\n", $2 / $4 * 1e6 }'
}

: >"$work/vessa_rows" >"$work/python_rows" >"$work/vessa_zip" >"$work/unzip"
check_output "" env BENCH_ZIP="$work/a.zip" "$work/zip_read"
grep -qx "bytes $archive_bytes" "$work/out" || { echo "zip_read read $(cat "$work/out")" >&2; exit 1; }
for ((r = 0; r < runs; r++)); do
  insert_rate "$work/sqlite_inserts" >>"$work/vessa_rows"
  insert_rate python3 "$here/sqlite_inserts.py" >>"$work/python_rows"
  us=$(wall_us env BENCH_ZIP="$work/a.zip" "$work/zip_read")
  echo "$archive_bytes $us" | awk '{ print $1 / $2 }' >>"$work/vessa_zip"
  us=$(wall_us sh -c "unzip -p '$work/a.zip' >/dev/null")
  echo "$archive_bytes $us" | awk '{ print $1 / $2 }' >>"$work/unzip"
done
echo "SQLite inserts, rows/s: vessa $(median_spread <"$work/vessa_rows"), python3 $(median_spread <"$work/python_rows")"
echo "zip reading, MB/s: vessa $(median_spread <"$work/vessa_zip"), unzip -p $(median_spread <"$work/unzip")"
