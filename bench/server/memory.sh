#!/usr/bin/env bash
# The memory vessaserver keeps, against its targets, in one run: the growth
# of its RSS over twelve rounds of 1 000 simultaneous one-request FastCGI
# connections; its RSS at rest after each of three 15-second wrk -c1000 runs
# through nginx; its RSS 10 s after a page that makes five million strings;
# the RSS each of 1 000 held idle keep-alive connections costs.
# Usage: bench/server/memory.sh [TREE] [WRK_SECONDS]   (run under taskset -c 0-5)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "${1:-$root_dir/build}" && pwd)
seconds=${2:-15}
crowd="python3 $root_dir/bench/server/fastcgi_crowd.py"

# A thousand connections at once, and their other ends in this process.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

source "$root_dir/bench/server/bench_support.sh"
install_missing nginx-light wrk curl python3
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
printf "<p>Hello, [ 'world' ]!</p>\n" >"$work/root/hello.vessa"
cat >"$work/root/strings.vessa" <<'VESSA'
[local(a = array, i = 0)
while(#i < 5000000) => {
  #a->insert('s' + #i)
  #i += 1
}
#a->size]
VESSA
free_port; vport=$port
free_port; nport=$port

VESSA9_THREAD_WORKERS_COUNT=8 VESSA9_HOME=$work/home "$tree/bin/vessaserver" -p "$vport" -addr 127.0.0.1 \
  >"$work/vessaserver.out" 2>&1 </dev/null &
vpid=$!
pids+=("$vpid")

{
  nginx_head 8192 crit
  cat <<CONF
  upstream vessa { server 127.0.0.1:$vport; keepalive 32; }
  server {
    listen 127.0.0.1:$nport backlog=4096;
    root $work/root;
    location / {
      fastcgi_pass vessa;
      fastcgi_keep_conn on;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_param REQUEST_METHOD \$request_method;
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_URI \$request_uri;
      fastcgi_param SERVER_PROTOCOL \$server_protocol;
      fastcgi_param GATEWAY_INTERFACE CGI/1.1;
      fastcgi_param REMOTE_ADDR \$remote_addr;
      fastcgi_param HTTP_HOST \$host;
    }
  }
}
CONF
} >"$work/nginx/nginx.conf"
wait_port "$vport"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
wait_port "$nport"

url=http://127.0.0.1:$nport/hello.vessa
body=$(curl -s "$url")
[ "$body" = "<p>Hello, world!</p>" ] || { echo "$url answered: $body" >&2; exit 1; }

rss() { awk '/^VmRSS:/ { print $2 }' /proc/"$vpid"/status; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v < t ? "met" : "MISSED") }'; }
results=()
result() { results+=("$(printf '%-52s %10s %10s  %s' "$1" "$2" "< $3" "$(verdict "$2" "$3")")"); }

# Twelve rounds of a thousand connections at once, each one request.
script=$work/root/hello.vessa
$crowd "127.0.0.1:$vport" burst "$script" 1000 >/dev/null
sleep 1
start=$(rss)
rounds=""
for round in $(seq 12); do
  ok=$($crowd "127.0.0.1:$vport" burst "$script" 1000)
  [ "$ok" = 1000 ] || echo "round $round: $ok of 1000 answers were 200" >&2
  rounds="$rounds $(mb "$(rss)")"
done
sleep 1
echo "RSS MB after each round of 1000 connections (from $(mb "$start")):$rounds"
result "RSS MB grown over 12 rounds of 1000 connections" "$(mb $(($(rss) - start)))" 100

# A thousand idle keep-alive connections held at once.
sleep 1
before=$(rss)
exec {hold}> >($crowd "127.0.0.1:$vport" hold "$script" 1000 >"$work/held")
for _ in $(seq 600); do grep -q '^held' "$work/held" 2>/dev/null && break; sleep 0.1; done
sleep 1
held=$(rss)
grep -q '^held 1000$' "$work/held" || echo "held connections: $(cat "$work/held")" >&2
exec {hold}>&-
result "RSS KB per held idle keep-alive connection" "$(( (held - before) / 1000 ))" 100

# Three loads of a thousand client connections through nginx.
idle=""
for run in 1 2 3; do
  wrk -t4 -c1000 -d"$seconds"s "$url" >"$work/wrk.$run" 2>&1 || true
  grep -E 'Non-2xx|Socket errors' "$work/wrk.$run" | sed "s|^|wrk run $run: |" >&2 || true
  sleep 5
  idle="$idle $(mb "$(rss)")"
done
echo "RSS MB at rest after each wrk -c1000 run:$idle"
result "RSS MB at rest after three wrk -c1000 runs" "$(mb "$(rss)")" 250

# A page that makes five million strings.
answer=$(curl -s -m 300 "http://127.0.0.1:$nport/strings.vessa")
[ "$answer" = 5000000 ] || echo "the strings page answered: $answer" >&2
sleep 10
result "RSS MB 10 s after the five-million-strings page" "$(mb "$(rss)")" 300

echo
printf '%-52s %10s %10s\n' "" figure target
printf '%s\n' "${results[@]}"
