#!/bin/sh
# The server program's command line before anything else happens: an
# argument that is no option prints only the usage line, naming the program
# as it was started, and fails; a value option given last fails through the
# closing text with the position out of range; -fstdin fails so when
# standard input is no listening socket.
# Usage: usage.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
server_home "$work/home"
export VESSA9_HOME="$work/home"
unset VESSA9_PRINT_FAILURES VESSASERVER_USER VESSASERVER_GROUP VESSASERVER_FASTCGIPORT

usage=' [-p tcp_listen_port] [-addr tcp_bind_address] [-fproxy fcgi_proxy_socket] [-flisten fcgi_listen_socket] [-user user] [-group group]'
for args in '-x' '-p=80' '-p80' '-p 40090 -addr 127.0.0.1 -x' '-d -p80'; do
  "$SERVER" $args >out 2>err
  status=$?
  expect "usage after '$args'" 1 <<OUT
Usage: $SERVER$usage
OUT
  [ -s err ] && fault "usage after '$args' wrote to standard error: $(cat err)"
done

# The path as started, not as resolved.
(cd "$(dirname "$SERVER")" && "./$(basename "$SERVER")" -x) >out 2>err
status=$?
expect "usage of a relative path" 1 <<OUT
Usage: ./$(basename "$SERVER")$usage
OUT

# A value option last: the closing text, its stack below it, then the
# failure on standard error unless failures are printed elsewhere.
"$SERVER" -p >out 2>err
status=$?
[ "$status" = 1 ] || fault "-p last: status $status, expected 1"
[ "$(head -n 1 out)" = "Vessa Server closing (-1) Position was out of range: 3 max is 2" ] ||
  fault "-p last printed: $(cat out)"
sed -n 2p out | grep -q 'vessaserver.vessa' || fault "-p last printed no stack: $(cat out)"
[ "$(cat err)" = "A Failure: -1 Position was out of range: 3 max is 2" ] || fault "-p last, standard error: $(cat err)"
VESSA9_PRINT_FAILURES=1 "$SERVER" -user >out 2>err
status=$?
[ "$status" = 1 ] || fault "-user last: status $status, expected 1"
grep -qxF "Vessa Server closing (-1) Position was out of range: 3 max is 2" out || fault "-user last printed: $(cat out)"
grep -q 'A Failure' err && fault "-user last printed the failure with VESSA9_PRINT_FAILURES set"

# -fstdin over a file or a pipe fails at once rather than wait for
# connections that never come.
fstdin='Standard input is not a listening socket (-fstdin)'
echo text >plain
for input in file pipe; do
  if [ $input = file ]; then
    timeout 30 "$SERVER" -fstdin <plain >out 2>err
  else
    echo text | timeout 30 "$SERVER" -fstdin >out 2>err
  fi
  status=$?
  [ "$status" = 1 ] || fault "-fstdin over a $input: status $status, expected 1"
  [ "$(head -n 1 out)" = "Vessa Server closing (-1) $fstdin" ] || fault "-fstdin over a $input printed: $(cat out)"
  [ "$(cat err)" = "A Failure: -1 $fstdin" ] || fault "-fstdin over a $input, standard error: $(cat err)"
done
exit $failed
