#!/bin/sh
# Start-up scripts: every file below VessaStartup/ runs once, depth first in
# name order, before the server listens, except those below a name that
# begins with "-" or "."; a script that does not compile or that fails is
# reported with its stack and the next one runs. The home's own path may
# hold such names. The status object's uptime counts the start-up scripts.
# Usage: startup.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
port=$(nginx_fixture_free_port)
unset VESSA9_PRINT_FAILURES VESSASERVER_USER VESSASERVER_GROUP VESSASERVER_FASTCGIPORT

# The home lies below a dot-folder and a dash-folder.
home=$work/.dot/-dash/home
server_home "$home"
export VESSA9_HOME="$home"
s=$home/VessaStartup
mkdir -p "$s/sub" "$s/-off"
cat >"$s/a.vessa" <<'VESSA'
define startup_fromA() => 'defined by a'
stdoutnl('a ran')
VESSA
echo "stdoutnl('b ran, ' + startup_fromA())" >"$s/sub/b.vessa"
echo "stdoutnl('.h ran')" >"$s/.h.vessa"
echo "stdoutnl('c ran')" >"$s/-off/c.vessa"
echo "stdoutnl('bad' + )" >"$s/bad.vessa"
echo "fail(-1, 'no')" >"$s/f.vessa"

server_until "Starting fastcgi server on 127.0.0.1:$port" out "$SERVER" -p $port -addr 127.0.0.1
[ "$status" = running ] || fault "the server did not keep running: status $status"
grep -v '^[0-9]*:[0-9]* ' out >lines
cat >want <<OUT
a ran
Failure while running startup script: $s/bad.vessa -1 Parser error. $s/bad.vessa: $(sed -n 's/.*Parser error\. [^:]*: //p' out)
Failure while running startup script: $s/f.vessa -1 no
b ran, defined by a
Starting fastcgi server on 127.0.0.1:$port
OUT
cmp -s want lines || { fault "start-up scripts: the output differs"; diff -u want lines; }
grep -q "Parser error\. $s/bad.vessa: .* line: 1, col: [0-9]*\$" out || fault "the parser error names no position: $(cat out)"
# Each failure line has its stack below it.
sed -n '/startup script: .*bad.vessa/{n;p;}' out | grep -q '^[0-9]*:[0-9]* ' || fault "the syntax error has no stack"
sed -n '/startup script: .*f.vessa/{n;p;}' out | grep -q "^[0-9]*:[0-9]* $s/f.vessa\$" || fault "the failure has no stack"

# A missing start-up folder is made; an empty one runs nothing.
home2=$work/home2
server_home "$home2"
rmdir "$home2/VessaStartup"
VESSA9_HOME=$home2 server_until "Starting fastcgi server on 127.0.0.1:$port" out "$SERVER" -p $port -addr 127.0.0.1
expect "missing start-up folder" running <<OUT
Starting fastcgi server on 127.0.0.1:$port
OUT
[ -d "$home2/VessaStartup" ] || fault "the start-up folder was not made"

# The status object exists before the start-up scripts run and keeps its
# moment; its uptime counts the time they take.
home3=$work/home3
server_home "$home3"
cat >"$home3/VessaStartup/1.vessa" <<'VESSA'
local(s = vessapro_system_status)
stdoutnl(#s->start->asString == vessapro_system_status->start->asString)
stdoutnl(#s->start->isA(::date) > 0)
sleep(1500)
VESSA
echo "stdoutnl(vessapro_system_status->uptime->asString)" >"$home3/VessaStartup/2.vessa"
VESSA9_HOME=$home3 server_until "Starting fastcgi server on 127.0.0.1:$port" out "$SERVER" -p $port -addr 127.0.0.1
sed -n 3p out | grep -qx '0:00:0[123]' || fault "uptime after 1.5 s of start-up: $(sed -n 3p out)"
sed 3d out >lines
cat >want <<OUT
true
true
Starting fastcgi server on 127.0.0.1:$port
OUT
cmp -s want lines || { fault "status object: the output differs"; diff -u want lines; }
exit $failed
