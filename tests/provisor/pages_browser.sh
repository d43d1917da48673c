#!/bin/sh
# Provisor's server page in Chromium (pages_browser.py) against real
# instances behind a real nginx: one nginx, one provisor, one browser.
# Usage: pages_browser.sh BUILD_TREE
tree=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/../support/nginx_fixture.sh"
. "$here/program_support.sh"
. "$here/pages_support.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
[ -x /usr/bin/chromium ] || { echo "skipped: no chromium"; exit 0; }
trap 'program_stop; rm -rf "$work"' EXIT
pages_start "$tree" || { cat prov.out; fault "provisor or its default instance did not start"; exit 1; }
/usr/bin/python3 "$here/pages_browser.py" "$U" "$PROGRAM_HOME" "$NGINX_PREFIX/logs/access.log" "$work" "$PROGRAM_PID" ||
  failed=1
exit $failed
