#!/bin/sh
# Provisor's first run in a real browser (program_browser.py), behind a
# real nginx whose workers are in the socket's group; the credential posts
# go to a location nginx answers 404. One nginx, one provisor, one browser.
# Usage: program_browser.sh PROVISOR BUILD_HOME
provisor=$1
build_home=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/../support/nginx_fixture.sh"
. "$here/program_support.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
[ -x /usr/bin/chromium ] || { echo "skipped: no chromium"; exit 0; }
trap 'program_stop; rm -rf "$work"' EXIT
export NGINX_WORKER_USER="www-data www-data" NGINX_FASTCGI_KEEP_CONN=off
export NGINX_EXTRA_LOCATIONS='    location /vessa9/admin/ { return 404; }'
program_home "$build_home" ""
nginx_fixture_start "$work" "unix:$PROGRAM_SOCK" || exit 1
sql prov/SQLiteDBs/vessa9_provisor "INSERT INTO prov_settings VALUES ('prov_local_web_url', '$NGINX_URL')"
program_start "$provisor" || { cat prov.out; exit 1; }
/usr/bin/python3 "$here/program_browser.py" "$NGINX_URL" "$PROGRAM_HOME" "$NGINX_PREFIX/logs/access.log" || failed=1
exit $failed
