#!/bin/sh
# The FastCGI answers of the test server as a client built with the tests
# reads them, without a web server between: bodies of several sizes whole
# in records of at most 65535 bytes, the empty STDOUT record and
# END_REQUEST; records framed with the request's own id; kept and closed
# connections; an idle connection ended by the server after its read
# timeout; an aborted request and a client gone mid-request answered with
# nothing, while others are still served.
# Usage: web_framing_test.sh SERVER CLIENT
server=$1
client=$2
support=$(cd "$(dirname "$0")/../../support" && pwd)
. "$support/script_test.sh"
. "$support/nginx_fixture.sh"
. "$support/fastcgi_test_serve.sh"
mkdir root
echo "return 'y' * integer(action_param('n'))" >root/size.vessa
page=$work/root/size.vessa

server_pid=""
trap 'kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT
fastcgi_test_serve "$server" "$client" "$page"

# answered NAME SIZE: out's first line is a whole 200 answer of SIZE bytes
# of 'y', in records of at most 65535 bytes, with the empty STDOUT record
# and END_REQUEST.
answered() {
  head -1 out | awk -v size="$2" '$2 == 200 && $4 == size && $8 <= 65535 && $10 == 1 && $12 == 1 && $14 == 1 { ok = 1 }
    END { exit !ok }' || fault "$1: $(head -1 out)"
}

for size in 0 65535 65536 1048576; do
  "$client" "127.0.0.1:$port" one "$page" "n=$size" >out
  answered "body of $size bytes" $size
  [ "$(sed -n 2p out)" = closed ] || fault "flags 0 with $size bytes: connection $(sed -n 2p out)"
done

"$client" "127.0.0.1:$port" keep2 "$page" n=3 >out
answered "first kept request" 3
sed -n 2p out | awk '$4 == 3 && $12 == 1 { ok = 1 } END { exit !ok }' || fault "second kept request: $(sed -n 2p out)"
[ "$(sed -n 3p out)" = open ] || fault "kept connection: $(sed -n 3p out)"

# Every record of each answer carries its request's own id.
for id in 2 258 65535; do
  FASTCGI_TEST_REQUEST_ID=$id "$client" "127.0.0.1:$port" keep2 "$page" n=3 >out
  awk -v id=$id 'NR <= 2 && $16 == id { n++ } END { exit n != 2 }' out || fault "request id $id: $(cat out)"
done

"$client" "127.0.0.1:$port" abort "$page" >out
[ "$(cat out)" = "written 0" ] || fault "aborted request: $(cat out)"
"$client" "127.0.0.1:$port" gone "$page" n=5 >out
"$client" "127.0.0.1:$port" one "$page" n=5 >out
answered "after an abort and a client gone" 5

"$client" "127.0.0.1:$port" idle >out
idle=$(cat out)
[ "$idle" -ge 10 ] && [ "$idle" -le 12 ] || fault "idle connection closed after $idle s"
kill -0 $server_pid || fault "the server is gone"
exit $failed
