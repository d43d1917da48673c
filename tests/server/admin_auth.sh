#!/bin/sh
# Basic sign-in through nginx: auth_admin admits only an enabled member of
# the enabled group ADMINISTRATORS with the right password, and answers
# everyone else, and everyone while no administrator exists, 401 with the
# Basic challenge before the page writes anything. A verified sign-in is
# cached, and checked afresh once the password, the user's status or the
# groups change. Twenty first administrators made at once: one is made.
# Usage: admin_auth.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
cat >"$work/root/admin.vessa" <<'VESSA'
local(r = auth_admin())
return 'in as ' + client_username() + ' ' + web_request()->httpAuthorization->get('username') + ' [' + #r + ']'
VESSA
# The registry's calls that the case makes, by name and parameters.
cat >"$work/root/reg.vessa" <<'VESSA'
local(r = security_registry(), op = action_param('op'), un = action_param('un'), pw = action_param('pw'))
handle => {
  #r->close
}
match(#op) => {
case('first')
  return #r->initializeAdministrator(#un, #pw, 'first')
case('add')
  return #r->addUser(#un, #pw, true, '')->get('id')
case('password')
  #r->userPassword(#r->getUserID(#un)) = #pw
case('disable')
  #r->userEnabled(#r->getUserID(#un)) = false
case('enable')
  #r->userEnabled(#r->getUserID(#un)) = true
case('leave')
  #r->removeUserFromGroup(#r->getUserID(#un), #r->getGroupId('ADMINISTRATORS'))
case('join')
  #r->addUserToGroup(#r->getUserID(#un), #r->getGroupId('ADMINISTRATORS'))
}
return 'done'
VESSA
server_behind_nginx auth
reg() { curl -s -o reg.out -G "$NGINX_URL/reg.vessa" --data-urlencode "op=$1" --data-urlencode "un=$2" --data-urlencode "pw=$3"; }

# admin CASE USER:PASSWORD STATUS: the admin page's status (and for a 401
# the challenge and no page text).
admin() {
  if [ -n "$2" ]; then
    code=$(curl -s -u "$2" -D head -o body -w '%{http_code}' "$NGINX_URL/admin.vessa")
  else
    code=$(curl -s -D head -o body -w '%{http_code}' "$NGINX_URL/admin.vessa")
  fi
  [ "$code" = "$3" ] || fault "$1: status $code, expected $3: $(cat body)"
  if [ "$3" = 401 ]; then
    grep -q '^WWW-Authenticate: Basic realm="Vessa Server Admin"' head || fault "$1: the challenge: $(cat head)"
    ! grep -q 'in as' body || fault "$1: the page ran: $(cat body)"
  fi
}
name='ädmin "o%_'
pass='p:w "x" <b>'
admin "no administrator yet, no sign-in" "" 401
admin "no administrator yet, any sign-in" "$name:$pass" 401

# Twenty first administrators asked for at once.
i=0 racers=
while [ $i -lt 20 ]; do
  curl -s -G "$NGINX_URL/reg.vessa" --data-urlencode "op=first" --data-urlencode "un=racer$i" --data-urlencode "pw=$pass" >"first$i" &
  racers="$racers $!"
  i=$((i + 1))
done
wait $racers
for f in first*; do
  cat "$f"
  echo
done | sort | uniq -c | sed 's/^ *//' | tr '\n' ' ' >outcomes
[ "$(cat outcomes)" = "1 created 19 initialized " ] || fault "twenty first administrators: $(cat outcomes)"
winner=$(grep -l created first* | sed 's/first/racer/')
admin "the one made" "$winner:$pass" 200

reg add "$name" "$pass"
reg join "$name"
reg add bob "$pass"
admin "an administrator" "$name:$pass" 200
[ "$(cat body)" = "in as $name $name []" ] || fault "the page's names: $(cat body)"
admin "cached" "$name:$pass" 200
# Each: what is sent, the status.
while IFS='|' read -r what credentials status; do
  admin "$what" "$credentials" "$status"
done <<CASES
wrong password|$name:${pass}x|401
the name in another case|ÄDMIN "o%_:$pass|401
a wildcard name|%:$pass|401
an unknown name|nobody:$pass|401
not an administrator|bob:$pass|401
an empty password|$name:|401
CASES
code=$(curl -s -H 'Authorization: Basic !!notbase64' -o body -w '%{http_code}' "$NGINX_URL/admin.vessa")
[ "$code" = 401 ] || fault "a malformed authorization: $code"
code=$(curl -s -H 'Authorization: Bearer x' -o body -w '%{http_code}' "$NGINX_URL/admin.vessa")
[ "$code" = 401 ] || fault "another scheme: $code"
# Changes drop the cached sign-in.
reg password "$name" new
admin "the old password after a change" "$name:$pass" 401
admin "the new password" "$name:new" 200
reg disable "$name"
admin "a disabled administrator" "$name:new" 401
reg enable "$name"
admin "enabled again" "$name:new" 200
reg leave "$name"
admin "out of the group" "$name:new" 401
server_stop
exit $failed
