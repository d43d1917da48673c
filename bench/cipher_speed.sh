#!/usr/bin/env bash
# MB/s of cipher_digest with SHA-256 and of cipher_encrypt with aes-128-cbc,
# each over the same 64 MiB of bytes, beside `openssl speed -evp` for the
# same algorithms at 16 KiB blocks; the encryption is timed twice, once on
# fresh memory and once more as a script that encrypts in a loop meets it,
# the first result dead by then. The rounds alternate ours and the tool's
# on one core, so a load that comes and goes slows both alike; medians with
# the lowest and highest round, and ours over the tool's.
# bench/cipher_speed.sh [TREE] [ROUNDS] [CORE]
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build}
rounds=${2:-7}
core=${3:-$(($(nproc) - 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size=$((64 * 1048576))
head -c "$size" /dev/urandom >"$work/data"
# Times each call in CPU microseconds of the process (sys_clock).
cat >"$work/speed.vessa" <<VESSA
local(data = file('$work/data')->readBytes)
local(t0 = sys_clock)
cipher_digest(#data, -digest='sha256')
local(t1 = sys_clock)
cipher_encrypt(#data, -cipher='aes-128-cbc', -key='0123456789abcdef')
local(t2 = sys_clock)
cipher_encrypt(#data, -cipher='aes-128-cbc', -key='0123456789abcdef')
local(t3 = sys_clock)
stdoutnl('' + ((#t1 - #t0) * 1000000 / sys_clockspersec) + ' ' + ((#t2 - #t1) * 1000000 / sys_clockspersec) + ' ' + ((#t3 - #t2) * 1000000 / sys_clockspersec))
VESSA

tool_rate() {
  taskset -c "$core" openssl speed -mr -seconds 2 -evp "$1" -bytes 16384 2>/dev/null |
    awk -F: '/^\+F:/ { printf "%.0f\n", $4 / 1000000 }'
}

for ((r = 0; r < rounds; r++)); do
  read -r sha aes again < <(VESSA9_HOME="$tree/home" taskset -c "$core" "$tree/bin/vessa9_run" "$work/speed.vessa")
  echo "ours_sha $((size / sha))" >>"$work/rates"
  echo "ours_aes $((size / aes))" >>"$work/rates"
  echo "ours_again $((size / again))" >>"$work/rates"
  echo "tool_sha $(tool_rate sha256)" >>"$work/rates"
  echo "tool_aes $(tool_rate aes-128-cbc)" >>"$work/rates"
done

# median, lowest and highest rate of one series
stats() {
  awk -v k="$1" '$1 == k { print $2 }' "$work/rates" | sort -n |
    awk '{ v[++n] = $1 } END { printf "%d %d %d\n", v[int((n + 1) / 2)], v[1], v[n] }'
}
for series in sha:sha:SHA-256 aes:aes:aes-128-cbc again:aes:"aes again"; do
  IFS=: read -r algorithm tool_series name <<<"$series"
  read -r ours olo ohi < <(stats "ours_$algorithm")
  read -r tool tlo thi < <(stats "tool_$tool_series")
  printf '%-12s ours %5d MB/s (%d-%d)   openssl speed %5d MB/s (%d-%d)   ours/tool %.2f\n' \
    "$name" "$ours" "$olo" "$ohi" "$tool" "$tlo" "$thi" "$(echo "$ours $tool" | awk '{ print $1 / $2 }')"
done
