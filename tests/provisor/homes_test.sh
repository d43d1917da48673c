#!/bin/sh
# New instance homes made by the home creator, run as root against real
# files, a real registry and real Subversion repositories (file:// ones
# made here, and one svnserve on a loopback port that refuses anonymous
# reads). A driver script runs each case's copy and prints its statuses
# and report; the homes' modes and owners are read with stat, the rows
# with sqlite3. Checked: a local copy from a home holding a link, a file
# in a sub-folder and an executable, with nobody:nogroup, a real group and
# a user alone; a destination without a leading "/" kept from the root;
# refused names, entries, sources, users, groups and a
# non-empty destination, each leaving no home and no row; a duplicate host
# failing the commit; Subversion exports, failing ones, ten files never
# fetched by more than four clients at once, and two parallel creations
# of one name.
# Usage: homes_test.sh VESSA9_RUN BUILD_HOME PROVISOR_MODULE CREATOR_MODULE MANAGER_MODULE
run=$1
build_home=$2
. "$(dirname "$0")/../support/script_test.sh"
. "$(dirname "$0")/provisor_home.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 0; }
[ -x /usr/bin/svn ] && [ -x /usr/bin/svnadmin ] || { echo "skipped: no Subversion client"; exit 0; }
svnserve_pid=
sampler_pid=
trap '[ -z "$svnserve_pid" ] || kill $svnserve_pid 2>/dev/null; [ -z "$sampler_pid" ] || kill $sampler_pid 2>/dev/null; rm -rf "$work"' EXIT
provisor_home "$3" "$4" "$5"
W=$work

# The source home: a file, an executable, a file in a sub-folder, a link.
mkdir -p src/sub homes/full
echo a >src/a.txt
chmod 644 src/a.txt
printf '#!/bin/sh\n' >src/run.sh
chmod 755 src/run.sh
echo b >src/sub/b.txt
ln -s /etc/passwd src/link
echo kept >homes/full/keep

# The repository: a file, a folder with a file, a link (svn:special) and
# ten files for the pool.
mkdir -p imp/lib imp/deep/er imp/ten
echo A >imp/a.txt
echo B >imp/lib/b.txt
echo C >imp/deep/er/c.txt
ln -s a.txt imp/ln
for i in 0 1 2 3 4 5 6 7 8 9; do echo $i >imp/ten/f$i; done
svnadmin create repo && svn import -q -m init imp "file://$W/repo/trunk" || fault "the repository was not made"
# A repository that refuses anonymous reads, served on a free loopback port.
svnadmin create locked
printf '[general]\nanon-access = none\nauth-access = read\n' >locked/conf/svnserve.conf
for port in $(shuf -i 20000-29999 -n 20); do
  svnserve --foreground -d --listen-host 127.0.0.1 --listen-port $port -r "$W" >svnserve.out 2>&1 &
  svnserve_pid=$!
  sleep 0.3
  kill -0 $svnserve_pid 2>/dev/null && break
  svnserve_pid=
done
[ -n "$svnserve_pid" ] || fault "svnserve did not start"

# The driver's helpers: a configuration with the given entries over the
# defaults, and a run printing its report in key order (time_taken by its
# type only).
cat >helpers.vessa <<VESSA
define conf(name::string, more::map) => {
  local(c = map('prov_name' = #name, 'prov_home_dst' = '$W/homes/' + #name + '/', 'prov_home_src' = '$W/src',
                'prov_copy_paths' = (:), 'prov_user' = '', 'prov_group' = '', 'prov_url' = 'http://' + #name,
                'prov_no_proc_refresh' = true))
  #more->forEachPair => {
    #c->insert(#1->first = #1->second)
  }
  return #c
}
define report(r::map) => {
  with k in #r->keys order by #k do {
    local(v = #r->find(#k))
    stdoutnl('  ' + #k + ' = ' + (#k == 'time_taken' ? #v->type->asString | (#v->isA(::null) ? 'null' | string(#v))))
  }
}
define show(name::string, more::map) => {
  stdoutnl('== ' + #name)
  report(prov_home_creator(conf(#name, #more))->copy)
}
define nul() => {
  local(b = bytes())
  #b->import8bits(0)
  return #b->asString
}
VESSA
drive() {
  cat helpers.vessa - >drive.vessa
  VESSA9_HOME=$W/prov VESSA9_MASTER_HOME=$build_home "$run" drive.vessa >out 2>&1
  status=$?
  # A NUL of a refused entry shows as "@".
  sed -e "s|file://$W|file://W|g" -e "s|/*${W#/}|W|g" out | tr '\000' '@' >out.shown
  mv out.shown out
}

# Local copies.
drive <<'VESSA'
show('local', map('prov_user' = 'nobody', 'prov_group' = 'nogroup', 'prov_no_proc_refresh' = false,
                  'prov_hosts' = (: ' a.example ', '', '  ', 'b.example'), 'prov_desc' = 'Local one',
                  'prov_copy_paths' = (: 'sub/', 'Data-sqlitedbs-x/', 'sub/b.txt', 'a.txt', 'run.sh', 'link', 'emptyfolder/')))
show('group', map('prov_group' = 'users', 'prov_copy_paths' = (: 'a.txt', 'sub/', 'SQLiteDBs/')))
show('user', map('prov_user' = 'nobody', 'prov_copy_paths' = array('run.sh')))
VESSA
expect "local copies" 0 <<'OUT'
== local
Determining group name
copying W/homes/local//sub/b.txt
copying W/homes/local//a.txt
copying W/homes/local//run.sh
Determining group name
setting Data-sqlitedbs-x/ 700 65534:65534
setting emptyfolder/ 500 65534:65534
setting sub/b.txt 600 65534:65534
setting run.sh 700 65534:65534
setting a.txt 600 65534:65534
setting sub/ 500 65534:65534
creating W/homes/local//SQLiteDBs 700 65534:65534
Committing instance creation to database
Starting new instance
manager: refreshInstances, instances 1
OK
  last_status = OK
  success = true
  time_taken = integer
== group
Determining group name
copying W/homes/group//a.txt
Determining group name
setting SQLiteDBs/ 700 0:100
setting a.txt 600 0:100
setting sub/ 500 0:100
Committing instance creation to database
OK
  last_status = OK
  success = true
  time_taken = integer
== user
copying W/homes/user//run.sh
setting run.sh 700 65534:65534
creating W/homes/user//SQLiteDBs 700 65534:65534
Committing instance creation to database
OK
  last_status = OK
  success = true
  time_taken = integer
OUT
modes() { (cd "$1" && find . -printf '%p %m %u:%g\n' | LC_ALL=C sort); }
[ "$(modes homes/local)" = ". 755 nobody:nogroup
./Data-sqlitedbs-x 700 nobody:nogroup
./SQLiteDBs 700 nobody:nogroup
./VessaApps 755 nobody:nogroup
./a.txt 600 nobody:nogroup
./emptyfolder 500 nobody:nogroup
./run.sh 700 nobody:nogroup
./sub 500 nobody:nogroup
./sub/b.txt 600 nobody:nogroup" ] || { fault "the local home's modes"; modes homes/local; }
[ "$(modes homes/group)" = ". 755 root:users
./SQLiteDBs 700 root:users
./VessaApps 755 root:users
./a.txt 600 root:users
./sub 500 root:users" ] || { fault "the group's home"; modes homes/group; }
[ "$(cat homes/local/sub/b.txt homes/local/run.sh)" = "b
#!/bin/sh" ] || fault "the copied bytes"
[ "$(stat -c '%U %a' /etc/passwd)" = "root 644" ] || fault "the source link's target was changed"
[ "$(sql prov/SQLiteDBs/vessa9_provisor "SELECT name,description,enabled,run_user,run_group,url,home_path,src_path FROM vessa9_instances ORDER BY id;
  SELECT instance_id,host_pattern,ordering FROM host_criteria ORDER BY id; SELECT instance_id,var FROM prov_vars ORDER BY id" | sed "s|$W|W|g")" = "local|Local one|Y|nobody|nogroup|http://local|W/homes/local/|W/src
group||Y||users|http://group|W/homes/group/|W/src
user||Y|nobody||http://user|W/homes/user/|W/src
1|a.example|1
1|b.example|1
1|VESSA9_HOME=W/homes/local/
1|VESSA9_MASTER_HOME=W/prov/
2|VESSA9_HOME=W/homes/group/
2|VESSA9_MASTER_HOME=W/prov/
3|VESSA9_HOME=W/homes/user/
3|VESSA9_MASTER_HOME=W/prov/" ] || fault "the registry rows"

# An empty destination that is already there is used, and only what a
# failed run made in one is removed; an entry listed twice is copied twice,
# the second copy replacing the first.
mkdir -m 700 homes/emptydst homes/emptyfail
drive <<'VESSA'
show('emptydst', map('prov_copy_paths' = (: 'a.txt', './a.txt')))
show('emptyfail', map('prov_copy_paths' = (: 'a.txt', 'missing.txt')))
VESSA
expect "existing empty destinations" 0 <<'OUT'
== emptydst
copying W/homes/emptydst//a.txt
copying W/homes/emptydst//./a.txt
setting ./a.txt 600
setting a.txt 600
creating W/homes/emptydst//SQLiteDBs 700
Committing instance creation to database
OK
  last_status = OK
  success = true
  time_taken = integer
== emptyfail
copying W/homes/emptyfail//a.txt
copying W/homes/emptyfail//missing.txt
Delete file W/homes/emptyfail/a.txt
  error_msg = No such file or directory
  last_status = copying W/homes/emptyfail//missing.txt
OUT
[ "$(modes homes/emptydst)" = ". 755 root:root
./SQLiteDBs 700 root:root
./a.txt 600 root:root" ] || { fault "the empty destination's modes"; modes homes/emptydst; }
[ -d homes/emptyfail ] && [ -z "$(ls -A homes/emptyfail)" ] || fault "the failed run in an empty destination: $(ls -A homes/emptyfail)"
rmdir homes/emptyfail

# A destination without a leading "/" is made from the root, and its row
# and VESSA9_HOME name that folder, not one below the working folder.
mkdir relative
drive <<VESSA
show('relative', map('prov_home_dst' = '${W#/}/relative/home/'))
VESSA
[ -d relative/home/SQLiteDBs ] || fault "the relative destination's home was not made: $(cat out)"
[ "$(sql prov/SQLiteDBs/vessa9_provisor "SELECT home_path FROM vessa9_instances WHERE name = 'relative';
  SELECT var FROM prov_vars WHERE instance_id = (SELECT id FROM vessa9_instances WHERE name = 'relative') ORDER BY id")" = "$W/relative/home/
VESSA9_HOME=$W/relative/home/
VESSA9_MASTER_HOME=$W/prov/" ] || fault "the relative destination's rows: $(sql prov/SQLiteDBs/vessa9_provisor "SELECT home_path FROM vessa9_instances WHERE name = 'relative'")"

# Refusals: each leaves no home and no row (the full destination keeps its
# one file).
rows_before=$(sql prov/SQLiteDBs/vessa9_provisor "SELECT count(*) FROM vessa9_instances; SELECT count(*) FROM host_criteria; SELECT count(*) FROM prov_vars")
drive <<VESSA
with c in (: pair('empty', map('prov_name' = '')), pair('bang', map('prov_name' = '!!')), pair('dots', map('prov_name' = '..')),
             pair('local', map('prov_home_dst' = '$W/homes/again/')),
             pair('again', map('prov_home_dst' = '$W/homes/local/')),
             pair('up', map('prov_copy_paths' = (: 'a.txt', '../x'))),
             pair('updeep', map('prov_copy_paths' = (: 'a/../../x'))),
             pair('nul', map('prov_copy_paths' = (: 'a' + nul + 'b'))),
             pair('below', map('prov_copy_paths' = (: 'a.txt', '/a.txt//x'))),
             pair('dash', map('prov_home_src_type' = 'svn', 'prov_home_src' = '-x')),
             pair('option', map('prov_home_src_type' = 'svn', 'prov_home_src' = '--config-option=config:tunnels:ssh=touch')),
             pair('password', map('prov_home_src_type' = 'svn', 'prov_home_src' = 'https://u:secret@127.0.0.1/r')),
             pair('scheme', map('prov_home_src_type' = 'svn', 'prov_home_src' = 'ftp://127.0.0.1/r')),
             pair('tunnel', map('prov_home_src_type' = 'svn', 'prov_home_src' = 'svn+ssh://-oProxyCommand=touch/r')),
             pair('nouser', map('prov_user' = 'vessa-no-such-user')),
             pair('nogroup', map('prov_user' = 'nobody', 'prov_group' = 'vessa-no-such-group')),
             pair('full', map('prov_copy_paths' = (: 'a.txt'))),
             pair('duphosts', map('prov_hosts' = (: 'h.example', ' h.example '), 'prov_copy_paths' = (: 'a.txt'))),
             pair('svnmissing', map('prov_home_src_type' = 'svn', 'prov_home_src' = 'file://$W/repo/trunk', 'prov_copy_paths' = (: 'a.txt', 'nope.txt'))),
             pair('svnnorepo', map('prov_home_src_type' = 'svn', 'prov_home_src' = 'file://$W/norepo', 'prov_copy_paths' = (: 'a.txt'))),
             pair('svnlogin', map('prov_home_src_type' = 'svn', 'prov_home_src' = 'svn://127.0.0.1:$port/locked', 'prov_copy_paths' = (: 'a.txt')))) do {
  show(#c->first, #c->second)
}
VESSA
grep -v '^\(Downloading\|	to:\|DONE Downloading\|Delete \|Deleting \)' out >out.kept
mv out.kept out
expect "refusals" 0 <<OUT
== empty
  error_msg = The instance name must contain a letter or a digit
  last_status = null
== bang
  error_msg = The instance name must contain a letter or a digit
  last_status = null
== dots
  error_msg = The instance name must contain a letter or a digit
  last_status = null
== local
  error_msg = The instance name conflicts with an existing Vessa 9 instance
  last_status = null
== again
  error_msg = The instance home destination path conflicts with an existing Vessa 9 instance
  last_status = null
== up
  error_msg = Invalid copy path: ../x
  last_status = null
== updeep
  error_msg = Invalid copy path: a/../../x
  last_status = null
== nul
  error_msg = Invalid copy path: a@b
  last_status = null
== below
  error_msg = Invalid copy path: /a.txt//x
  last_status = null
== dash
  error_msg = Invalid Subversion URL
  last_status = null
== option
  error_msg = Invalid Subversion URL
  last_status = null
== password
  error_msg = Invalid Subversion URL
  last_status = null
== scheme
  error_msg = Invalid Subversion URL
  last_status = null
== tunnel
  error_msg = Invalid Subversion URL
  last_status = null
== nouser
  error_msg = The user "vessa-no-such-user" did not exist
  last_status = null
== nogroup
Determining group name
  error_msg = The group "vessa-no-such-group" did not exist
  last_status = Determining group name
== full
  error_msg = The destination folder is not empty: W/homes/full/
  last_status = null
== duphosts
copying W/homes/duphosts//a.txt
setting a.txt 600
creating W/homes/duphosts//SQLiteDBs 700
Committing instance creation to database
  error_msg = UNIQUE constraint failed: host_criteria.instance_id, host_criteria.host_pattern
  last_status = Committing instance creation to database
  time_taken = integer
== svnmissing
  error_msg = Export failed: file://W/repo/trunk/nope.txt svn: E170000: URL 'file://W/repo/trunk/nope.txt' doesn't exist
  last_status = null
== svnnorepo
  error_msg = Export failed: file://W/norepo/a.txt svn: E170013: Unable to connect to a repository at URL 'file://W/norepo/a.txt'
svn: E180001: Unable to open repository 'file://W/norepo/a.txt'
  last_status = null
== svnlogin
  error_msg = Export failed: svn://127.0.0.1:$port/locked/a.txt svn: E170013: Unable to connect to a repository at URL 'svn://127.0.0.1:$port/locked/a.txt'
svn: E170001: No access allowed to this repository
  last_status = null
OUT
for name in empty bang dots again up updeep nul below dash option password scheme tunnel nouser nogroup duphosts svnmissing svnnorepo svnlogin; do
  [ -e "homes/$name" ] && fault "the refused $name left its home"
done
[ "$(ls -A homes/full)" = keep ] && [ "$(cat homes/full/keep)" = kept ] || fault "the full destination was changed"
[ "$(ls homes)" = "emptydst
full
group
local
user" ] || fault "the homes: $(ls homes)"
[ -e /r ] || [ -e touch ] && fault "an option reached a client"
[ "$(sql prov/SQLiteDBs/vessa9_provisor "SELECT count(*) FROM vessa9_instances; SELECT count(*) FROM host_criteria; SELECT count(*) FROM prov_vars")" = "$rows_before" ] ||
  fault "a refused run left rows"

# Subversion exports: a listed folder, a file in it, a file whose folders
# are not listed, a link, in any letter case of the type.
drive <<VESSA
show('svn', map('prov_home_src_type' = 'sVn', 'prov_home_src' = 'file://$W/repo/trunk', 'prov_user' = 'nobody',
                'prov_copy_paths' = (: 'lib/b.txt', 'lib/', 'deep/er/c.txt', 'a.txt', 'ln')))
VESSA
[ "$status" = 0 ] || fault "the export run: $status"
grep -c '^DONE Downloading file://W/repo/trunk/' out | grep -qx 4 || fault "the export statuses: $(cat out)"
grep -q "^Downloading file://W/repo/trunk/deep/er/c.txt$" out && grep -q "^	to: W/homes/svn//deep/er/c.txt$" out ||
  fault "the download status of c.txt"
grep -q '^setting ln' out && fault "the exported link was given a mode"
tail -4 out >out.tail
mv out.tail out
expect "the export's report" 0 <<'OUT'
OK
  last_status = OK
  success = true
  time_taken = integer
OUT
[ "$(modes homes/svn)" = ". 755 nobody:nogroup
./SQLiteDBs 700 nobody:nogroup
./VessaApps 755 nobody:nogroup
./a.txt 600 nobody:nogroup
./deep 755 root:root
./deep/er 755 root:root
./deep/er/c.txt 600 nobody:nogroup
./lib 500 nobody:nogroup
./lib/b.txt 600 nobody:nogroup
./ln 777 root:root" ] || { fault "the exported home's modes"; modes homes/svn; }
[ "$(readlink homes/svn/ln)" = a.txt ] && [ "$(cat homes/svn/deep/er/c.txt)" = C ] || fault "the exported files"
ls -A homes/svn homes/svn/lib | grep -q '^\.' && fault "a temporary export name was left"

# Ten files, each fetched by a client that takes a moment: the driver's
# children are counted every 5 ms, and never more than four run at once.
printf '#!/bin/sh\nsleep 0.3\nexec /usr/bin/svn "$@"\n' >slow-svn
chmod 755 slow-svn
sql prov/SQLiteDBs/vessa9_provisor "INSERT INTO prov_settings VALUES ('prov_svn_program', '$W/slow-svn')"
cat helpers.vessa - >drive.vessa <<VESSA
show('ten', map('prov_home_src_type' = 'svn', 'prov_home_src' = 'file://$W/repo/trunk',
                'prov_copy_paths' = (with i in generateSeries(0, 9) select 'ten/f' + #i)->asStaticArray))
VESSA
VESSA9_HOME=$W/prov VESSA9_MASTER_HOME=$build_home "$run" drive.vessa >out 2>&1 &
driver=$!
: >counts
while kill -0 $driver 2>/dev/null; do
  ps --ppid $driver -o pid= | wc -l >>counts
  sleep 0.005
done
wait $driver
[ "$(sort -n counts | tail -1)" -le 4 ] || fault "more than four clients ran at once: $(sort -n counts | uniq -c)"
[ "$(sort -n counts | tail -1)" -ge 2 ] || fault "the clients did not run side by side: $(sort -n counts | uniq -c)"
[ "$(cat homes/ten/ten/f*)" = "$(seq 0 9)" ] || fault "the ten files"
sql prov/SQLiteDBs/vessa9_provisor "DELETE FROM prov_settings WHERE name = 'prov_svn_program'"

# Two creations of one name at once: one row, one home.
drive <<VESSA
local(ends = array())
with i in (: 'one', 'two') do {
  local(r = prov_home_creator(conf('same', map('prov_home_dst' = '$W/homes/same-' + #i + '/', 'prov_copy_paths' = (: 'a.txt')))))
  #ends->insert(split_thread => {
    #1->first->writeobject(string(#r->copy->find('error_msg')))
  })
}
local(got = array(#ends->first->second->readobject(-1), #ends->first->second->readobject(-1)))
#got->sort
stdoutnl(#got)
VESSA
[ "$(tail -1 out)" = "array(, The instance name conflicts with an existing Vessa 9 instance)" ] || fault "the parallel creations: $(cat out)"
[ "$(sql prov/SQLiteDBs/vessa9_provisor "SELECT count(*) FROM vessa9_instances WHERE name = 'same'")" = 1 ] ||
  fault "the parallel creations left $(sql prov/SQLiteDBs/vessa9_provisor "SELECT count(*) FROM vessa9_instances WHERE name = 'same'") rows"
[ "$(ls -d homes/same-* | wc -l)" = 1 ] || fault "the parallel creations left $(ls -d homes/same-* | wc -l) homes"
exit $failed
