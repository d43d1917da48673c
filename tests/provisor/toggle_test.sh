#!/bin/sh
# The process manager's calls, run as root, with a program of the test's
# own that only waits standing in for the server: toggleInstance of an
# unknown id, of a disabled instance with and without a process, of an
# enabled one (which replaces its process), a refresh reaping the ended
# process of an instance disabled in the registry behind the manager's
# back, stopInstance with and without
# a process, getUptime without one, and a launch that does not open. The
# driver counts its own children with ps after each call, defunct ones
# apart, so a closed process that was not reaped shows.
# Usage: toggle_test.sh VESSA9_RUN BUILD_HOME PROVISOR_MODULE MANAGER_MODULE
run=$1
build_home=$2
. "$(dirname "$0")/../support/script_test.sh"
. "$(dirname "$0")/provisor_home.sh"
manager_case "$3" "$4" "exec sleep 100"
provisor_registry "INSERT INTO prov_settings VALUES ('prov_server_program', '$work/program');
INSERT INTO vessa9_instances (id, name, run_user, home_path) VALUES (1, 'one', 'nobody', '$work/home'), (2, 'off', 'nobody', '$work/home');
UPDATE vessa9_instances SET enabled = 'N' WHERE id = 2;"
cat >driver.vessa <<'VESSA'
define children() => {
  local(live = 0, defunct = 0)
  local(ps = sys_process('/bin/ps', (: '--ppid', sys_getpid->asString, '-o', 'stat=,comm=')))
  with line in #ps->readString->split('\n') where #line->contains('sleep') do {
    #line->beginsWith('Z') ? #defunct += 1 | #live += 1
  }
  #ps->close
  return 'live ' + #live + ', defunct ' + #defunct
}
define set(sql::string) => {
  sqlite_db(prov_db_path)->doWithClose => { #1->executeNow(#sql) }
}
// The waiting child ended by a signal, once ps shows it defunct.
define endChild() => {
  local(me = sys_getpid->asString)
  local(k = sys_process('/bin/sh', (: '-c', 'kill $(ps --ppid ' + #me + ' -o pid= -o comm= | awk \'$2 == "sleep" {print $1}\'); i=0; '
                                          + 'until ps --ppid ' + #me + ' -o stat= -o comm= | grep -q "^Z.*sleep" || [ $i -ge 200 ]; do sleep 0.05; i=$((i + 1)); done')))
  #k->wait
  #k->close
}
define say(what::string, result) => stdoutnl(#what + ': ' + #result->asString + '; ' + children)
local(m = prov_process_manager)
say('refresh', #m->refreshInstances)
say('toggle of an unknown id', #m->toggleInstance(99))
say('toggle of a disabled instance without a process', #m->toggleInstance(2))
set("UPDATE vessa9_instances SET enabled = 'N' WHERE id = 1")
say('toggle of a disabled instance with a process', #m->toggleInstance(1))
say('again', #m->toggleInstance(1))
set("UPDATE vessa9_instances SET enabled = 'Y' WHERE id = 1")
say('toggle of an enabled instance without a process', #m->toggleInstance(1))
say('toggle of an enabled instance with a process', #m->toggleInstance(1))
set("UPDATE vessa9_instances SET enabled = 'N' WHERE id = 1")
endChild()
say('refresh once the process of an instance disabled behind its back ended', #m->refreshInstances)
set("UPDATE vessa9_instances SET enabled = 'N' WHERE id = 1")
say('stop with a process', #m->stopInstance(1))
say('stop without one', #m->stopInstance(1))
say('uptime without one', #m->getUptime(1))
set("UPDATE vessa9_instances SET enabled = 'Y', run_user = 'vessa-no-such-user' WHERE id = 1")
say('refresh of a launch that does not open', #m->refreshInstances)
say('uptime', #m->getUptime(1))
VESSA
VESSA9_HOME="$work/prov" VESSA9_MASTER_HOME="$build_home" "$run" driver.vessa 2>&1 | grep -v '^Launching instance' >out
status=$?
expect "the calls" 0 <<'OUT'
refresh: ; live 1, defunct 0
toggle of an unknown id: false; live 1, defunct 0
toggle of a disabled instance without a process: true; live 1, defunct 0
toggle of a disabled instance with a process: true; live 0, defunct 0
again: true; live 0, defunct 0
toggle of an enabled instance without a process: true; live 1, defunct 0
toggle of an enabled instance with a process: true; live 1, defunct 0
refresh once the process of an instance disabled behind its back ended: ; live 0, defunct 0
stop with a process: true; live 0, defunct 0
stop without one: true; live 0, defunct 0
uptime without one: 0; live 0, defunct 0
Instance would not launch: The user was not found
refresh of a launch that does not open: ; live 0, defunct 0
uptime: 0; live 0, defunct 0
OUT
exit $failed
