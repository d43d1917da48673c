# Sourced by the bench scripts: wall times of commands whose output is
# checked. Needs $work (a scratch folder) set by the caller.

# check_output EXPECTED COMMAND...: runs the command once and fails, saying
# why on standard error, when it fails or its output differs from the
# expected file (not compared when EXPECTED is empty).
check_output() {
  local expected=$1
  shift
  if ! "$@" >"$work/out" 2>&1; then
    echo "failed: $*" >&2
    cat "$work/out" >&2
    return 1
  fi
  if [ -n "$expected" ] && ! cmp -s "$expected" "$work/out"; then
    echo "wrong output from $*:" >&2
    cat "$work/out" >&2
    return 1
  fi
}

# wall_us COMMAND...: the wall time of one run in microseconds, or NA when
# the command fails. $EPOCHREALTIME costs no process of its own, so the time
# is the command's start, run and exit and nothing else.
wall_us() {
  local t0=$EPOCHREALTIME t1
  "$@" >/dev/null 2>&1 || { echo NA; return; }
  t1=$EPOCHREALTIME
  echo $((10#${t1//[^0-9]/} - 10#${t0//[^0-9]/}))
}

# summary_of_us median|spread: of the microsecond times on standard input,
# in milliseconds, the median or the least and greatest as LEAST-GREATEST;
# NA when there are none or one of them is NA.
summary_of_us() {
  sort -n | awk -v what="$1" '
    $1 == "NA" { missing = 1 }
    { v[++n] = $1 }
    END {
      if (missing || n == 0) print "NA"
      else if (what == "median") printf "%.1f\n", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2000
      else printf "%.1f-%.1f\n", v[1] / 1000, v[n] / 1000
    }'
}
median_of_us() { summary_of_us median; }
spread_of_us() { summary_of_us spread; }

# median_ms EXPECTED COMMAND...: the median wall time in milliseconds of
# $runs runs of a command whose output is checked once first; NA when it
# fails or prints something else.
median_ms() {
  local expected=$1 r
  shift
  check_output "$expected" "$@" || { echo NA; return; }
  for ((r = 0; r < runs; r++)); do wall_us "$@"; done | median_of_us
}
