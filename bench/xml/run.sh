#!/usr/bin/env bash
# XPath and the stream reader beside their peers, on one document file of
# 100 000 items (make_items.py): extract('//item') beside xml.etree's
# root.findall('.//item') and lxml's root.xpath('//item'), and xmlstream
# reading the file's text node by node (next and nodetype) beside lxml's
# etree.iterparse (start and end events). Each program times its own work,
# not the parse before it; the programs alternate round by round on one core
# (BENCH_CORE, the last by default); medians with the lowest and highest,
# and the ratios against lxml (target: at most 2).
# Usage: bench/xml/run.sh [TREE] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-7}
core=${BENCH_CORE:-$(($(nproc) - 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VESSA9_HOME=$tree/home BENCH_XML=$work/items.xml
# Debian's python3, whose lxml package the comparison needs.
python=/usr/bin/python3
"$python" -c 'import lxml' 2>/dev/null || flock /tmp/apt.lock apt-get install -y python3-lxml >/dev/null
"$python" "$here/make_items.py" "$BENCH_XML"

median_spread() {
  sort -g | awk '{ v[++n] = $1 } END { printf "%.1f (%.1f-%.1f)", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2, v[1], v[n] }'
}
median() { sort -g | awk '{ v[++n] = $1 } END { print (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2 }'; }

# Each output line is "NAME COUNT us MICROSECONDS": milliseconds to NAME's file.
record() { awk -v dir="$work" '{ printf "%.3f\n", $4 / 1000 >> (dir "/" $1) }'; }

for ((r = 0; r < runs; r++)); do
  taskset -c "$core" "$tree/bin/vessa9_run" "$here/query.vessa" | record
  taskset -c "$core" "$python" "$here/peers.py" | record
done
grep -qx "extract 100000 us [0-9]*" <(taskset -c "$core" "$tree/bin/vessa9_run" "$here/query.vessa") ||
  { echo "extract did not find 100000 items" >&2; exit 1; }
for name in extract etree lxml stream iterparse; do
  echo "$name ms: $(median_spread <"$work/$name")"
done
echo "extract / lxml xpath: $(echo "$(median <"$work/extract") $(median <"$work/lxml")" | awk '{ printf "%.2f", $1 / $2 }')"
echo "stream / lxml iterparse: $(echo "$(median <"$work/stream") $(median <"$work/iterparse")" | awk '{ printf "%.2f", $1 / $2 }')"
