# A real nginx in front of a FastCGI server, for shell tests. Source it, then:
#   nginx_fixture_start DIR UPSTREAM [ROOT]
# starts nginx with a generated configuration under DIR/nginx (its own
# prefix, pid file, temporary folders and logs) on a free loopback port,
# passing every request to UPSTREAM ("127.0.0.1:PORT" or "unix:/path", or
# several such, separated by spaces, taken in turn) over
# kept connections (upstream keepalive, fastcgi_keep_conn on), with
# SCRIPT_FILENAME set to ROOT (default DIR/root) followed by the path, and
# client_max_body_size 16m; paths under /static/ are ROOT's files, served by
# nginx itself. Workers run as the caller's user, so a socket
# made with the default mode is reachable; a root caller may name another
# in NGINX_WORKER_USER ("user group"). Sets NGINX_PORT, NGINX_URL
# (http://127.0.0.1:PORT) and NGINX_ERROR_LOG. NGINX_WORKERS sets the number
# of workers, 2 by default: each keeps connections of its own to the
# upstream, made when it first passes a request on, so a case that counts
# the server's descriptors runs one. NGINX_FASTCGI_KEEP_CONN=off
# has nginx close each FastCGI connection after its answer, for a server
# that answers one request per connection; NGINX_EXTRA_LOCATIONS, when set,
# is placed in the server block as it is (more location blocks). nginx_fixture_stop stops it;
# it also stops at the shell's exit, before the exit trap set earlier, and
# when the shell is killed.
#   nginx_fixture_free_port
# prints a loopback TCP port that nothing listens on now (below
# NGINX_FIXTURE_PORT_LIMIT when that is set) and that no other live test
# shell holds: each port printed is held for the calling shell until it
# exits, so that cases running side by side never pick the same one.

# A port below the system's range for outgoing connections (whose local
# ports would make a bind fail) and not among the listening sockets of
# /proc/net/tcp: 20000 up to that range, or 10000-19999 when it starts lower.
nginx_fixture_free_port() {
  nginx_fixture_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  nginx_fixture_base=20000
  [ "$nginx_fixture_low" -gt 21000 ] || nginx_fixture_base=10000 nginx_fixture_low=20000
  # A caller may keep its ports below a bound of its own.
  [ -n "${NGINX_FIXTURE_PORT_LIMIT:-}" ] && [ "$NGINX_FIXTURE_PORT_LIMIT" -lt "$nginx_fixture_low" ] &&
    nginx_fixture_low=$NGINX_FIXTURE_PORT_LIMIT
  while :; do
    set -- $(od -An -N2 -tu2 /dev/urandom)
    nginx_fixture_port=$((nginx_fixture_base + $1 % (nginx_fixture_low - nginx_fixture_base)))
    nginx_fixture_hex=$(printf '%04X' "$nginx_fixture_port")
    if ! awk -v p=":$nginx_fixture_hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
      /proc/net/tcp /proc/net/tcp6 2>/dev/null && nginx_fixture_hold_port "$nginx_fixture_port"; then
      echo "$nginx_fixture_port"
      return 0
    fi
  done
}

# Holds the port for this shell: a folder named after it, made atomically,
# with the holder's process id inside. A hold whose holder has exited is
# taken over. Fails when a live shell holds the port.
nginx_fixture_hold_port() {
  # Outside TMPDIR, which a case may point at a folder it checks.
  nginx_fixture_holds=/tmp/vessa9-test-ports-$(id -u)
  mkdir -p "$nginx_fixture_holds" 2>/dev/null
  nginx_fixture_hold=$nginx_fixture_holds/$1
  if ! mkdir "$nginx_fixture_hold" 2>/dev/null; then
    nginx_fixture_holder=$(cat "$nginx_fixture_hold/pid" 2>/dev/null) || return 1
    [ -n "$nginx_fixture_holder" ] && ! kill -0 "$nginx_fixture_holder" 2>/dev/null || return 1
    # Its holder is gone: of the shells that see that, the one whose rename
    # succeeds takes the port.
    mv "$nginx_fixture_hold" "$nginx_fixture_hold.$$" 2>/dev/null || return 1
    rm -rf "$nginx_fixture_hold.$$"
    mkdir "$nginx_fixture_hold" 2>/dev/null || return 1
  fi
  echo $$ >"$nginx_fixture_hold/pid"
}

nginx_fixture_config() {
  cat <<CONF
daemon on;
worker_processes ${NGINX_WORKERS:-2};
$( [ "$(id -u)" = 0 ] && echo "user ${NGINX_WORKER_USER:-$(id -un) $(id -gn)};" )
pid $NGINX_PREFIX/nginx.pid;
error_log $NGINX_ERROR_LOG warn;
events { worker_connections 2048; }
http {
  log_format upstreams '\$remote_addr - \$remote_user [\$time_local] "\$request" \$status \$body_bytes_sent "\$http_referer" "\$http_user_agent" \$upstream_addr';
  access_log $NGINX_PREFIX/logs/access.log upstreams;
  client_body_temp_path $NGINX_PREFIX/tmp/body;
  proxy_temp_path $NGINX_PREFIX/tmp/proxy;
  fastcgi_temp_path $NGINX_PREFIX/tmp/fastcgi;
  uwsgi_temp_path $NGINX_PREFIX/tmp/uwsgi;
  scgi_temp_path $NGINX_PREFIX/tmp/scgi;
  client_max_body_size 16m;
  upstream fastcgi_backend {
$(for u in $2; do echo "    server $u;"; done)
    keepalive 32;
  }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $3;
    location / {
      fastcgi_pass fastcgi_backend;
      fastcgi_keep_conn ${NGINX_FASTCGI_KEEP_CONN:-on};
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_METHOD \$request_method;
      fastcgi_param CONTENT_TYPE \$content_type;
      fastcgi_param CONTENT_LENGTH \$content_length;
      fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
      fastcgi_param REQUEST_URI \$request_uri;
      fastcgi_param DOCUMENT_URI \$document_uri;
      fastcgi_param DOCUMENT_ROOT \$document_root;
      fastcgi_param SERVER_PROTOCOL \$server_protocol;
      fastcgi_param REQUEST_SCHEME \$scheme;
      fastcgi_param GATEWAY_INTERFACE CGI/1.1;
      fastcgi_param REMOTE_ADDR \$remote_addr;
      fastcgi_param REMOTE_PORT \$remote_port;
      fastcgi_param SERVER_ADDR \$server_addr;
      fastcgi_param SERVER_PORT \$server_port;
      fastcgi_param SERVER_NAME \$server_name;
      fastcgi_param HTTP_HOST \$host;
    }
    location /static/ {
      sendfile on;
    }
${NGINX_EXTRA_LOCATIONS:-}
  }
}
CONF
}

nginx_fixture_start() {
  NGINX_PREFIX=$1/nginx
  NGINX_ERROR_LOG=$NGINX_PREFIX/logs/error.log
  mkdir -p "$NGINX_PREFIX/logs" "$NGINX_PREFIX/tmp" "${3:-$1/root}"
  # Runs before whatever the caller's exit trap already does.
  trap >"$NGINX_PREFIX/traps"
  nginx_fixture_exit=$(sed -n "s/^trap -- '\\(.*\\)' EXIT$/\\1/p" "$NGINX_PREFIX/traps")
  trap "nginx_fixture_stop; $nginx_fixture_exit" EXIT
  # A test ended by a signal still runs its exit trap; one killed outright
  # leaves the watcher below, which stops nginx once the shell is gone.
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  for nginx_fixture_try in 1 2 3 4 5; do
    NGINX_PORT=$(nginx_fixture_free_port)
    nginx_fixture_config "$1" "$2" "${3:-$1/root}" >"$NGINX_PREFIX/nginx.conf"
    if nginx -p "$NGINX_PREFIX" -c "$NGINX_PREFIX/nginx.conf" 2>"$NGINX_PREFIX/start.err"; then
      NGINX_URL=http://127.0.0.1:$NGINX_PORT
      nginx_fixture_watch $$ "$NGINX_PREFIX" </dev/null >/dev/null 2>&1 &
      return 0
    fi
  done
  cat "$NGINX_PREFIX/start.err" >&2
  return 1
}

# nginx_fixture_watch PID PREFIX: once PID is gone, stops the nginx of PREFIX
# that it watched. A fixture started again in the same prefix before the
# watcher woke has a master of its own, which the watcher leaves running.
nginx_fixture_watch() {
  nginx_fixture_watched=
  while kill -0 "$1" 2>/dev/null; do
    [ -n "$nginx_fixture_watched" ] || nginx_fixture_watched=$(cat "$2/nginx.pid" 2>/dev/null)
    sleep 1
  done
  [ -n "$nginx_fixture_watched" ] || nginx_fixture_watched=$(cat "$2/nginx.pid" 2>/dev/null)
  [ "$(cat "$2/nginx.pid" 2>/dev/null)" = "$nginx_fixture_watched" ] || return 0
  NGINX_PREFIX=$2
  nginx_fixture_stop
}

# Stops the master and waits until its workers are gone.
nginx_fixture_stop() {
  [ -n "$NGINX_PREFIX" ] && [ -f "$NGINX_PREFIX/nginx.pid" ] || return 0
  nginx_fixture_pid=$(cat "$NGINX_PREFIX/nginx.pid")
  kill -QUIT "$nginx_fixture_pid" 2>/dev/null
  for nginx_fixture_wait in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    kill -0 "$nginx_fixture_pid" 2>/dev/null || break
    sleep 0.25
  done
  kill -KILL "$nginx_fixture_pid" 2>/dev/null
  rm -f "$NGINX_PREFIX/nginx.pid"
}
