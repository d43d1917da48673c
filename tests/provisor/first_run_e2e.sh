#!/bin/sh
# A first run end to end, as root: provisor behind a real nginx that passes
# /vessa9/admin/ to the default instance's socket, where the instance's
# real vessaserver (as _vessa, the admin app from provisor's home) answers.
# The first run makes provisor's administrator, the instance starts, the
# credential posts reach its admin app once it accepts ("Default instance
# properly configured"), and the same Basic credentials then open the
# instance's admin shell, a wrong password not. nginx's workers run as
# _vessa, whose socket the instance's server makes, so provisor's socket is
# put in that group.
# Usage: first_run_e2e.sh BUILD_TREE
tree=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/../support/nginx_fixture.sh"
. "$here/program_support.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
trap 'program_stop; rm -rf "$work"' EXIT
program_home "$tree/home" "INSERT INTO prov_settings VALUES ('prov_socket_group', '_vessa');"
program_home_build "$tree"
export NGINX_WORKER_USER="_vessa _vessa" NGINX_FASTCGI_KEEP_CONN=off
export NGINX_EXTRA_LOCATIONS="    location /vessa9/admin/ { include /etc/nginx/fastcgi_params; fastcgi_pass unix:$work/instances/default/vessa.fastcgi.sock; }"
nginx_fixture_start "$work" "unix:$PROGRAM_SOCK" || exit 1
sql prov/SQLiteDBs/vessa9_provisor "INSERT INTO prov_settings VALUES ('prov_local_web_url', '$NGINX_URL')"
program_start "$tree/bin/provisor" || { cat prov.out; fault "provisor did not start"; exit 1; }
U=$NGINX_URL
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Origin: $U" -H 'X-Requested-With: XMLHttpRequest' \
  --data-urlencode 'un=first admin' --data-urlencode 'pw=p&w=1' "$U/")" = 302 ] || fault "the first run was not answered 302"
[ "$(grep -E '^(Attempting|Default|Unable)' prov.out)" = "Attempting to initialize new instance
Default instance properly configured" ] || fault "the first run's lines: $(cut -c1-200 prov.out)"
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(code -u 'first admin:p&w=1' "$U/vessa9/admin/Admin.html")" = 200 ] || fault "the instance's shell with the credentials: $(code -u 'first admin:p&w=1' "$U/vessa9/admin/Admin.html")"
[ "$(code -u 'first admin:wrong' "$U/vessa9/admin/Admin.html")" = 401 ] || fault "the instance's shell with a wrong password"
[ "$(code -u 'first admin:p&w=1' "$U/")" = 200 ] || fault "provisor's listing with the credentials"
exit $failed
