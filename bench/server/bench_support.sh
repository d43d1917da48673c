# Sourced by the server benchmarks once tree is set: a work folder with a
# page root and a home over the tree's libraries, removed at exit after the
# processes in pids and the nginx and php-fpm started under it are stopped,
# and loopback ports to listen on; and the install of the packages they
# need.

# install_missing PACKAGE...: installs the Debian packages not installed yet.
install_missing() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

work=$(mktemp -d)
chmod 755 "$work"
pids=()
stop_all() {
  [ -f "$work/nginx/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  [ -f "$work/php/php-fpm.pid" ] && kill -QUIT "$(cat "$work/php/php-fpm.pid")" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap stop_all EXIT
mkdir -p "$work/root" "$work/home/VessaStartup"
ln -s "$tree/home/VessaLibraries" "$work/home/VessaLibraries"
# With BENCH_APPS=1 the home also holds the tree's apps, so the server
# mounts the admin app as an installed one does.
if [ "${BENCH_APPS:-0}" = 1 ]; then
  ln -s "$tree/home/VessaApps" "$work/home/VessaApps"
fi

# listening PORT: whether something listens on the loopback TCP port.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { f = 1 } END { exit !f }' /proc/net/tcp
}

# free_port: a port nothing listens on and no earlier call chose, in port,
# below the kernel's ephemeral range, which the clients of a loaded machine
# may hold.
taken=" "
free_port() {
  while :; do
    port=$((20000 + RANDOM % 12768))
    case $taken in *" $port "*) continue ;; esac
    listening "$port" || { taken="$taken$port "; return; }
  done
}

# wait_port PORT: waits (at most 120 s: a server under callgrind starts
# slowly) until something listens on it.
wait_port() {
  for _ in $(seq 1200); do
    listening "$1" && return 0
    sleep 0.1
  done
  echo "nothing listens on $1" >&2
  return 1
}

# nginx_head CONNECTIONS LEVEL: the start of an nginx configuration under
# $work/nginx, CONNECTIONS per worker, errors logged from LEVEL, up to the
# shared settings of its http block, which the caller goes on and closes.
nginx_head() {
  cat <<CONF
daemon on;
worker_processes 2;
worker_rlimit_nofile $(($1 * 2));
$( [ "$(id -u)" = 0 ] && echo "user nobody nogroup;" )
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log $2;
events { worker_connections $1; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  keepalive_timeout 5s;
CONF
}
