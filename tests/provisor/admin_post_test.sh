#!/bin/sh
# The first run's credential posts (prov_post_admin_credentials) against a
# stub web server that answers each case's statuses in turn and logs every
# request: ten 503s give ten requests and ten waits of 2 s, then false; a
# 200 on the third gives three requests; a 400 (an instance initialized
# already) counts as done, a 403 or a 404 ends the attempts at once as
# failed; a post never answered is given up after prov_post_timeout (1 s
# here) and the next is made; no server at all gives ten attempts without
# waits. Every post
# carries the local origin, the XHR header and exactly the two fields,
# percent-encoded.
# Usage: admin_post_test.sh VESSA9_RUN BUILD_HOME PROVISOR_MODULE CREATOR_MODULE MANAGER_MODULE
run=$1
build_home=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/../support/nginx_fixture.sh"
. "$here/provisor_home.sh"
stub_pid=
trap '[ -z "$stub_pid" ] || kill $stub_pid 2>/dev/null; rm -rf "$work"' EXIT
provisor_home "$3" "$4" "$5"

port=$(nginx_fixture_free_port)
cat >stub.py <<'PY'
import http.server, sys, threading
answers = {"503s": [503] * 10, "third": [503, 503, 200], "done": [400], "refused": [403], "missing": [404],
           "hang": [None, 200]}
log = open(sys.argv[2], "a", buffering=1)
class Stub(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        case = self.path.split("/")[1]
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        log.write("%s %s %s %s %s\n" % (case, self.path, body, self.headers.get("Origin"), self.headers.get("X-Requested-With")))
        code = answers[case].pop(0)
        if code is None:
            threading.Event().wait()
        self.send_response(code)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Stub).serve_forever()
PY
/usr/bin/python3 stub.py "$port" requests &
stub_pid=$!
for i in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
dead=$(nginx_fixture_free_port)

cat >drive.vessa <<VESSA
prov_set_setting('prov_post_timeout', '1')
with c in (: 'missing', 'refused', 'done', 'third', '503s', 'hang') do {
  prov_set_setting('prov_local_web_url', 'http://127.0.0.1:$port/' + #c)
  local(t = micros, ok = prov_post_admin_credentials('a&b=c d', 'p w=1'))
  stdoutnl(#c + ' ' + #ok + ' ' + ((micros - #t) / 1000000))
}
prov_set_setting('prov_local_web_url', 'http://127.0.0.1:$dead')
local(t = micros, ok = prov_post_admin_credentials('a', 'b'))
stdoutnl('none ' + #ok + ' ' + ((micros - #t) / 1000000))
VESSA
VESSA9_HOME=$work/prov VESSA9_MASTER_HOME=$build_home timeout 90 "$run" drive.vessa >out 2>&1
# Case, result and whole seconds: the waits are 2 s each, within 2 s more.
awk '{ print $1, $2 }' out >got
printf 'missing false\nrefused false\ndone true\nthird true\n503s false\nhang true\nnone false\n' >want
cmp -s got want || fault "the results: $(cat out)"
seconds() { awk -v c="$1" '$1 == c { print $3 }' out; }
within() { [ "$(seconds "$1")" -ge "$2" ] && [ "$(seconds "$1")" -le "$(($2 + 2))" ] || fault "$1 took $(seconds "$1") s, not $2"; }
within missing 0
within refused 0
within done 0
within third 4
within 503s 20
within hang 1
within none 0
for c in missing:1 refused:1 done:1 third:3 503s:10 hang:2; do
  n=$(awk -v c="${c%:*}" '$1 == c' requests | wc -l)
  [ "$n" = "${c#*:}" ] || fault "${c%:*}: $n requests"
done
[ "$(sort -u requests | awk '{ print $2, $3, $4, $5 }' | sort -u | sed "s/:$port//")" = "/503s/vessa9/admin/initialize.form.xhr un=a%26b%3Dc%20d&pw=p%20w%3D1 http://127.0.0.1 XMLHttpRequest
/done/vessa9/admin/initialize.form.xhr un=a%26b%3Dc%20d&pw=p%20w%3D1 http://127.0.0.1 XMLHttpRequest
/hang/vessa9/admin/initialize.form.xhr un=a%26b%3Dc%20d&pw=p%20w%3D1 http://127.0.0.1 XMLHttpRequest
/missing/vessa9/admin/initialize.form.xhr un=a%26b%3Dc%20d&pw=p%20w%3D1 http://127.0.0.1 XMLHttpRequest
/refused/vessa9/admin/initialize.form.xhr un=a%26b%3Dc%20d&pw=p%20w%3D1 http://127.0.0.1 XMLHttpRequest
/third/vessa9/admin/initialize.form.xhr un=a%26b%3Dc%20d&pw=p%20w%3D1 http://127.0.0.1 XMLHttpRequest" ] ||
  fault "the posts: $(cat requests)"
exit $failed
