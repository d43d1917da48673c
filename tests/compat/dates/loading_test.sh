#!/bin/sh
# The legacy_dates module: its 27 method records in the order the module
# body registers them, and its load on demand at the first call of one of
# its names (traced with VESSA9_PRINT_LIB_LOADS), once per process, its
# methods' stacks naming its source.
# Usage: loading_test.sh DRIVER HOME
driver=$1
home=$2
module=$home/VessaLibraries/legacy_dates.so
. "$(dirname "$0")/../../support/script_test.sh"

# The records in the order of their data, which is the order of definition.
cat >want <<'NAMES'
date_add
date_difference
date_format
date_format
date_getcurrentdate
date_getday
date_getdayofweek
date_gethour
date_getlocaltimezone
date_getminute
date_getmonth
date_getsecond
date_getyear
date_gmttolocal
date_localtogmt
date_maximum
date_minimum
date_msec
_date_msec
date_subtract
server_date
date_setformat
date_setdefaulthour
date_setdefaulthour
server_datetime
server_day
server_time
NAMES
nm --defined-only --extern-only --numeric-sort "$module" |
  awk '$3 ~ /^(method|type|trait)\./ { n = $3; sub(/^method\./, "", n); sub(/\.[0-9]+$/, "", n); print n }' >got
cmp -s want got || {
  fault "the module's records"
  diff -u want got
}

cat >main.vessa <<'SOURCE'
stdoutnl('before')
local(first = Date_Msec)
local(second = Date_MSEC)
stdoutnl(#second >= #first)
stdoutnl(server_date->size)
protect => {
  handle => { with l in error_stack->split('\n') where #l->contains('compat.date') do stdoutnl(#l->split(' ')->last) }
  Date_Add('x')
}
SOURCE
# The loader traces on standard output, in step with the program's lines:
# from the program's first line on, the one load comes at the first
# Date_Msec and none after it.
env VESSA9_HOME="$home" VESSA9_PRINT_LIB_LOADS=1 timeout 60 "$driver" main.vessa >raw 2>&1 </dev/null
status=$?
sed -e 's/^\[0x[0-9A-F]*\] //' -e "s#$home#HOME#" raw | sed -n '/^before$/,$p' >out
expect run 0 <<'OUT'
before
Attempting to find symbol: Date_Msec (0) 
Searching for symbols: method.date_msec, type.date_msec, trait.date_msec
Running library: HOME/VessaLibraries/legacy_dates.so
Finished running library: HOME/VessaLibraries/legacy_dates.so 
Finally found symbol: Date_Msec (0) 
true
10
compat/compat.date
OUT
if sed -n '/^before$/q;p' raw | grep -q legacy_dates; then
  fault "legacy_dates loaded before the first Date_Msec"
fi
exit $failed
