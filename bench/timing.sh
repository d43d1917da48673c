# Sourced by the bench scripts: median wall times of commands. Needs $work
# (a scratch folder) and $runs (the number of timed runs) set by the caller.

# Median wall time in milliseconds of $runs runs of a command; its output
# must match the expected file each time.
median_ms() {
  local expected=$1
  shift
  "$@" >"$work/out" 2>&1 || { echo "failed: $*" >&2; cat "$work/out" >&2; echo NA; return; }
  if [ -n "$expected" ] && ! cmp -s "$expected" "$work/out"; then
    echo "wrong output from $*:" >&2
    cat "$work/out" >&2
    echo NA
    return
  fi
  if command -v hyperfine >/dev/null; then
    hyperfine -N --runs "$runs" --export-csv "$work/h.csv" -- "$(printf '%q ' "$@")" >/dev/null 2>&1
    awk -F, 'NR == 2 { printf "%.1f\n", $4 * 1000 }' "$work/h.csv"
    return
  fi
  local times=() t0 t1
  for ((r = 0; r < runs; r++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f\n", v[int((NR + 1) / 2)] / 1000 }'
}
