#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are not
# installed yet. A second run finds nothing to do and costs a second or two.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The account provisor starts instance servers as when an instance names no
# run user of its own.
if ! id _vessa >/dev/null 2>&1; then
  $([ "$(id -u)" -eq 0 ] || echo sudo) useradd --system --no-create-home --shell /usr/sbin/nologin _vessa
fi
# The client libraries of the admin app, as the lock file pins them, with
# Debian's npm unless the machine has an npm of its own (which Debian's
# package would conflict with); a second run finds them in place.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $([ "$(id -u)" -eq 0 ] || echo sudo) apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
assets=$here/../apps/web_assets
if ! cmp -s "$assets/package-lock.json" "$assets/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$assets" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null &&
    cp package-lock.json node_modules/.installed-lock.json)
fi
