#!/bin/sh
# The mount road through nginx, on the shared web stack: every static file
# of the admin app under /vessa9/admin with its type and its staged bytes,
# its pages with their kinds' types, the paths that must find nothing, the
# mount path itself moved to the app's root, and,
# on the road app mounted at /road, the application script run once, links,
# includes, the halt, request headers, the change guard and JSON.
# Usage: road.sh STACK_DIR STAGED_ADMIN_FOLDER
stack=$1 staged=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$stack/stack.env"
admin=$WEB_URL/vessa9/admin road=$WEB_URL/road

# get URL [CURL-ARGS...]: status in code, type in type, body in the file body.
get() {
  url=$1
  shift
  set -- $(curl -s -g --path-as-is -o body -w '%{http_code} %{content_type}' "$@" "$url" | tr -d ';' | cut -d' ' -f1,2)
  code=$1 type=$2
}

# The content type each static file's extension must answer.
static_type() {
  case $1 in
    *.gif) echo image/gif ;;
    *.png) echo image/png ;;
    *.jpg) echo image/jpeg ;;
    *.ico) echo image/x-icon ;;
    *.js) echo application/javascript ;;
    *.css) echo text/css ;;
    */makefile) echo text/plain ;;
    *) echo unknown ;;
  esac
}

# ---- every static file: 200, its type, nosniff, its bytes exactly
(cd "$staged" && find . -type f ! -name '*.vessa' | sed 's|^\.||' | sort) >statics
[ "$(wc -l <statics)" -eq 168 ] || fault "the staged app holds $(wc -l <statics) static files, not 168"
n=0
while IFS= read -r path; do
  n=$((n + 1))
  encoded=$(printf '%s' "$path" | sed 's/ /%20/g')
  printf 'url = "%s"\noutput = "s%d"\n' "$admin$encoded" $n
done <statics >urls
curl -s -K urls -w '%{http_code} %{content_type} %{filename_effective}\n' | tr -d ';' >answers
n=0
while IFS= read -r path; do
  n=$((n + 1))
  line=$(sed -n "${n}p" answers)
  want="200 $(static_type "$path")"
  case $line in
    "$want charset=UTF-8 s$n" | "$want s$n") ;;
    *) fault "$path: answered $line, expected $want" ;;
  esac
  cmp -s "s$n" "$staged$path" || fault "$path: the bytes differ from the staged file"
done <statics
get "$admin/images/txt-error%20copy.gif" -D head
grep -qi '^X-Content-Type-Options: nosniff' head || fault "a static file has no nosniff header"
cmp -s body "$staged/images/txt-error.gif" || fault "txt-error copy.gif differs from txt-error.gif"

# ---- pages answer at their URLs with their kind's type (a panel's
# fragment only to a signed-in administrator)
while read -r url want_code want; do
  get "$admin$url" -D head
  [ "$code $type" = "$want_code $want" ] || fault "$url: $code $type, expected $want_code $want"
  grep -qi '^X-Content-Type-Options: nosniff' head || fault "$url: no nosniff header"
done <<EOF
/css/all.css 200 text/css
/css/vs.css 200 text/css
/css/ielt7.css 200 text/css
/css/ielt8.css 200 text/css
/js/vs.js 200 application/javascript
/users.html 401 text/html
/users 200 text/html
/Admin.html 200 text/html
/initialize 200 text/html
/initialize.html 200 text/html
EOF

# ---- the stylesheets: the main one's frame, and every image reference of
# each (url(...) and the filters' src='...') answering 200 with an image
# type, under the mount path and with no host
curl -s "$admin/css/all.css" >all.css
[ "$(head -c 21 all.css | od -An -c | tr -s ' ')" = "$(printf '\r\n/* General reset */' | od -An -c | tr -s ' ')" ] ||
  fault "all.css does not begin with CR LF and the reset comment: $(head -c 30 all.css)"
[ "$(tail -c 17 all.css)" = "/* buttons end */" ] || fault "all.css does not end with the buttons comment alone: $(tail -c 30 all.css)"
: >sheet.faults
while read -r sheet count relative; do
  curl -s "$admin/css/$sheet.css" >sheet
  { grep -o 'url([^)]*)' sheet | sed 's/^url(//; s/)$//'; grep -o "src='[^']*'" sheet | sed "s/^src='//; s/'\$//"; } >refs
  [ "$(wc -l <refs)" -eq "$count" ] || fault "$sheet.css holds $(wc -l <refs) image references, expected $count"
  [ "$(grep -c '^\.\./images/' refs)" -eq "$relative" ] || fault "$sheet.css: relative references: $(grep -c '^\.\./' refs)"
  sort -u refs | while IFS= read -r ref; do
    case $ref in
      /vessa9/admin/images/*) url=$WEB_URL$ref ;;
      ../images/none.gif) url=$admin/images/none.gif ;; # as the browser resolves it from /css/
      *) echo "--- $sheet.css refers to $ref"; continue ;;
    esac
    answer=$(curl -s --path-as-is -o /dev/null -w '%{http_code} %{content_type}' "$url")
    case $answer in
      "200 image/"*) ;;
      *) echo "--- $sheet.css: $ref answered $answer" ;;
    esac
  done >>sheet.faults
done <<EOF
all 141 0
vs 8 0
ielt7 31 0
ielt8 32 16
EOF
[ -s sheet.faults ] && fault "stylesheet references: $(cat sheet.faults)"

# ---- every image of the table in its listed format and pixel size
grep -v '^#' "$here/../../apps/web_assets/images.txt" | while IFS="$(printf '\t')" read -r name format size; do
  got=$(identify -format '%m %wx%h %[channels] %n\n' "$staged/images/$name" 2>&1 | head -1)
  case $format:$got in
    gif:"GIF $size "*" 1" | jpeg:"JPEG $size "* | ico:"ICO $size "*) ;;
    png-rgba:"PNG $size srgba "* | png-rgb:"PNG $size srgb "*) ;;
    *) echo "--- $name: $got, expected $format $size" ;;
  esac
done >image.faults
[ -s image.faults ] && fault "images: $(cat image.faults)"

# ---- what finds nothing: 404 with the fixed body, nothing run
curl -s -o fixed "$admin/no-such-file"
grep -qx '<html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1></body></html>' fixed ||
  fault "the fixed 404 body: $(cat fixed)"
inits_before=$(curl -s "$road/inits.xhr")
[ "$inits_before" = 1 ] || fault "the road app's application script ran $inits_before times at start-up"
while read -r url; do
  get "$WEB_URL$url"
  [ "$code" = 404 ] || fault "$url: $code, expected 404"
  cmp -s body fixed || fault "$url: the body is not the fixed one: $(cat body)"
done <<'EOF'
/vessa9/admin/_init.admin.vessa
/vessa9/admin/_init.admin
/vessa9/admin/_admin.html
/vessa9/admin/_admin[html].vessa
/vessa9/admin/users[html].vessa
/vessa9/admin/users.vessa
/vessa9/admin/css/../makefile
/vessa9/admin/css/%2e%2e/makefile
/vessa9/admin/js%5cmain.js
/vessa9/admin/js\main.js
/vessa9/admin/images/
/vessa9/admin/IMAGES/logo.gif
/road/_init.road.vessa
/road/_init.road
EOF
# Mount paths are matched in their case: this one is no app's.
get "$WEB_URL/VESSA9/admin/makefile"
[ "$code" != 200 ] || fault "a mount path in another case was served from the table"
# A mount path itself, as links to an app are written, moves to the app's
# root with its query; a longer path is no app's.
while read -r url want; do
  moved=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$WEB_URL$url")
  [ "$moved" = "301 $WEB_URL$want" ] || fault "$url: $moved, expected 301 $want"
done <<'EOF'
/vessa9/admin /vessa9/admin/
/road?a=1&b /road/?a=1&b
EOF
get "$WEB_URL/vessa9/adminx"
[ "$code" = 403 ] || fault "a path that only begins with a mount path: $code"
# nginx itself refuses an encoded NUL before the server sees it.
get "$admin/js/main.js%00.gif"
[ "$code" = 400 ] || [ "$code" = 404 ] || fault "an encoded NUL: $code"
[ "$(curl -s "$road/inits.xhr")" = 1 ] || fault "requests for the application script ran it again"

# ---- links, includes, the halt, headers
[ "$(curl -s "$road/link.xhr")" = /road/images/dot.gif ] || fault "vessaapp_link: $(curl -s "$road/link.xhr")"
get "$road/images/dot.gif"
[ "$code $type" = "200 image/gif" ] || fault "the linked image: $code $type"
# (A page source of one line gets a line end, as every source does.)
[ "$(curl -s "$road/include.html")" = "shell of /road/
+included" ] || fault "vessaapp_include: $(curl -s "$road/include.html")"
changes=$(curl -s "$road/changes.xhr")
get "$road/halt.xhr"
[ "$code $(cat body)" = "200 halted whole" ] || fault "the halt: $code $(cat body)"
[ "$(curl -s "$road/changes.xhr")" = "$changes" ] || fault "the page went on after its halt"
[ "$(curl -s -H 'X-Probe: probe value' "$road/header.xhr")" = "probe value" ] || fault "web_request->header"
[ -z "$(curl -s "$road/header.xhr")" ] || fault "a header not sent: $(curl -s "$road/header.xhr")"

# ---- the change guard: each refusal 403, one line, nothing changed
own=http://127.0.0.1:$WEB_PORT
while IFS='|' read -r name method origin referer xhr; do
  set -- -X "$method"
  [ -n "$origin" ] && set -- "$@" -H "Origin: $origin"
  [ -n "$referer" ] && set -- "$@" -H "Referer: $referer"
  [ -n "$xhr" ] && set -- "$@" -H "X-Requested-With: $xhr"
  get "$road/change.form.xhr" "$@" -d x=1
  [ "$code" = 403 ] || fault "guard, $name: $code, expected 403"
  [ "$(wc -l <body)" = 1 ] && grep -q '^Refused: ' body || fault "guard, $name: the body: $(cat body)"
  [ "$(curl -s "$road/changes.xhr")" = "$changes" ] || fault "guard, $name: the change was made"
done <<EOF
GET|GET|$own||XMLHttpRequest
no Origin or Referer|POST|||XMLHttpRequest
foreign Origin|POST|http://evil.example||XMLHttpRequest
foreign Referer|POST||http://evil.example/page|XMLHttpRequest
own host, other port|POST|http://127.0.0.1:1||XMLHttpRequest
other scheme|POST|https://127.0.0.1:$WEB_PORT||XMLHttpRequest
no X-Requested-With|POST|$own||
EOF
get "$road/change.form.xhr" -H "Origin: $own" -H 'X-Requested-With: XMLHttpRequest' -d x=1
[ "$code $(cat body)" = "200 changed" ] || fault "a same-origin XHR POST: $code $(cat body)"
get "$road/change.form.xhr" -H "Referer: $own/road/page.html" -H 'X-Requested-With: XMLHttpRequest' -d x=1
[ "$code $(cat body)" = "200 changed" ] || fault "a same-origin Referer: $code $(cat body)"
[ "$(curl -s "$road/changes.xhr")" = $((changes + 2)) ] || fault "the passed changes were not made"

# ---- JSON that Python reads back
curl -s "$road/json.xhr" >json
python3 - json <<'EOF' || fault "json_serialize: $(cat json)"
import json, sys
got = json.loads(open(sys.argv[1], encoding='utf-8').read())
want = {
    'nested': {'list': [1, -2, ['x', None, None]], 'empty': {}, 'none': []},
    'controls': 'q"b\\s/\n\r\t\x01\x1f',
    'separators': 'a\u2028b\u2029c',
    'astral': 'g\U0001F600h',
    'decimals': [0.1, 2.5, -1.25, 1e-9, 123456.789],
    'flags': [True, False],
    'bytes': 'plain',
}
raw = open(sys.argv[1], encoding='utf-8').read()
assert got == want, got
assert '\u2028' not in raw and '\u2029' not in raw and '\x01' not in raw, raw
EOF
get "$road/bad_json.xhr"
[ "$code" = 500 ] || fault "json_serialize of a date: $code $(cat body)"
grep -q 'json_serialize cannot write a value of type date' "$WEB_SERVER_LOG" || fault "the failure was not logged"
exit $failed
