# Sourced by the shell test scripts: a scratch folder that is removed at the
# end and becomes the working folder; fault, which reports a failed check and
# makes the script fail at its `exit $failed`; expect, for scripts whose
# runs leave their output in out and their exit status in status; and sql,
# the sqlite3 shell for databases a running program may hold locked.
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0

fault() {
  echo "--- $1"
  failed=1
}

# expect NAME STATUS: out must equal the expected text on standard input,
# and status must be STATUS.
expect() {
  cat >want
  [ "$status" = "$2" ] || fault "$1: status $status, expected $2"
  cmp -s want out || {
    fault "$1: output differs"
    diff -u want out
  }
}

# sql DATABASE STATEMENTS: waits up to 5 s for a writer to let go, as the
# shell alone fails at once with "database is locked".
sql() { sqlite3 -cmd '.timeout 5000' "$@"; }
