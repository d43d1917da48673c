#!/usr/bin/env bash
# One page served by vessaserver and by php-fpm, each behind the same nginx
# over loopback TCP with kept upstream connections, loaded by wrk in turn:
# requests per second and latency with and without client keep-alive, the
# summed resident and proportional memory of each peer idle after one
# request, and a profile of vessaserver under load.
# Usage: bench/server/run.sh [TREE] [SECONDS]   (run under taskset -c 0-5)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "${1:-$root_dir/build}" && pwd)
seconds=${2:-30}
warmup=5

source "$root_dir/bench/server/bench_support.sh"
install_missing nginx-light wrk curl php8.2-fpm php8.2-opcache linux-perf
mkdir -p "$work/nginx/logs" "$work/nginx/tmp" "$work/php"
printf "<p>Hello, [ 'world' ]!</p>\n" >"$work/root/hello.vessa"
printf "<p>Hello, <?php echo 'world'; ?>!</p>\n" >"$work/root/hello.php"
free_port; vport=$port
free_port; pport=$port
free_port; nvport=$port
free_port; npport=$port

VESSA9_THREAD_WORKERS_COUNT=8 VESSA9_HOME=$work/home "$tree/bin/vessaserver" -p "$vport" -addr 127.0.0.1 \
  >"$work/vessaserver.out" 2>&1 </dev/null &
vpid=$!
pids+=("$vpid")

cat >"$work/php/php-fpm.conf" <<CONF
[global]
pid = $work/php/php-fpm.pid
error_log = $work/php/error.log
daemonize = yes
[www]
user = nobody
group = nogroup
listen = 127.0.0.1:$pport
pm = static
pm.max_children = 8
CONF
# Debian's scan folder loads opcache; this file turns it on.
cat >"$work/php/php.ini" <<CONF
opcache.enable=1
opcache.validate_timestamps=0
CONF
php-fpm8.2 -R -y "$work/php/php-fpm.conf" -c "$work/php/php.ini"

page_params() {
  cat <<CONF
      fastcgi_keep_conn on;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
      fastcgi_param REQUEST_METHOD \$request_method;
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_URI \$request_uri;
      fastcgi_param DOCUMENT_ROOT \$document_root;
      fastcgi_param SERVER_PROTOCOL \$server_protocol;
      fastcgi_param GATEWAY_INTERFACE CGI/1.1;
      fastcgi_param REMOTE_ADDR \$remote_addr;
      fastcgi_param SERVER_PORT \$server_port;
      fastcgi_param SERVER_NAME \$server_name;
      fastcgi_param HTTP_HOST \$host;
CONF
}
{
  nginx_head 4096 warn
  cat <<CONF
  upstream vessa { server 127.0.0.1:$vport; keepalive 32; }
  # A php-fpm child serves one connection until nginx closes it: more kept
  # connections than children (8, over 2 nginx workers) starve new ones.
  upstream php { server 127.0.0.1:$pport; keepalive 4; }
  server {
    listen 127.0.0.1:$nvport;
    root $work/root;
    location / {
      fastcgi_pass vessa;
$(page_params)
    }
  }
  server {
    listen 127.0.0.1:$npport;
    root $work/root;
    location / {
      fastcgi_pass php;
$(page_params)
    }
  }
}
CONF
} >"$work/nginx/nginx.conf"
wait_port "$vport"
wait_port "$pport"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
wait_port "$nvport"
wait_port "$npport"

vurl=http://127.0.0.1:$nvport/hello.vessa
purl=http://127.0.0.1:$npport/hello.php
for url in "$vurl" "$purl"; do
  body=$(curl -s "$url")
  [ "$body" = "<p>Hello, world!</p>" ] || { echo "$url answered: $body" >&2; exit 1; }
done

# The resident and proportional memory of a process and its children, in kB.
memory_of() {
  local rss=0 pss=0 pid
  for pid in "$@"; do
    rss=$((rss + $(awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status)))
    pss=$((pss + $(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup)))
  done
  echo "$rss $pss"
}
php_pids() {
  local master
  master=$(cat "$work/php/php-fpm.pid")
  echo "$master" $(pgrep -P "$master")
}
sleep 2
read -r vrss vpss < <(memory_of "$vpid")
read -r prss ppss < <(memory_of $(php_pids))

# wrk's requests per second and 99th percentile (in ms) of one run; its
# lines on failed requests go to standard error.
load() {
  local out
  out=$(wrk -t4 -c64 -d"$2"s --latency "${@:3}" "$1")
  echo "$out" | grep -E 'Non-2xx|Socket errors' | sed "s|^|$1 ${*:3}: |" >&2 || true
  local rps p99
  rps=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
  p99=$(echo "$out" | awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) sub(/ms$/, "", v); else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } print v }')
  echo "$rps $p99"
}
load "$vurl" "$warmup" >/dev/null
read -r vrps vp99 < <(load "$vurl" "$seconds")
load "$purl" "$warmup" >/dev/null
read -r prps pp99 < <(load "$purl" "$seconds")
short=$((seconds / 3 > 5 ? seconds / 3 : 5))
read -r vrps_close vp99_close < <(load "$vurl" "$short" -H 'Connection: close')
read -r prps_close pp99_close < <(load "$purl" "$short" -H 'Connection: close')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf '\n%-34s %14s %14s %8s\n' "" vessaserver php-fpm ratio
printf '%-34s %14s %14s %8s\n' "requests/s (keep-alive)" "$vrps" "$prps" "$(ratio "$vrps" "$prps")"
printf '%-34s %14s %14s %8s\n' "p99 ms (keep-alive)" "$vp99" "$pp99" "$(ratio "$vp99" "$pp99")"
printf '%-34s %14s %14s %8s\n' "requests/s (Connection: close)" "$vrps_close" "$prps_close" "$(ratio "$vrps_close" "$prps_close")"
printf '%-34s %14s %14s %8s\n' "p99 ms (Connection: close)" "$vp99_close" "$pp99_close" "$(ratio "$vp99_close" "$pp99_close")"
printf '%-34s %14s %14s %8s\n' "RSS kB idle, summed" "$vrss" "$prss" "$(ratio "$vrss" "$prss")"
printf '%-34s %14s %14s %8s\n' "PSS kB idle, summed" "$vpss" "$ppss" "$(ratio "$vpss" "$ppss")"

# Where vessaserver spends its time under load.
if command -v perf >/dev/null; then
  wrk -t4 -c64 -d"$short"s "$vurl" >/dev/null &
  wrkpid=$!
  sleep 1
  perf record -q -p "$vpid" -o "$work/perf.data" -- sleep $((short - 2)) >/dev/null 2>&1 || true
  wait "$wrkpid"
  echo
  echo "vessaserver profile (self, top 25):"
  perf report -q --stdio -i "$work/perf.data" --sort dso,symbol --percent-limit 0.5 2>/dev/null | grep '%' |
    cut -c1-120 | head -25 || true
fi
