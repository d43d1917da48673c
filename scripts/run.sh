#!/usr/bin/env bash
# The main job: installs what is missing, builds, then compiles every program
# of examples/ with vessa9c into a stand-alone executable (linked with cc
# against the runtime library) and runs it against the home in build/home,
# whose VessaLibraries hold the core library and the outside library's
# stand-in; then serves the pages of examples/www/ through the server program
# vessaserver with nginx in front, until interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
out=build/examples
mkdir -p "$out"
for program in examples/*.vessa; do
  name=$(basename "$program" .vessa)
  echo "== $program"
  build/bin/vessa9c -app -obj -n -o "$out/$name" "$program"
  cc -o "$out/$name" "$out/$name.o" \
    -L"$PWD/build/lib" -lvessa9_runtime -lm -Wl,-rpath,"$PWD/build/lib"
  VESSA9_HOME="$PWD/build/home" "$out/$name"
done

# The server behind a web server: vessaserver on a free loopback port, nginx
# on another, passing every request to it over FastCGI.
. tests/support/nginx_fixture.sh
state=$(mktemp -d)
backend=$(nginx_fixture_free_port)
VESSA9_HOME="$PWD/build/home" build/bin/vessaserver -p "$backend" -addr 127.0.0.1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$state"' EXIT
nginx_fixture_start "$state" "127.0.0.1:$backend" "$PWD/examples/www"
for try in $(seq 300); do
  curl -sf "$NGINX_URL/hello.vessa" && break
  kill -0 $server || exit 1
  sleep 0.1
done
echo "Serving examples/www/ at $NGINX_URL/ (for instance $NGINX_URL/hello.vessa or $NGINX_URL/form.vessa) and the admin app's files under $NGINX_URL/vessa9/admin/; Ctrl-C stops."
wait $server
