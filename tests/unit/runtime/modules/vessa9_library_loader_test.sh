#!/bin/sh
# The module loader end to end: the core library at start-up, and modules
# built by the compiler driver found, loaded and run when a program calls a
# name that no loaded module defines, traced with VESSA9_PRINT_LIB_LOADS.
# Usage: vessa9_library_loader_test.sh VESSA9C DRIVER RUNTIME_LIBRARY_DIR CORE_MODULE OUTSIDE_LIBRARY
vessa9c=$1
driver=$2
libdir=$3
core=$4
outside=$5
. "$(dirname "$0")/../../../support/script_test.sh"

# A fresh home holding the core module and the outside library's stand-in,
# whose trait_serializable the core body needs.
new_home() {
  rm -rf home && mkdir -p home/VessaLibraries
  cp "$core" home/VessaLibraries/vessa9-core.so
  cp "$outside" home/VessaLibraries/
}

# module PATH SOURCE...: compiles the sources into one loadable module at
# home/VessaLibraries/PATH (a shared object, or bitcode for a .bc path).
module() {
  target=home/VessaLibraries/$1
  shift
  mkdir -p "$(dirname "$target")"
  case $target in
  *.bc) "$vessa9c" -dll -o "$target" "$@" >build.out 2>&1 || fault "compiling $target: $(cat build.out)" ;;
  *)
    "$vessa9c" -dll -obj -n -o mod "$@" >build.out 2>&1 || fault "compiling $target: $(cat build.out)"
    cc -shared -o "$target" mod.o || fault "linking $target"
    ;;
  esac
}

# run NAME [ENV...]: runs main.vessa through the driver with the home, the
# traces on and the environment given; out holds standard output and then
# standard error, thread addresses as [T] and the work folder as W. The core
# body's own load of the outside library's stand-in is left out.
run() {
  name=$1
  shift
  env VESSA9_HOME="$work/home" VESSA9_PRINT_LIB_LOADS=1 "$@" "$driver" main.vessa >raw.out 2>raw.err </dev/null
  status=$?
  cat raw.out raw.err | sed -e 's/\[0x[0-9A-F]*\]/[T]/g' -e "s#$work#W#g" -e '/trait_serializable\|outside_library\.so/d' >out
}

src() { printf '%s\n' "$@"; }

# ---- the core library
new_home
rm home/VessaLibraries/vessa9-core.so
src 'stdoutnl("body")' >main.vessa
run no_core
expect no_core 255 <<EOF
Error, unable to find vessa9-core.* file in W/home/VessaLibraries
EOF
mkdir -p master/VessaLibraries
run no_core_master VESSA9_MASTER_HOME="$work/master/"
expect no_core_master 255 <<EOF
Error, unable to find vessa9-core.* file in W/master//VessaLibraries
EOF
mkdir -p home/VessaLibraries/deeper
cp "$core" home/VessaLibraries/deeper/VESSA9-CORE.dev.so
run core_in_subfolder
expect core_in_subfolder 0 <<EOF
body
EOF

# ---- a missing unbound name: search, load, run, retry
new_home
src 'define myhello() => stdoutnl("hello from my")' >my.vessa
module x/my.so my.vessa
# A name found before is not searched for again, even when its call misses.
src 'myhello()' 'myhello()' 'protect_now => { myhello(5) }' 'nosuch(1)' >main.vessa
run unbound
expect unbound 1 <<EOF
[T] Attempting to find symbol: myhello (0) 
[T] Searching for symbols: method.myhello, type.myhello, trait.myhello
[T] Running library: W/home/VessaLibraries/x/my.so
[T] Finished running library: W/home/VessaLibraries/x/my.so 
[T] Finally found symbol: myhello (0) 
hello from my
hello from my
[T] Attempting to find symbol: myhello (1) integer
[T] Attempting to find symbol: nosuch (1) integer
[T] Searching for symbols: method.nosuch, type.nosuch, trait.nosuch
[T] Failed to find symbols: method.nosuch, type.nosuch, trait.nosuch
A Failure: -9948 Definition Not Found: nosuch(integer)
EOF

# ---- a call site that has run a method runs what a module loaded between
# its calls defines in the method's place
new_home
src 'define dog->speak() => "loaded woof"' 'define louder() => stdoutnl("loaded")' >louder.vessa
module louder.so louder.vessa
src 'define dog => type { public speak() => "woof" }' 'define speak_of(x) => stdoutnl(#x->speak)' \
  'local(d = dog())' 'speak_of(#d)' 'speak_of(#d)' 'louder()' 'speak_of(#d)' >main.vessa
run site_after_load
grep -v '^\[T\]' out >kept && mv kept out
expect site_after_load 0 <<EOF
woof
woof
loaded
loaded woof
EOF

# ---- a call site that has made instances by a type's name makes them with
# the onCreate that a module loaded between its calls adds
new_home
src 'define pup->onCreate(n::integer) => { .name = "loaded " + #n }' 'define fetch() => stdoutnl("fetched")' >fetch.vessa
module fetch.so fetch.vessa
src 'define pup => type {' '  data public name = ""' '  public onCreate(n) => { .name = "pup " + #n }' '}' \
  'define pup_of(n) => stdoutnl(pup(#n)->name)' 'pup_of(1)' 'pup_of(2)' 'fetch()' 'pup_of(3)' 'pup_of("x")' >main.vessa
run creator_site_after_load
grep -v '^\[T\]' out >kept && mv kept out
expect creator_site_after_load 0 <<EOF
pup 1
pup 2
fetched
loaded 3
pup x
EOF

# ---- a search passes over every module whose body has run, whoever ran it
# (the core library at start-up, loadlibrary), and still finds one not yet run
new_home
src 'stdoutnl("mine body")' 'define mine(a) => stdoutnl("mine")' >mine.vessa
module mine.so mine.vessa
module x/my.so my.vessa
cat >main.vessa <<EOF
library_thread_loader()->loadlibrary('$work/home/VessaLibraries/mine.so')
protect_now => { mine() }
protect_now => { stdoutnl(1, 2) }
protect_now => { fail() }
protect_now => { bytes('abc')->asString('X') }
myhello()
protect_now => { myhello(1) }
stdoutnl()
EOF
run loaded_bodies
grep -v '^\[T\] Finally' out >kept && mv kept out
expect loaded_bodies 1 <<EOF
[T] Running library: W/home/VessaLibraries/mine.so
mine body
[T] Finished running library: W/home/VessaLibraries/mine.so 
[T] Attempting to find symbol: mine (0) 
[T] Searching for symbols: method.mine, type.mine, trait.mine
[T] Failed to find symbols: method.mine, type.mine, trait.mine
[T] Attempting to find symbol: stdoutnl (2) integer, integer
[T] Searching for symbols: method.stdoutnl, type.stdoutnl, trait.stdoutnl
[T] Failed to find symbols: method.stdoutnl, type.stdoutnl, trait.stdoutnl
[T] Attempting to find symbol: fail (0) 
[T] Searching for symbols: method.fail, type.fail, trait.fail
[T] Failed to find symbols: method.fail, type.fail, trait.fail
[T] Attempting to find symbol: bytes->asstring (1) string
[T] Searching for symbols: method.bytes.asstring, method.null.asstring
[T] Failed to find symbols: method.bytes.asstring, method.null.asstring
[T] Attempting to find symbol: myhello (0) 
[T] Searching for symbols: method.myhello, type.myhello, trait.myhello
[T] Running library: W/home/VessaLibraries/x/my.so
[T] Finished running library: W/home/VessaLibraries/x/my.so 
hello from my
[T] Attempting to find symbol: myhello (1) integer
[T] Attempting to find symbol: stdoutnl (0) 
[T] Searching for symbols: method.stdoutnl, type.stdoutnl, trait.stdoutnl
[T] Failed to find symbols: method.stdoutnl, type.stdoutnl, trait.stdoutnl
A Failure: -9948 Definition Not Found: stdoutnl() Candidates were: stdoutnl(x)
EOF

# ---- the same from bitcode, compiled by the JIT
new_home
module x/my.bc my.vessa
src 'myhello()' >main.vessa
run bitcode
expect bitcode 0 <<EOF
[T] Attempting to find symbol: myhello (0) 
[T] Searching for symbols: method.myhello, type.myhello, trait.myhello
[T] Running library: W/home/VessaLibraries/x/my.bc
[T] Finished running library: W/home/VessaLibraries/x/my.bc 
[T] Finally found symbol: myhello (0) 
hello from my
EOF

# ---- a parent type and a trait import from other modules load first; the
# bodies of a module built from two sources run in order
new_home
src 'define base_t => type { public hi() => "hi from base" }' >base.vessa
src 'define polite => trait { provide bow() => "bow from polite" }' >polite.vessa
src 'stdoutnl("first body")' >first.vessa
src 'stdoutnl("second body")' \
  'define child_t => type {' '  parent base_t' '  trait { import polite }' '}' >second.vessa
module base.so base.vessa
module traits/polite.so polite.vessa
module child.so first.vessa second.vessa
src 'local(c = child_t())' 'stdoutnl(#c->hi)' 'stdoutnl(#c->bow)' >main.vessa
run dependencies
grep -v '^\[T\] \(Attempting\|Searching\|Failed\|Finally\)' out >kept && mv kept out
expect dependencies 0 <<EOF
[T] Running library: W/home/VessaLibraries/child.so
first body
second body
[T] Running library: W/home/VessaLibraries/traits/polite.so
[T] Finished running library: W/home/VessaLibraries/traits/polite.so 
[T] Running library: W/home/VessaLibraries/base.so
[T] Finished running library: W/home/VessaLibraries/base.so 
[T] Finished running library: W/home/VessaLibraries/child.so 
hi from base
bow from polite
EOF

# ---- a missing member is searched for on the type and its parents
new_home
module base.so base.vessa
src 'base_t()->nope(1)' >main.vessa
run member
grep -v 'base_t (0)\|base_t->oncreate\|type.base_t\|base.so' out >kept && mv kept out
expect member 1 <<EOF
[T] Attempting to find symbol: base_t->nope (1) integer
[T] Searching for symbols: method.base_t.nope, method.null.nope
[T] Failed to find symbols: method.base_t.nope, method.null.nope
A Failure: -9948 Definition Not Found: base_t->nope(integer)
EOF

# ---- what the walk offers: files before subfolders, no "." or "-" names,
# only module extensions, no object whose segments reach past its end
new_home
src 'define which() => stdoutnl("top")' >top.vessa
src 'define which() => stdoutnl("sub")' >sub.vessa
src 'define hidden_m() => stdoutnl("hidden")' >hidden.vessa
module zz/which.so sub.vessa
module which.so top.vessa
module .hidden.so hidden.vessa
module -hidden.so hidden.vessa
module dir/.sub/hidden.so hidden.vessa
module -dir/hidden.so hidden.vessa
module hidden.so.1 hidden.vessa
# A module cut short, as a copy still being made is, is no module.
head -c 4096 home/VessaLibraries/which.so >home/VessaLibraries/cut.so
src 'which()' 'hidden_m()' >main.vessa
run walk
grep -v '^\[T\]' out >kept && mv kept out
expect walk 1 <<EOF
top
A Failure: -9948 Definition Not Found: hidden_m()
EOF

# ---- loadlibrary: once per path; a path holding a NUL names no file; a
# path that failed to open is not taken as loaded; a body that fails is run
# again by a later call. getlibrary answers the body unrun, initialising the
# module once.
new_home
src 'stdoutnl("loaded body")' >loaded.vessa
mkdir -p spare
"$vessa9c" -dll -obj -n -o mod loaded.vessa >build.out 2>&1 && cc -shared -o spare/late.so mod.o || fault "late.so"
module once.so loaded.vessa
src 'stdoutnl("failing body")' 'fail(-5, "body failed")' >failing.vessa
module failing.so failing.vessa
src 'stdoutnl("got body")' >got.vessa
module got.so got.vessa
lib=$work/home/VessaLibraries
cat >main.vessa <<EOF
local(loader = library_thread_loader())
stdoutnl(#loader->loadlibrary('$lib/once.so'))
stdoutnl(#loader->loadlibrary('$lib/once.so'))
protect_now => { #loader->loadlibrary('$lib/once.so\x00again') }
stdoutnl(error_msg)
protect_now => { #loader->loadlibrary('$lib/late.so') }
stdoutnl('open failed')
io_file_rename('$work/spare/late.so', '$lib/late.so')
stdoutnl(#loader->loadlibrary('$lib/late.so'))
protect_now => { #loader->loadlibrary('$lib/failing.so') }
protect_now => { #loader->loadlibrary('$lib/failing.so') }
stdoutnl(#loader->getlibrary('$lib//got.so')->type)
stdoutnl(#loader->getlibrary('$lib/got.so')->type)
protect_now => { #loader->getlibrary('$lib/none.so') }
stdoutnl('done')
EOF
run loadlibrary
expect loadlibrary 0 <<EOF
[T] Running library: W/home/VessaLibraries/once.so
loaded body
[T] Finished running library: W/home/VessaLibraries/once.so 
true
false
Unable to load library
open failed
[T] Running library: W/home/VessaLibraries/late.so
loaded body
[T] Finished running library: W/home/VessaLibraries/late.so 
true
[T] Running library: W/home/VessaLibraries/failing.so
failing body
[T] Finished running library: FAILED W/home/VessaLibraries/failing.so 
[T] Running library: W/home/VessaLibraries/failing.so
failing body
[T] Finished running library: FAILED W/home/VessaLibraries/failing.so 
[T] Loading library: W/home/VessaLibraries/got.so
sourcefile
sourcefile
done
EOF

# ---- a module file replaced after its body ran is opened again, from a copy
# of its own, since the old image stays mapped under the path
new_home
src 'define ver1() => stdoutnl("version one")' >v1.vessa
src 'define ver2() => stdoutnl("version two")' >v2.vessa
module v.so v1.vessa
"$vessa9c" -dll -obj -n -o mod v2.vessa >build.out 2>&1 && cc -shared -o spare/v.so mod.o || fault "v2"
touch -d '2001-01-01 00:00:00' spare/v.so
cat >main.vessa <<EOF
ver1()
io_file_rename('$work/spare/v.so', '$lib/v.so')
ver2()
ver1()
EOF
run replaced
grep -v '^\[T\] \(Attempting\|Searching\|Finally\)' out >kept && mv kept out
expect replaced 0 <<EOF
[T] Running library: W/home/VessaLibraries/v.so
[T] Finished running library: W/home/VessaLibraries/v.so 
version one
[T] Running library: W/home/VessaLibraries/v.so
[T] Finished running library: W/home/VessaLibraries/v.so 
version two
version one
EOF

# ---- a body waiting on a thread object that needs another module: the
# thread type's oncreate calls a name of a module not yet loaded, which
# loads while the first body still waits for oncreate; the failure of a
# body reaches the thread that asked for its load
new_home
src 'define counter_t => thread {' '  data public n = 0' '  public oncreate() => { .n = counter_start() }' \
  '  public next() => { .n += 1; return .n }' '}' >counter.vessa
src 'define counter_start() => 41' >start.vessa
src 'fail(-7, "broken body")' >broken.vessa
module counter.so counter.vessa
module start.so start.vessa
module broken.so broken.vessa
cat >main.vessa <<EOF
stdoutnl(counter_t->next)
protect => {
  handle => { stdoutnl(error_code + ' ' + error_msg) }
  library_thread_loader()->loadlibrary('$work/home/VessaLibraries/broken.so')
}
EOF
run nested_load
grep -v '^\[T\]' out >kept && mv kept out
expect nested_load 0 <<EOF
42
-7 broken body
EOF

# ---- a call on a type known only by name waits for its module
new_home
src 'define lazy_t => type { public describe(a, b) => #a + #b }' >lazy.vessa
module lazy.so lazy.vessa
# A parameter type makes the placeholders once the group's plan is built.
src 'define take(x::lazy_t) => 1' 'define take(x::never_t) => 2' 'define take(x) => 0' 'take(0)' \
  'stdoutnl(::lazy_t->gettype->describe(40, 2))' 'stdoutnl(::never_t->gettype->describe(1, 2))' >main.vessa
run lazy_type
expect lazy_type 1 <<EOF
[T] Attempting to find type: lazy_t (2) 
[T] Searching for symbols: method.lazy_t, type.lazy_t, trait.lazy_t
[T] Running library: W/home/VessaLibraries/lazy.so
[T] Finished running library: W/home/VessaLibraries/lazy.so 
[T] Finally found symbol: lazy_t->describe (2) 
42
[T] Attempting to find type: never_t (2) 
[T] Searching for symbols: method.never_t, type.never_t, trait.never_t
[T] Failed to find symbols: method.never_t, type.never_t, trait.never_t
A Failure: -9948 Definition Not Found: never_t->describe(integer, integer)
EOF

exit $failed
