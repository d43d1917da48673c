# Sourced by the shell test scripts: a scratch folder that is removed at the
# end and becomes the working folder, and fault, which reports a failed
# check and makes the script fail at its `exit $failed`.
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0

fault() {
  echo "--- $1"
  failed=1
}
