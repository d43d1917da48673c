#!/bin/sh
# The process manager under a steady poll of uptimes, run as root, with a
# program of the test's own that only waits standing in for the server:
# the driver asks for the instance's uptime every 300 ms, as pages polling
# the status do, so the manager's tick never comes; a process killed then
# is still reaped and launched again within a few passes.
# Usage: polls_test.sh VESSA9_RUN BUILD_HOME PROVISOR_MODULE MANAGER_MODULE
run=$1
build_home=$2
. "$(dirname "$0")/../support/script_test.sh"
. "$(dirname "$0")/provisor_home.sh"
manager_case "$3" "$4" "exec sleep 100"
provisor_registry "INSERT INTO prov_settings VALUES ('prov_server_program', '$work/program');
INSERT INTO vessa9_instances (id, name, run_user, home_path) VALUES (1, 'one', 'nobody', '$work/home');"
printf 'prov_process_manager->refreshInstances\nwhile(true) => { prov_process_manager->getUptime(1)\nsleep(300) }\n' >driver.vessa
VESSA9_HOME="$work/prov" VESSA9_MASTER_HOME="$build_home" "$run" driver.vessa >driver.out 2>&1 &
driver_pid=$!
# live: the driver's waiting children that have not ended.
live() { ps --ppid $driver_pid -o pid=,stat=,comm= | awk '$2 !~ /^Z/ && $3 == "sleep" { print $1 }'; }
# until_live TENTHS: until a live child other than the one given shows.
until_live() {
  n=$1
  while :; do
    child=$(live | grep -vx "${2:--}" | head -n 1)
    [ -n "$child" ] && return 0
    n=$((n - 1))
    [ $n -gt 0 ] || return 1
    sleep 0.1
  done
}
until_live 100 || { fault "the instance did not start"; cat driver.out; exit 1; }
first=$child
kill -KILL "$first"
until_live 80 "$first" || fault "the killed instance was not launched again while its uptime was polled"
[ "$(ps --ppid $driver_pid -o stat= | grep -c '^Z')" = 0 ] || fault "a defunct child was kept"
exit $failed
