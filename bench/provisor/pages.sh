#!/bin/sh
# Provisor's pages against their targets, run as root in a scratch folder
# with the tree's build behind a real nginx against real instances
# (printed, not asserted; the waits are generous): (1) status.xhr with 20
# instances, median of 21 with the lowest and highest, target under 1 s;
# then in Chromium (pages_bench.py): (2) "+ Add" to the new block green,
# target under 8 s; (3) a kill, a disable and an enable each shown in the
# browser, target within 3.5 s (the 3000 ms poll and one answer); (4) two
# browsers polling for PAGES_SOAK_SECONDS (default 1800): provisor's open
# descriptors and resident size after two minutes and at the end, target flat
# within 10 %.
# Usage: bench/provisor/pages.sh [TREE]
tree=$(cd "${1:-build}" && pwd) || exit 1
repo=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 1; }
. "$repo/tests/support/script_test.sh"
trap 'program_stop; rm -rf "$work"' EXIT
. "$repo/tests/support/nginx_fixture.sh"
. "$repo/tests/provisor/program_support.sh"
. "$repo/tests/provisor/pages_support.sh"
pages_start "$tree" || { cat prov.out; echo "provisor did not start"; exit 1; }

# (1) 19 more instances, all running, then the status read 21 times.
for n in $(seq 2 20); do
  xhr --data "prov_name=bench$n&prov_host=%&prov_url=&prov_user=_vessa&prov_group=_vessa" \
    --data-urlencode "prov_home_dst=$work/instances" "$U/provision.html" | json 'o["last_status"]' | grep -qx OK ||
    echo "--- instance $n was not made"
done
for n in $(seq 1 20); do wait_status "$n" 's["running"]' 60 || echo "--- instance $n does not run"; done
for i in $(seq 21); do curl -s -o /dev/null -w '%{time_total}\n' $AUTH "$U/status.xhr"; done | sort -n >status.times
echo "status.xhr, 20 instances: median $(sed -n 11p status.times) s (lowest $(head -n 1 status.times), highest $(tail -n 1 status.times)); target under 1 s"
# The extra instances go, so the browser's page holds two blocks.
for n in $(seq 2 20); do xhr --data "id=$n&item=dinst&value=1" "$U/set.xhr" >/dev/null; done

# (2)-(4) in the browser.
/usr/bin/python3 "$repo/bench/provisor/pages_bench.py" "$U" "$PROGRAM_HOME" "$work" "$PROGRAM_PID" "${PAGES_SOAK_SECONDS:-1800}"
