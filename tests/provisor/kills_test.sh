#!/bin/sh
# The process manager under kills, run as root, with a program of the
# test's own that only waits standing in for 20 servers: every process is
# killed three times over; sampled every 50 ms, no defunct child is seen
# for longer than one pass (2 s between passes, so 3 s of samples), no
# instance ever has two live processes, and all 20 are back each time.
# Usage: kills_test.sh VESSA9_RUN BUILD_HOME PROVISOR_MODULE MANAGER_MODULE
run=$1
build_home=$2
. "$(dirname "$0")/../support/script_test.sh"
. "$(dirname "$0")/provisor_home.sh"
manager_case "$3" "$4" "exec sleep 100"
sql="INSERT INTO prov_settings VALUES ('prov_server_program', '$work/program');"
for i in $(seq 1 20); do
  sql="$sql
INSERT INTO vessa9_instances (id, name, run_user, home_path) VALUES ($i, 'i$i', 'nobody', '$work/home');
INSERT INTO prov_vars (instance_id, var) VALUES ($i, 'INSTANCE=$i');"
done
provisor_registry "$sql"
printf 'prov_process_manager->refreshInstances\nwhile(true) => { sleep(1000) }\n' >driver.vessa
VESSA9_HOME="$work/prov" VESSA9_MASTER_HOME="$build_home" "$run" driver.vessa >driver.out 2>&1 &
driver_pid=$!
# sample: one line per child of the driver, "PID STATE INSTANCE". A live
# child's instance is read from its environment the first time it is seen
# and kept in instances, which each round's kills empty: reading it again at
# every sample took most of the case's time.
: >instances
sample() {
  ps --ppid $driver_pid -o pid=,stat= >states
  awk 'FILENAME == ARGV[1] { known[$1]; next } $2 !~ /^Z/ && !($1 in known) { print $1 }' instances states |
    while read -r pid; do
      inst=$({ tr '\0' '\n' </proc/$pid/environ | sed -n 's/^INSTANCE=//p'; } 2>/dev/null)
      [ -z "$inst" ] || echo "$pid $inst" >>instances
    done
  awk 'FILENAME == ARGV[1] { inst[$1] = $2; next }
       $2 ~ /^Z/ { print $1, "Z", "?"; next }
       { print $1, $2, ($1 in inst) ? inst[$1] : "?" }' instances states
}
# until_all_back TENTHS: until 20 instances have a live process.
all_back() { [ "$(sample | awk '$2 != "Z"' | wc -l)" = 20 ]; }
until_all_back() {
  n=$1
  while ! all_back; do
    n=$((n - 1))
    [ $n -gt 0 ] || return 1
    sleep 0.1
  done
}
until_all_back 200 || fault "20 processes did not start"
for round in 1 2 3; do
  kill -KILL $(sample | awk '$2 != "Z" { print $1 }')
  : >instances
  # 3 s of samples: each defunct child counted, each instance's live ones.
  for tick in $(seq 1 60); do
    sample >now
    awk '$2 == "Z" { print $1 }' now >>defunct.$round
    awk '$2 != "Z" { n[$3]++ } END { for (i in n) if (n[i] > 1) print "instance " i " has " n[i] " processes" }' now >>doubles
    sleep 0.05
  done
  # A child seen defunct in 60 samples over 3 s outlived the next pass.
  sort defunct.$round | uniq -c | awk '$1 >= 60 { print "defunct child " $2 " kept" }' >>kept
  until_all_back 100 || fault "round $round: not all 20 came back"
done
[ ! -s doubles ] || { fault "two processes for one instance"; sort -u doubles; }
[ ! -s kept ] || { fault "defunct children kept"; cat kept; }
exit $failed
