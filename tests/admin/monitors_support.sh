# Sourced by the cases of the sessions, log book and email panels on the
# shared web stack (after script_test.sh and the stack's stack.env): the
# registry put back to first run and its administrator made anew, as the
# other admin cases do, so that a case run alone signs in too; then admin,
# own, guard (a same-origin XHR POST's headers), auth, dbs and sql.
admin=$WEB_URL/vessa9/admin own=http://127.0.0.1:$WEB_PORT
guard="-H Origin:$own -H X-Requested-With:XMLHttpRequest"
dbs=$WEB_HOME/SQLiteDBs
sql() { sqlite3 -cmd '.timeout 5000' "$@"; }

. "$here/admin_support.sh"
make_admin monitor m0n || fault "the first run failed"
auth="-u monitor:m0n"

# get PATH [CURL-ARGS...] and post PATH [CURL-ARGS...]: a signed-in request
# (post: with the guard's headers); the body in body, the status in code.
get() {
  path=$1
  shift
  # shellcheck disable=SC2086
  code=$(curl -s $auth -o body -w '%{http_code}' "$@" "$admin$path")
}
post() {
  path=$1
  shift
  # shellcheck disable=SC2086
  code=$(curl -s $auth $guard -o body -w '%{http_code}' "$@" "$admin$path")
}
