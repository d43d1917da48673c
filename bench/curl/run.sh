#!/bin/bash
# The HTTP client's speed: a 256 MiB body served by nginx on loopback
# (tests/support/nginx_fixture.sh) fetched by bench/curl/fetch.vessa through
# curl_multi_perform into a filedesc, beside `curl -s -o /dev/null` on the
# same URL, the rounds interleaved, medians of MB/s with their spread; then
# the CPU seconds a transfer takes while its server pauses 2 s.
#   bench/curl/run.sh [TREE] [ROUNDS]   (build and 5 rounds by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
tree=$(cd "${1:-$repo/build}" && pwd)
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$repo/tests/support/nginx_fixture.sh"
mkdir -p "$work/root/static"
truncate -s 256M "$work/root/static/big"
# Nothing listens upstream: only /static/ is asked for.
nginx_fixture_start "$work" 127.0.0.1:1 "$work/root"
url=$NGINX_URL/static/big
fetch() { CURL_BENCH_URL=$1 VESSA9_HOME=$tree/home "$tree/bin/vessa9_run" "$here/fetch.vessa"; }

# median and spread (min-max) of the numbers on standard input
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.0f (%.0f-%.0f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

: >"$work/tool" >"$work/vessa"
for _ in $(seq "$rounds"); do
  curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "$url" |
    awk '{ printf "%.1f\n", $1 / $2 / 1e6 }' >>"$work/tool"
  fetch "$url" | awk '$1 != 268435456 { exit 1 } { printf "%.1f\n", $1 / $2 }' >>"$work/vessa"
done
tool=$(summary <"$work/tool")
vessa=$(summary <"$work/vessa")
echo "256 MiB from nginx, MB/s, median (min-max) of $rounds: curl_multi_perform $vessa, curl tool $tool"
awk -v a="${vessa%% *}" -v b="${tool%% *}" 'BEGIN { printf "ratio %.2f (target at least 0.5)\n", a / b }'

# A server that sends the head and the first byte, pauses 2 s, then the rest.
python3 - "$work/port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
c, _ = s.accept()
c.recv(65536)
c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nx")
time.sleep(2)
c.sendall(b"yyyyyyyyy")
c.close()
PY
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
fetch "http://127.0.0.1:$(cat "$work/port")/" |
  awk '{ printf "2 s pause: %.2f s wall, %.3f s CPU (target under 0.1)\n", $2 / 1e6, $3 }'
wait $!
