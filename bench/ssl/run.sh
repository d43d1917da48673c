#!/bin/bash
# SSL on sockets beside the openssl tool, against one s_server (a
# throw-away self-signed certificate, TLS 1.3) in one run: handshakes per
# second of a script making 200 new connections in turn, beside
# `openssl s_time -new -time 5`, and MB/s (10^6 bytes) of 256 MiB a script
# writes in 64 KiB pieces over one connection, beside `openssl s_client
# -quiet` sending a file of the same size (timed as a whole, its start and
# handshake with it). The script and the tool take
# turns for ROUNDS rounds; the medians, with the lowest and highest, and the
# ratios script / tool are printed.
# bench/ssl/run.sh [TREE] [ROUNDS]   (build and 5 by default)
set -eu
cd "$(dirname "$0")/../.."
tree=${1:-build}
rounds=${2:-5}
work=$(mktemp -d)
server=
stop_all() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT

sh tests/support/test_certs.sh "$work/certs"
head -c $((256 << 20)) /dev/zero >"$work/file"
mkfifo "$work/in" "$work/out"
# The server's input stays open and silent; what it prints of the data it
# receives is dropped once its ACCEPT line is read.
exec 3<>"$work/in"
openssl s_server -accept 127.0.0.1:0 -cert "$work/certs/selfsigned.pem" -key "$work/certs/selfsigned.key" \
  <"$work/in" >"$work/out" 2>&1 &
server=$!
(
  while IFS= read -r line; do
    case $line in ACCEPT*) echo "${line##*:}" >"$work/port"; break ;; esac
  done
  exec cat >/dev/null
) <"$work/out" &
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

# median_spread: "median (lowest-highest)" of the numbers on standard input.
median_spread() {
  sort -g | awk '{ v[++n] = $1 } END { printf "%.1f (%.1f-%.1f)\n", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2, v[1], v[n] }'
}

for _ in $(seq "$rounds"); do
  SSL_BENCH_PORT=$port SSL_BENCH_HANDSHAKES=200 SSL_BENCH_MIB=256 VESSA9_HOME="$tree/home" \
    "$tree/bin/vessa9_run" bench/ssl/ssl_client.vessa >"$work/script"
  awk '/^handshakes/ { print $2 }' "$work/script" >>"$work/script_handshakes"
  awk '/^MB/ { print $2 }' "$work/script" >>"$work/script_mbs"
  # s_time's real seconds are whole seconds: the connections over them.
  openssl s_time -connect "127.0.0.1:$port" -new -time 5 2>/dev/null |
    awk '/real seconds/ { print $1 / $4 }' >>"$work/tool_handshakes"
  t0=$EPOCHREALTIME
  openssl s_client -connect "127.0.0.1:$port" -quiet -no_ign_eof <"$work/file" >/dev/null 2>&1
  t1=$EPOCHREALTIME
  awk -v us=$((10#${t1//[^0-9]/} - 10#${t0//[^0-9]/})) 'BEGIN { print (256 * 1048576) / us }' >>"$work/tool_mbs"
done

for figure in handshakes mbs; do
  script=$(median_spread <"$work/script_$figure")
  tool=$(median_spread <"$work/tool_$figure")
  label=$([ $figure = handshakes ] && echo "handshakes/s" || echo "MB/s")
  awk -v l="$label" -v s="$script" -v t="$tool" \
    'BEGIN { split(s, a, " "); split(t, b, " "); printf "%-13s script %-26s tool %-26s script/tool %.2f\n", l, s, t, a[1] / b[1] }'
done
