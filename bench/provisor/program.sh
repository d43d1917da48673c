#!/bin/sh
# Provisor's program against its targets, run as root in a scratch folder
# with the tree's build behind a real nginx (printed, not asserted):
# (1) start to its socket accepting, median of 5 starts with the lowest and
# highest, target under 2 s; (2) ten credential posts that nginx answers
# 503, through the provisor module, target 20 s +- 1.5 s; (3) a first run
# posted to provisor to its default instance's vessaserver accepting on
# the instance's socket, attempts included, target under 25 s.
# Usage: bench/provisor/program.sh [TREE]
tree=$(cd "${1:-build}" && pwd) || exit 1
repo=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 1; }
work=$(mktemp -d) || exit 1
trap 'program_stop; rm -rf "$work"' EXIT
cd "$work" || exit 1
. "$repo/tests/support/nginx_fixture.sh"
. "$repo/tests/provisor/program_support.sh"
program_home "$tree/home" "INSERT INTO prov_settings VALUES ('prov_socket_group', '_vessa');"
# The default instance is copied from this home and runs on it.
program_home_build "$tree"
# The instance's vessaserver makes its socket for its own user alone, so
# nginx's workers run as that user, and provisor's socket is put in its
# group.
export NGINX_WORKER_USER="_vessa _vessa" NGINX_FASTCGI_KEEP_CONN=off
export NGINX_EXTRA_LOCATIONS="    location /busy/ { return 503; }
    location /vessa9/admin/ { include /etc/nginx/fastcgi_params; fastcgi_pass unix:$work/instances/default/vessa.fastcgi.sock; }"
nginx_fixture_start "$work" "unix:$PROGRAM_SOCK" || exit 1
sqlite3 prov/SQLiteDBs/vessa9_provisor "INSERT INTO prov_settings VALUES ('prov_local_web_url', '$NGINX_URL')"

# (1) A start to the socket accepting, each after the last one ended.
cat >start.py <<'PY'
import os, socket, subprocess, sys, time
env = dict(os.environ, VESSA9_HOME=sys.argv[2], VESSA9_MASTER_HOME=sys.argv[3])
path = os.path.join(sys.argv[2], "vessa9.pv.fastcgi.sock")
times = []
for i in range(5):
    t = time.monotonic()
    p = subprocess.Popen([sys.argv[1]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(path)
            break
        except OSError:
            time.sleep(0.005)
        finally:
            s.close()
    times.append(time.monotonic() - t)
    p.kill()
    p.wait()
times.sort()
print("start to a socket accepting: median %.2f s (%.2f-%.2f), target under 2 s" % (times[2], times[0], times[-1]))
PY
/usr/bin/python3 start.py "$tree/bin/provisor" "$PROGRAM_HOME" "$tree/home"

# (2) Ten posts answered 503, with their waits.
cat >busy.vessa <<VESSA
prov_set_setting('prov_local_web_url', '$NGINX_URL/busy')
local(t = micros, ok = prov_post_admin_credentials('a', 'b'))
stdoutnl('ten 503 attempts: ' + ((micros - #t) / 1000)->asString + ' ms (done: ' + #ok + '), target 20 s +- 1.5 s')
prov_set_setting('prov_local_web_url', '$NGINX_URL')
VESSA
VESSA9_HOME=$PROGRAM_HOME VESSA9_MASTER_HOME=$tree/home "$tree/bin/vessa9_run" busy.vessa
echo "  requests: $(grep -c 'POST /busy/' "$NGINX_PREFIX/logs/access.log")"

# (3) A first run to the default instance accepting.
rm -f "$PROGRAM_SOCK"
program_start "$tree/bin/provisor" || { cat prov.out; exit 1; }
t0=$(date +%s%N)
curl -s -o /dev/null -H "Origin: $NGINX_URL" -H 'X-Requested-With: XMLHttpRequest' --data 'un=admin&pw=secret' "$NGINX_URL/"
cat >accept.py <<'PY'
import socket, sys, time
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(sys.argv[1]); sys.exit(0)
    except OSError:
        time.sleep(0.02)
    finally:
        s.close()
sys.exit(1)
PY
/usr/bin/python3 accept.py "$work/instances/default/vessa.fastcgi.sock" && accepted=yes || accepted=no
t1=$(date +%s%N)
echo "first run to the default instance accepting: $(( (t1 - t0) / 1000000 )) ms (accepting: $accepted), target under 25 s"
grep -E '^(Attempting|Default|Unable)' prov.out | sed 's/^/  /'
