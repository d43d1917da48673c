#!/bin/sh
# Multipart POSTs through nginx: the form fields are parameters after the
# query's, in body order; each file an upload with its field name, file
# name, content type, size, content and a 0600 temporary file in the folder
# TMPDIR names, which is empty again once the request ends, whether the
# page succeeded or failed, unless the page moved the file away. A body over
# the limit answers 413, a multipart body that is not read whole 400, with
# the server answering on and holding no more descriptors, and an upload
# whose file cannot be made 500. The example page's forms answer both ways.
# Usage: uploads.sh SERVER LIBRARIES
SERVER=$1 LIBRARIES=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/script_test.sh"
. "$here/server_support.sh"
. "$here/../support/nginx_fixture.sh"
server_serving_home
# One nginx worker, so that the connections it keeps to the server are
# all made by the first requests, whichever worker would have taken them.
export NGINX_WORKERS=1
uploads=$work/uploads
mkdir -p "$uploads" "$work/kept"

# Each parameter as name=value, then per upload its field name, file name,
# content type, size and mode, and its content, all byte for byte.
cat >"$work/root/form.vessa" <<'VESSA'
local(out = bytes())
web_request()->params->forEach => {
  #out->append(bytes(#1->first + '='))
  #out->append(#1->second)
  #out->append(bytes('\n'))
}
web_request()->fileUploads->forEach => {
  local(u = #1)
  #out->append(bytes('upload ' + #u->fieldName + ' ' + #u->fileName + ' ' + #u->contentType + ' ' + #u->size->asString))
  #out->append(bytes(' ' + io_file_stat_mode(#u->path)->bitAnd(4095)->asString + '\n'))
  local(f = file(#u->path))
  #out->append(#f->readBytes)
  #f->close
  #out->append(bytes('\n'))
}
return #out
VESSA
# Moves the first upload to the path of the parameter to.
cat >"$work/root/keep.vessa" <<'VESSA'
io_file_rename(web_request()->fileUploads->get(1)->path, action_param('to'))
return 'moved'
VESSA
# Fails once it has seen its upload.
cat >"$work/root/fails.vessa" <<'VESSA'
fail(-1, 'failing with ' + web_request()->fileUploads->size->asString + ' upload')
VESSA

TMPDIR=$uploads server_behind_nginx server

# post NAME PATH CURL-ARGS...: the status in code, the body in body; the
# upload folder must be empty afterwards.
post() {
  name=$1 path=$2
  shift 2
  code=$(curl -s -o body -w '%{http_code}' "$@" "$NGINX_URL/$path")
  left=$(ls -A "$uploads")
  [ -z "$left" ] || fault "$name: left in the upload folder: $left"
  rm -f "$uploads"/*
}

# The connections nginx keeps to the server are made by the first few
# requests; after them the server holds no more descriptors at the end.
printf 'first line\r\n--not a boundary\r\nlast' >notes.txt
for i in 1 2 3 4 5 6 7 8 9 10; do post warm-up form.vessa -F a=1 -F 'f=@notes.txt'; done
held=$(ls /proc/$pid/fd | wc -l)

head -c 3000 /dev/urandom >random.bin
# A value that is no UTF-8, with a NUL.
printf 'a\351\242\000c\377' >value.bin
{
  printf 'q=1\nz=two\na=1\nb=two words\nc=\nv='
  cat value.bin
  printf '\nd=after the files\nupload f notes.txt text/plain %s %s\n' "$(wc -c <notes.txt)" $((0600))
  cat notes.txt
  printf '\nupload g random.bin application/octet-stream %s %s\n' "$(wc -c <random.bin)" $((0600))
  cat random.bin
  echo
} >want
post fields 'form.vessa?q=1&z=two' -F a=1 -F 'b=two words' -F c= -F 'v=<value.bin' -F 'f=@notes.txt;type=text/plain' \
  -F 'g=@random.bin' -F 'd=after the files'
[ "$code" = 200 ] || fault "fields: status $code: $(cat body)"
cmp -s body want || fault "fields: the page answered: $(od -c body | head -20)"

post none form.vessa -F a=1
[ "$code $(cat body)" = "200 a=1" ] || fault "no upload: $code $(cat body)"

post kept 'keep.vessa?to='"$work/kept/moved" -F 'f=@notes.txt'
[ "$code $(cat body)" = "200 moved" ] || fault "kept: $code $(cat body)"
cmp -s notes.txt "$work/kept/moved" || fault "kept: the moved file holds: $(cat "$work/kept/moved")"

post fails fails.vessa -F 'f=@notes.txt'
[ "$code" = 500 ] || fault "fails: status $code: $(cat body)"
grep -q "failing with 1 upload" server.out || fault "fails: not logged: $(cat server.out)"

# Past the 8 MiB the page is given, under nginx's 16 MiB.
head -c $((9 * 1024 * 1024)) /dev/zero >large.bin
post large form.vessa -F 'f=@large.bin'
[ "$code" = 413 ] || fault "large: status $code"

# Bodies that are not read whole (each with the content type after its
# name): no closing boundary line, a file cut short, nothing at all, no
# boundary named or an empty one, a body of another boundary, bytes that are
# no multipart body. The whole body is read with its boundary named in any
# of the ways clients write it, then after all of those.
printf -- '--XyZ\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n' >open.body
printf -- '--XyZ\r\nContent-Disposition: form-data; name="f"; filename="x"\r\n\r\ncut sh' >cut.body
: >empty.body
printf -- '--XyZ\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n--XyZ--\r\n' >whole.body
printf 'no multipart body at all' >plain.body
while IFS='|' read -r name body type; do
  post "$name" form.vessa -H "Content-Type: $type" --data-binary "@$body.body"
  [ "$code" = 400 ] || fault "$name: status $code: $(cat body)"
done <<'CASES'
open|open|multipart/form-data; boundary=XyZ
cut|cut|multipart/form-data; boundary=XyZ
empty|empty|multipart/form-data; boundary=XyZ
unnamed|whole|multipart/form-data
unnamed-empty|whole|multipart/form-data; boundary=""
other|whole|multipart/form-data; boundary=Other
plain|plain|multipart/form-data; boundary=XyZ
CASES
while read -r type; do
  post "whole, $type" form.vessa -H "Content-Type: $type" --data-binary @whole.body
  [ "$code $(cat body)" = "200 a=1" ] || fault "whole, $type: $code $(cat body)"
done <<'CASES'
multipart/form-data; boundary=XyZ
multipart/form-data; boundary="XyZ"
multipart/form-data; charset=UTF-8; Boundary=XyZ
multipart/form-data;boundary=XyZ; charset=UTF-8
CASES
kill -0 $pid || fault "the server stopped: $(cat server.err)"
now=$(server_descriptors $pid "$held")
[ "$now" -le "$held" ] || fault "$held descriptors after the first requests, $now at the end"

# The example page's two forms: its lines greet the name the times asked,
# and name the file sent.
cp "$here/../../examples/www/form.vessa" "$work/root/example.vessa"
printf '<p>1. Hello, Ann &amp; Bo!</p>\n<p>2. Hello, Ann &amp; Bo!</p>\n' >want.greeting
post example-form example.vessa --data-urlencode 'name=Ann & Bo' -d times=2
grep '<p>' body | grep -v '<input' >got
[ "$code" = 200 ] && cmp -s got want.greeting || fault "example, form-encoded: $code $(cat body)"
post example-file example.vessa -F 'name=Ann & Bo' -F times=2 -F 'file=@notes.txt;type=text/plain'
printf '<p>You sent notes.txt (text/plain), %s bytes.</p>\n' "$(wc -c <notes.txt)" >>want.greeting
grep '<p>' body | grep -v '<input' >got
[ "$code" = 200 ] && cmp -s got want.greeting || fault "example, multipart: $code $(cat body)"

server_stop

# An upload folder that cannot take a file: a form with one fails, logged,
# and a form without one is served.
TMPDIR=$work/missing server_behind_nginx no-folder
post missing form.vessa -F a=1 -F 'f=@notes.txt'
[ "$code" = 500 ] || fault "missing folder: status $code: $(cat body)"
grep -qxF "Failure while storing an upload in the folder $work/missing: The upload's file could not be made: No such file or directory" no-folder.out ||
  fault "missing folder: not logged: $(cat no-folder.out)"
post missing-no-file form.vessa -F a=1
[ "$code $(cat body)" = "200 a=1" ] || fault "missing folder, no file: $code $(cat body)"
server_stop
exit $failed
