#!/bin/sh
# vessaapp folders: the file table a stand-alone vessaapp finds in
# _vessaapp_funcs (pages compiled, other files as bytes, hidden entries
# skipped, entries in name order), the verbose listing, links (a loop
# skipped), pipes and sockets skipped, the build's own outputs left out,
# and the loadable module form.
# Usage: vessaapp_test.sh VESSA9C RUNTIME_LIBRARY_DIR HOME
vessa9c=$1
libdir=$2
home=$3
. "$(dirname "$0")/../../support/script_test.sh"

# Created out of name order, so that the table's order is the sort's.
mkdir -p app/.hidden app/zeta app/css
printf "plain" >app/upper.VESSA
printf "stdoutnl('index page')\n" >'app/index[html].vessa'
printf "stdoutnl('zeta page')\n" >app/zeta/page.inc
printf "body { }" >app/css/css.css
printf "secret" >app/.hidden/x.vessa
printf "hidden" >app/.dotfile
printf "backup" >'app/_init.vessa~'
: >app/empty.txt
cat >entry.vessa <<'VESSA'
local(table = var(_vessaapp_funcs), i = 0)
stdoutnl(#table->size)
while(#i < #table->size) => {
  #i += 1
  local(f = #table->get(#i))
  local(r = #f->invoke)
  stdoutnl(#f->filename)
  stdoutnl(#r->type)
  #r->isA(::bytes) ? stdoutnl(#r->size)
}
local(css = #table->get(2))
local(one = #css->invoke, two = #css->invoke)
stdoutnl(#one == #two)
#one->append(#two)
stdoutnl(#one->size)
stdoutnl(#two->size)
stdoutnl(#css->invoke->size)
VESSA

"$vessa9c" -V -app -vessaapp -entry entry.vessa -obj -n -o prog app >listing 2>&1 || fault "building: $(cat listing)"
[ "$(cat listing)" = "VessaApp: plain file app/_init.vessa~
VessaApp: plain file app/css/css.css
VessaApp: plain file app/empty.txt
VessaApp: source file app/index[html].vessa
VessaApp: plain file app/upper.VESSA
VessaApp: source file app/zeta/page.inc" ] || fault "the verbose listing: $(cat listing)"
cc -o prog prog.o -L"$libdir" -lvessa9_runtime -Wl,-rpath,"$libdir" || fault "linking the program failed"
[ "$(VESSA9_HOME=$home ./prog 2>&1)" = "6
/_init.vessa~
bytes
6
/css/css.css
bytes
8
/empty.txt
bytes
0
index page
/index[html].vessa
void
/upper.VESSA
bytes
5
zeta page
/zeta/page.inc
void
true
16
8
8" ] || fault "the program printed: $(VESSA9_HOME=$home ./prog 2>&1)"

# Without -app the table is only answered, never stored in the variable; as
# a loadable module it exports the entry points.
"$vessa9c" -vessaapp -dll -s -n -o mod app >out 2>&1 || fault "-dll: $(cat out)"
grep -q "prim_threadvar_set2" mod.s && fault "a loadable vessaapp sets _vessaapp_funcs"
grep -q "prim_alloc_sourcefile" mod.s || fault "a loadable vessaapp makes no file table"
"$vessa9c" -vessaapp -dll -obj -n -o mod app >out 2>&1 && cc -shared -o mod.so mod.o || fault "-dll object: $(cat out)"
symbols=$(nm -D --defined-only mod.so)
for name in vessa9_module_init vessa9_get_run_func; do
  echo "$symbols" | grep -q " T $name\$" || fault "the vessaapp module does not export $name"
done

# Links are followed, but a link to a folder the walk is in, itself or one
# above it, is skipped at once, never walked again.
ln -s .. app/zeta/up
ln -s . app/css/here
ln -s ../css app/zeta/styles
"$vessa9c" -V -vessaapp -o links app >listing 2>&1 || fault "links: $(tail -c 300 listing)"
[ "$(cat listing)" = "VessaApp: plain file app/_init.vessa~
VessaApp: plain file app/css/css.css
VessaApp: skipped app/css/here, a link to a folder it is in
VessaApp: plain file app/empty.txt
VessaApp: source file app/index[html].vessa
VessaApp: plain file app/upper.VESSA
VessaApp: source file app/zeta/page.inc
VessaApp: plain file app/zeta/styles/css.css
VessaApp: skipped app/zeta/styles/here, a link to a folder it is in
VessaApp: skipped app/zeta/up, a link to a folder it is in" ] || fault "the listing with links: $(head -c 600 listing)"
rm app/zeta/up app/css/here app/zeta/styles

# A pipe or a socket holds no content: it is skipped, and said to be even
# without -V, never opened (a pipe would wait for a writer for good).
mkfifo app/pipe
/usr/bin/python3 -c "import socket; socket.socket(socket.AF_UNIX).bind('app/zeta/socket')"
timeout 30 "$vessa9c" -vessaapp -o special app >out 2>&1
[ $? = 0 ] && [ "$(cat out)" = "VessaApp: skipped app/pipe, not a regular file
VessaApp: skipped app/zeta/socket, not a regular file" ] || fault "a pipe and a socket: $(head -c 300 out)"
rm app/pipe app/zeta/socket

# Outputs written inside the folder, reached by any spelling, and a
# temporary left by a build cut short are not taken by the next build.
"$vessa9c" -vessaapp -obj -o app/zeta/self app >out 2>&1 || fault "a build into its folder: $(cat out)"
: >app/zeta/self.o-0a1b2c.tmp
"$vessa9c" -V -vessaapp -obj -o ./app/css/../zeta/self app >listing 2>&1 || fault "the next build: $(cat listing)"
[ "$(grep self listing)" = "VessaApp: skipped app/zeta/self.bc, an output of this build
VessaApp: skipped app/zeta/self.o, an output of this build
VessaApp: skipped app/zeta/self.o-0a1b2c.tmp, an output of this build" ] ||
  fault "the next build took its outputs: $(grep self listing)"
rm app/zeta/self.*

# A page that does not compile ends the build with its message.
printf "stdoutnl(1))\n" >app/broken.vessa
"$vessa9c" -vessaapp -o bad app >out 2>&1
[ $? = 255 ] && grep -q "^Parser error. app/broken.vessa: .*line: 1, col: 12\$" out && [ ! -e bad.bc ] ||
  fault "a broken page: $(cat out)"
exit $failed
