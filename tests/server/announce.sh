#!/bin/sh
# The listening point the server program announces and hands over, from the
# environment and the options, first match wins: standard input, a UNIX
# socket, a proxy socket, TCP. Relative socket paths (anything not starting
# "//") are joined to the home. Each run must keep listening after its line;
# a port in use ends the run through the closing text.
# Usage: announce.sh SERVER LIBRARIES [FIXED]: with FIXED, in a mount
# namespace of its own, FIXED/home is bound over /var/vessa/home and /tmp is
# overlaid, so that a socket made there leaves the real /tmp as it was.
# The whole script runs in a network namespace of its own, where no other
# program's connection can hold one of the fixed ports it binds.
if [ -z "$ANNOUNCE_OWN_NETWORK" ]; then
  export ANNOUNCE_OWN_NETWORK=1
  exec unshare --net sh "$0" "$@"
fi
ip link set lo up || exit 1
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "$3" ]; then
  mount -t tmpfs tmpfs /var && mkdir -p /var/vessa/home /var/tmp-upper /var/tmp-work &&
    mount --bind "$3/home" /var/vessa/home &&
    mount -t overlay overlay -o lowerdir=/tmp,upperdir=/var/tmp-upper,workdir=/var/tmp-work /tmp || exit 1
fi
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
unset VESSA9_PRINT_FAILURES VESSASERVER_USER VESSASERVER_GROUP VESSASERVER_FASTCGIPORT

# announces TEXT ARGS...: the run prints only TEXT and keeps listening.
announces() {
  want=$1
  shift
  server_until "$want" out "$SERVER" "$@"
  expect "'$*' ${VESSASERVER_FASTCGIPORT+with the port variable '$VESSASERVER_FASTCGIPORT'}" running <<OUT
$want
OUT
}

if [ -n "$3" ]; then
  export VESSA9_HOME=/var/vessa/home
  announces "Starting fastcgi server on socket /var/vessa/home/vessa.fastcgi.sock" -flisten vessa.fastcgi.sock
  announces "Starting fastcgi server on socket //tmp/fcgi.sock" -flisten //tmp/fcgi.sock
  announces "Starting fastcgi server on socket /var/vessa/home//tmp/fcgi.sock" -flisten /tmp/fcgi.sock
  [ -S /var/vessa/home/tmp/fcgi.sock ] || fault "no socket in the home's tmp folder"
  announces "Starting fastcgi server on 0.0.0.0:8999"
  exit $failed
fi
home=$work/home
server_home "$home"
export VESSA9_HOME="$home"

announces "Starting fastcgi server on 0.0.0.0:8999"
for port in 0 abc ''; do
  VESSASERVER_FASTCGIPORT=$port announces "Starting fastcgi server on 0.0.0.0:8999"
done
VESSASERVER_FASTCGIPORT=40080abc announces "Starting fastcgi server on 0.0.0.0:40080"
announces "Starting fastcgi server on 0.0.0.0:40082" -P 40081 -p 40082
announces "Starting fastcgi server on 0.0.0.0:40083" -app x -p 40083
announces "Starting fastcgi server on 127.0.0.1:40084" -p 40084 -addr 127.0.0.1
announces "Starting fastcgi server on socket $home/s.sock" -flisten s.sock
[ -S "$home/s.sock" ] || fault "-flisten made no socket at $home/s.sock"
announces "Starting fastcgi server on 127.0.0.1:40084" -flisten '' -p 40084 -addr 127.0.0.1
announces "Starting fastcgi server on socket $home/a" -flisten a -fproxy b
announces "Starting fastcgi server on proxy socket $home/b" -fproxy b
[ -S "$home/b" ] || fault "-fproxy made no socket at $home/b"

# A listening socket on standard input, as spawn-fcgi hands it over.
server_until "Starting fastcgi server" out spawn-fcgi -n -a 127.0.0.1 -p 40085 -- "$SERVER" -fstdin -p 40084
expect "-fstdin" running <<OUT
Starting fastcgi server
OUT

# A port in use: the line, then the closing text.
"$SERVER" -p 40084 -addr 127.0.0.1 >first 2>&1 </dev/null &
first=$!
server_wait_listening 40084 || fault "nothing listens on 40084: $(cat first)"
timeout 60 "$SERVER" -p 40084 -addr 127.0.0.1 >out 2>err </dev/null
status=$?
kill $first
wait $first
[ "$status" = 1 ] || fault "port in use: status $status"
[ "$(head -n 2 out)" = "Starting fastcgi server on 127.0.0.1:40084
Vessa Server closing (98) OS error: 98 Address already in use" ] || fault "port in use printed: $(cat out)"

# The fixed home, in a mount namespace of its own (this script again, given
# the folders to bind): a relative path, a full path written with two
# slashes, a path with one slash taken below the home, and TCP.
mkdir -p "$work/fixed/home/tmp"
server_home "$work/fixed/home"
unshare --mount --propagation private sh "$here/announce.sh" "$SERVER" "$LIBRARIES" "$work/fixed" || failed=1
exit $failed
