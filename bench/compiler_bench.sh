#!/usr/bin/env bash
# The compiler driver's speed: compiling a generated 1000-line source to an
# object file with and without -O, and the whole run of a stand-alone hello
# program (process start, runtime and core module start-up, the first
# statement, exit) beside PHP's and Python's command-line start-up, and the
# JIT's compile of the 1000-line source, of one long statement at two
# lengths and of 200 lines of text joins.
# Usage: bench/compiler_bench.sh [BUILD_TREE] [RUNS]   (defaults: build, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
vessa9c=$tree/bin/vessa9c
[ -x "$vessa9c" ] || { echo "no $vessa9c: build the tree first" >&2; exit 1; }
export VESSA9_HOME=$tree/home
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# median_ms EXPECTED COMMAND...
source "$root/bench/timing.sh"

# 1000 lines: 100 methods of 8 lines each, then 200 lines calling them.
{
  for ((i = 0; i < 100; i++)); do
    printf 'define bench_m%d(a::integer, b = 2) => {\n  local(s = 0, i = 0)\n  while(#i < #a) => {\n' "$i"
    printf '    #i += 1\n    #s += #i * #b\n  }\n  return #s + %d\n}\n' "$i"
  done
  for ((i = 0; i < 200; i++)); do printf 'stdoutnl(bench_m%d(%d))\n' $((i % 100)) "$i"; done
} >"$work/thousand.vessa"
printf "stdoutnl('hello')\n" >"$work/hello.vessa"
printf 'hello\n' >"$work/hello.expected"
"$vessa9c" -app -obj -n -O -o "$work/hello" "$work/hello.vessa"
cc -o "$work/hello" "$work/hello.o" -L"$tree/lib" -lvessa9_runtime -Wl,-rpath,"$tree/lib"

printf '%-44s %10s\n' measure "median ms"
printf '%-44s %10s\n' "1000-line source to object, without -O" \
  "$(median_ms "" "$vessa9c" -obj -n -o "$work/t0" "$work/thousand.vessa")"
printf '%-44s %10s\n' "1000-line source to object, with -O" \
  "$(median_ms "" "$vessa9c" -obj -n -O -o "$work/t2" "$work/thousand.vessa")"
# The same source run by the JIT, which compiles it as the server compiles a
# page before its first answer: call i prints i (i + 1) + i % 100.
for ((i = 0; i < 200; i++)); do echo $((i * (i + 1) + i % 100)); done >"$work/thousand.expected"
printf '%-44s %10s\n' "1000-line source run by the JIT" \
  "$(median_ms "$work/thousand.expected" "$tree/bin/vessa9_run" "$work/thousand.vessa")"
printf '%-44s %10s\n' "stand-alone hello, whole run" "$(median_ms "$work/hello.expected" "$work/hello")"
# One statement of n sums, compiled by the JIT as the server compiles a page:
# its time should grow with n, not with its square.
for n in 100 400; do
  { printf 'local(a = 1)\nstdoutnl(#a'; for ((i = 1; i < n; i++)); do printf ' + #a'; done; printf ')\n'; } >"$work/sums$n.vessa"
  printf '%d\n' "$n" >"$work/sums$n.expected"
  printf '%-44s %10s\n' "one statement of $n sums, JIT" \
    "$(median_ms "$work/sums$n.expected" "$tree/bin/vessa9_run" "$work/sums$n.vessa")"
done
# A page of 200 lines that each join text and a number, as templates do,
# compiled by the JIT and run.
{
  printf "local(n = 0, s = '')\n"
  for ((i = 0; i < 200; i++)); do printf "#n += 1\n#s = '<td>' + #n + '</td>'\n"; done
  printf 'stdoutnl(#s)\n'
} >"$work/joins.vessa"
printf '<td>200</td>\n' >"$work/joins.expected"
printf '%-44s %10s\n' "200 lines of text joins, JIT" \
  "$(median_ms "$work/joins.expected" "$tree/bin/vessa9_run" "$work/joins.vessa")"
printf '1' >"$work/one"
printf '1\n' >"$work/one.nl"
command -v php >/dev/null && printf '%-44s %10s\n' "php -r 'echo 1;'" "$(median_ms "$work/one" php -r 'echo 1;')"
command -v python3 >/dev/null && printf '%-44s %10s\n' "python3 -c 'print(1)'" "$(median_ms "$work/one.nl" python3 -c 'print(1)')"
exit 0
