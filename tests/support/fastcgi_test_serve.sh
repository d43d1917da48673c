# The test FastCGI server on a loopback port of its own, for shell tests
# that speak to it with the test client. Source it after nginx_fixture.sh,
# then:
#   fastcgi_test_serve SERVER CLIENT PAGE [PRELUDE]
# stops the server an earlier call started, starts SERVER on a free port
# with PRELUDE (a script it runs first, '' or none for none) and its log in
# server.log, and waits until CLIENT is answered for PAGE. Sets port and
# server_pid.
fastcgi_test_serve() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  port=$(nginx_fixture_free_port)
  WEB_TEST_PRELUDE=${4:-} WEB_TEST_LISTEN=tcp:$port "$1" >server.log 2>&1 &
  server_pid=$!
  for try in $(seq 1 100); do
    "$2" "127.0.0.1:$port" one "$3" n=1 >out 2>/dev/null && break
    sleep 0.1
  done
}
