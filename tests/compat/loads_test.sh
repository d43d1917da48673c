#!/bin/sh
# Each compatibility module exports its records in the order of its source,
# and is loaded from the home's libraries by the first call of one of its
# names, and only then: a mime_reader's addToBuffer, a -name session form,
# global, variable and a map's find=, each traced with VESSA9_PRINT_LIB_LOADS.
# Usage: loads_test.sh DRIVER HOME
driver=$1
home=$2
. "$(dirname "$0")/../support/script_test.sh"

# The records of each module, in the order they lie in it; a second
# definition of a name has a number of the build's making after it.
for module in upload_tracking legacy_sessions legacy_globals legacy_vars legacy_maps; do
  echo "$module:"
  nm -n --defined-only --extern-only "$home/VessaLibraries/$module.so" | awk '$3 ~ /^(method|type|trait)\./ { n = $3; sub(/\.[0-9]+$/, ".N", n); print "  " n }'
done >out
status=0
expect records 0 <<OUT
upload_tracking:
  method.mime_reader.addtobuffer
legacy_sessions:
  method.session_start
  method.session_addvar
  method.session_addvariable
  method.session_removevar
  method.session_removevariable
  method.session_end
  method.session_id
  method.session_abort
  method.session_result
legacy_globals:
  method.global_defined
  method.global
  method.global.e.
  method.global.N
  method.global_reset
  method.globals
  type.global_storage
  method.global_storage.findorinsertnull
legacy_vars:
  method.var_defined
  method.variable_defined
  method.variable
  method.variable.N
  type.vars
  method.vars.keys
  method.vars.values
legacy_maps:
  method.map.find.e.
OUT

cat >main.vessa <<'SRC'
define session_id(name::string) => 'id of ' + #name
define upload_tracker() => void
stdoutnl('addToBuffer')
local(r = mime_reader('multipart/form-data; boundary=XYZ', 100))
#r->addToBuffer(bytes('--XYZ'))
#r->addToBuffer(bytes('\r\n'))
stdoutnl('session_id')
stdoutnl(session_id(-name='shop'))
stdoutnl(session_id(-name='cart'))
stdoutnl('global')
global('g') = 1
stdoutnl(global('g'))
stdoutnl('variable')
stdoutnl(variable('v') === null)
stdoutnl(variable('v') === null)
stdoutnl('find=')
local(m = map('k' = 1))
#m->find('k') = 2
#m->find('k') = 3
stdoutnl(#m->find('k'))
SRC
env VESSA9_HOME="$home" VESSA9_PRINT_LIB_LOADS=1 "$driver" main.vessa >raw.out 2>&1 </dev/null
status=$?
# The core body's own load of the outside library's stand-in is left out.
sed -n -e '/^\[/!p' -e "s#^\[0x[0-9A-F]*\] Running library: $home/##p" raw.out | grep -v '^VessaLibraries/outside_library\.so$' >out
expect loads 0 <<OUT
addToBuffer
VessaLibraries/upload_tracking.so
session_id
VessaLibraries/legacy_sessions.so
id of shop
id of cart
global
VessaLibraries/legacy_globals.so
1
variable
VessaLibraries/legacy_vars.so
true
true
find=
VessaLibraries/legacy_maps.so
3
OUT
exit $failed
