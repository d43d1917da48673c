# Sourced by the cases of the sessions, log book and email panels on the
# shared web stack, with here naming this folder and the stack's folder the
# case's first argument: script_test.sh's scratch folder and fault, the
# stack's settings (stack.env), root (the web root, for a case's own pages)
# and dbs (the home's SQLite stores); the registry put back to first run and
# its administrator made anew, as the other admin cases do, so that a case
# run alone signs in too; then admin, own, guard (a same-origin XHR POST's
# headers), auth, sql, get, post and ids.
. "$here/../support/script_test.sh"
. "$1/stack.env"
root=$(dirname "$WEB_HOME")/root dbs=$WEB_HOME/SQLiteDBs
admin=$WEB_URL/vessa9/admin own=http://127.0.0.1:$WEB_PORT
guard="-H Origin:$own -H X-Requested-With:XMLHttpRequest"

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

# ids [KEY...]: a listing's reply in body as "first|total|returned|id,...";
# with KEYs given, every row must hold those keys and no other.
ids() {
  /usr/bin/python3 -c 'import json, sys
try:
    rs = json.load(open(sys.argv[1]))["ResultSet"]
except ValueError:
    sys.exit("no JSON")
keys = sorted(sys.argv[2:])
assert not keys or all(sorted(r) == keys for r in rs["Result"]), rs
print("%s|%s|%s|%s" % (rs["firstResultPosition"], rs["totalResultsAvailable"], rs["totalResultsReturned"],
                       ",".join(str(r["id"]) for r in rs["Result"])))' body "$@"
}
