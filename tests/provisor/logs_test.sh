#!/bin/sh
# The process manager's log capture, run as root, with a program of the
# test's own standing in for the server: 40 000 bytes written at once
# reach vessa.out.txt in order over at least three passes of at most
# 16 384 bytes each, a pass with output on both streams writes the output
# log first, and both logs belong to the instance's user with mode 0600;
# the 40 000 bytes of a server that wrote them and ended at once all reach
# its log, where the pass that found it ended had moved the first 16 384
# alone.
# Usage: logs_test.sh VESSA9_RUN BUILD_HOME PROVISOR_MODULE MANAGER_MODULE
run=$1
build_home=$2
. "$(dirname "$0")/../support/script_test.sh"
. "$(dirname "$0")/provisor_home.sh"
manager_case "$3" "$4" "if [ \"\$INSTANCE\" = ended ]; then
  [ -e $work/ended/done ] && exec sleep 100
  touch $work/ended/done
  until [ -e $work/ended/go ]; do sleep 0.05; done
  exec cat $work/want
fi
cat $work/want
echo err >&2
exec sleep 100"
mkdir ended
chown nobody ended
seq -w 1 8000 >want
chmod 755 want
provisor_registry "INSERT INTO prov_settings VALUES ('prov_server_program', '$work/program');
INSERT INTO vessa9_instances (id, name, run_user, home_path) VALUES (1, 'logs', 'nobody', '$work/home'),
  (2, 'ended', 'nobody', '$work/ended');
INSERT INTO prov_vars (instance_id, var) VALUES (2, 'INSTANCE=ended');"
printf 'prov_process_manager->refreshInstances\nwhile(true) => { sleep(1000) }\n' >driver.vessa
VESSA9_HOME="$work/prov" VESSA9_MASTER_HOME="$build_home" "$run" driver.vessa >driver.out 2>&1 &
driver_pid=$!
# The log's size sampled every 50 ms until it holds everything (at most
# 20 s); the error log's presence beside the first sample that shows output.
n=400
while [ $n -gt 0 ]; do
  size=$(stat -c %s home/vessa.out.txt 2>/dev/null || echo 0)
  echo "$size" >>sizes
  [ "$size" -lt 40000 ] || break
  n=$((n - 1))
  sleep 0.05
done
cmp -s want home/vessa.out.txt || fault "the output log differs from what was written"
# The other server writes and ends once told to, long after the pass that
# launched it looked at it; its log, once the pass after its end ran.
touch ended/go
n=200
while [ $n -gt 0 ] && [ "$(stat -c %s ended/vessa.out.txt 2>/dev/null || echo 0)" -lt 40000 ]; do
  n=$((n - 1))
  sleep 0.05
done
cmp -s want ended/vessa.out.txt || fault "the log of the ended server holds $(stat -c %s ended/vessa.out.txt) bytes"
uniq sizes | awk '
  { if ($1 - last > 16384) { print "--- one pass moved " ($1 - last) " bytes"; bad = 1 } if ($1 > last) steps++; last = $1 }
  END { if (steps < 3) { print "--- the output came in " steps " passes"; bad = 1 } exit bad }' || failed=1
[ "$(cat home/vessa.err.txt)" = err ] || fault "the error log: $(cat home/vessa.err.txt)"
# Both logs were first written in the first pass: the output log's birth
# comes no later than the error log's.
out_born=$(stat -c %.9W home/vessa.out.txt)
err_born=$(stat -c %.9W home/vessa.err.txt)
awk -v o="$out_born" -v e="$err_born" 'BEGIN { exit !(o <= e) }' || fault "the error log was made first ($out_born, $err_born)"
for log in out err; do
  [ "$(stat -c '%U %a' home/vessa.$log.txt)" = "nobody 600" ] || fault "the $log log: $(stat -c '%U %a' home/vessa.$log.txt)"
done
exit $failed
