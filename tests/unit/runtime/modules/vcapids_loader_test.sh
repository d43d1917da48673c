#!/bin/sh
# The core library's loader of C modules end to end: which entries of a
# folder it loads (also in a folder below a dot directory), that failures
# to load leave the error state alone, the registration pass that hands every
# data source to the database registry, the master home's folder before the
# user's, and a second call loading every file again. The modules are copies
# of the test module, each with a tag capitest_loaded_NAME that counts its
# registrations and a data source capitest_NAME_ds. A FIFO, a socket or a
# device named as a module fails without being opened, a folder that cannot
# be read fails the call with its path.
# Usage: vcapids_loader_test.sh DRIVER HOME_LIBRARIES MODULE_A MODULE_B MODULE_SKIP
driver=$1
libraries=$2
module_a=$3
module_b=$4
module_skip=$5
. "$(dirname "$0")/../../../support/script_test.sh"

mkdir -p home/VessaModules
cp -R "$libraries" home/VessaLibraries

# run NAME [ENV...]: runs main.vessa through the driver with the test's home
# and the environment given; out holds standard output, then standard error.
run() {
  name=$1
  shift
  env -u VESSA9_MASTER_HOME VESSA9_HOME="$work/home" "$@" timeout 60 "$driver" main.vessa >raw.out 2>raw.err </dev/null
  status=$?
  cat raw.out raw.err >out
}

# The prelude of every program: loaded_all prints how often each copy has
# registered, or that it was never loaded.
cat >prelude.vessa <<'SRC'
define loaded(name::string, show::capture) => {
  protect => {
    handle => {
      error_code != 0 ? stdoutnl(#name + ' never loaded')
    }
    #show->invoke
  }
}
define loaded_all() => {
  loaded('a', { stdoutnl('a loaded ' + capitest_loaded_a()) })
  loaded('b', { stdoutnl('b loaded ' + capitest_loaded_b()) })
  loaded('skip', { stdoutnl('skip loaded ' + capitest_loaded_skip()) })
}
SRC
program() {
  cat prelude.vessa - >main.vessa
}

# ---- which entries load: a.so and b.SO only, in a folder below a dot
# directory; the garbage file and the sub-folders fail or are skipped without
# touching the error state
mods=$work/.dot/mods
mkdir -p "$mods/d.bundle" "$mods/.x.bundle" "$mods/-y.bundle"
cp "$module_a" "$mods/a.so"
cp "$module_b" "$mods/b.SO"
for skipped in .hidden.so -off.so c.txt x.so.1; do
  cp "$module_skip" "$mods/$skipped"
done
printf 'not a shared object\n' >"$mods/0bad.so"
program <<SRC
error_code(7)
error_msg('kept')
vcapi_loadModules('$mods')
stdoutnl(error_code + ' ' + error_msg)
loaded_all()
SRC
run entries
expect entries 0 <<'OUT'
7 kept
a loaded 1
b loaded 1
skip never loaded
OUT

# ---- a FIFO, a socket and a link to a device named as modules fail at once
# (the loader's open would wait on them for good); the modules beside them
# still load
odd=$work/odd
mkdir -p "$odd"
mkfifo "$odd/fifo.so"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$odd/sock.so"
ln -s /dev/zero "$odd/zero.so"
cp "$module_a" "$odd/a.so"
program <<SRC
// The message names the path opened: a link's text in place of the link.
with tried in (: pair('fifo', '$odd/fifo.so'), pair('sock', '$odd/sock.so'), pair('zero', '/dev/zero')) do protect => {
  handle => {
    stdoutnl(error_code + ' ' + (error_msg == #tried->second + ': not a regular file'))
  }
  vcapi_loadModule('$odd/' + #tried->first + '.so')
}
vcapi_loadModules('$odd')
loaded_all()
SRC
run odd
expect odd 0 <<'OUT'
-1 true
-1 true
-1 true
a loaded 1
b never loaded
skip never loaded
OUT

# ---- a folder that cannot be read (run as nobody) fails the call, naming
# the folder
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$work"
  mkdir shut
  cp "$module_a" shut/a.so
  chmod 000 shut
  program <<SRC
protect => {
  handle => {
    stdoutnl(error_code + ' ' + error_msg)
  }
  vcapi_loadModules('$work/shut')
}
loaded_all()
SRC
  run shut setpriv --reuid=nobody --regid=nogroup --clear-groups
  expect shut 0 <<OUT
13 OS error: 13 Permission denied: $work/shut
a never loaded
b never loaded
skip never loaded
OUT
fi

# ---- a folder path without a trailing "/" names its entries the same way
program <<SRC
vcapi_loadModules('$mods/')
vcapi_loadModules('$mods')
loaded_all()
SRC
run trailing
expect trailing 0 <<'OUT'
a loaded 2
b loaded 2
skip never loaded
OUT

# ---- an empty folder, and one that does not exist, still run the
# registration pass: every data source registered so far is added, each
# listed once
mkdir -p empty
program <<SRC
vcapi_loadModule('$module_a')
vcapi_loadModules('$work/empty')
stdoutnl(database_registry()->datasourceNames)
vcapi_loadModules('$work/none')
stdoutnl(database_registry()->datasourceNames->size)
SRC
run empty
expect empty 0 <<'OUT'
staticarray(capitest_ds, capitest_plain_ds, capitest_a_ds)
3
OUT

# ---- without arguments: the master home's folder first, its data sources
# added after each folder; unset or empty, only the user's folder
mkdir -p master/VessaModules
cp "$module_a" master/VessaModules/a.so
cp "$module_b" home/VessaModules/b.so
program <<'SRC'
vcapi_loadModules()
loaded_all()
stdoutnl(database_registry()->datasourceNames)
SRC
run master VESSA9_MASTER_HOME="$work/master"
expect master 0 <<'OUT'
a loaded 1
b loaded 1
skip never loaded
staticarray(capitest_ds, capitest_plain_ds, capitest_a_ds, capitest_b_ds)
OUT
for master in unset empty; do
  if [ $master = unset ]; then run master_$master; else run master_$master VESSA9_MASTER_HOME=; fi
  expect master_$master 0 <<'OUT'
a never loaded
b loaded 1
skip never loaded
staticarray(capitest_ds, capitest_plain_ds, capitest_b_ds)
OUT
done

exit $failed
