#!/bin/sh
# The request path the runtime takes itself, and the script path it gives
# way to: a request's pairs and its parameters' texts come out the same
# either way, and a script's own definition of a method on the way (here
# fastcgi_each_fcgi_param, web_param_first for arrays, web_page_replyHead,
# web_page_decodePairs, which an empty query string skips otherwise,
# string->beginsWith, which an empty content type skips otherwise,
# web_page_form, which a request without a content type skips otherwise,
# fastcgi_request->paramText, which the page's set-up reads otherwise,
# web_response_state->body and ->status, which the reply reads otherwise,
# fastcgi_createFCGIRequest and fastcgi_request->keepConnection, which the
# connection's loop calls otherwise, fastcgi_request->requestId, which the
# answer's framing reads otherwise)
# is the one that runs, from the first request on, on kept connections and
# fresh ones; a reply the runtime does not frame itself (a header value
# that is no string) is framed by the script path, for the request's id.
# Usage: web_roads_test.sh SERVER CLIENT
server=$1
client=$2
support=$(cd "$(dirname "$0")/../../support" && pwd)
. "$support/script_test.sh"
. "$support/nginx_fixture.sh"
. "$support/fastcgi_test_serve.sh"
mkdir root
echo "return 'y' * integer(action_param('n')) + 'm' * web_request()->requestMethod->size" >root/size.vessa
page=$work/root/size.vessa
echo "return 'p' * web_request()->params->size" >root/count.vessa
echo "return 42" >root/number.vessa
echo "return 'h' * web_request()->httpHost->size" >root/host.vessa
echo "return bytes('abc')" >root/bytes.vessa
cat >root/header.vessa <<'VESSA'
web_response()->headers->insert(pair('X-Count', 5))
return 'yy'
VESSA

cat >own_pairs.vessa <<'VESSA'
define fastcgi_each_fcgi_param(reader::capture) => {
  local(out = array(pair('QUERY_STRING', bytes('n=7'))), got = #reader->invoke)
  while(#got->isA(::staticarray)) => {
    #got->forEach => {
      #out->insert(pair(#1->first->asString, #1->second))
    }
    #got = #reader->invoke
  }
  #out->insert(pair('V_FCGI_STDIN', bytes()))
  return #out
}
VESSA
cat >own_first.vessa <<'VESSA'
define web_param_first(params::array, name::string) => {
  #name == 'QUERY_STRING' ? return bytes('n=5')
  local(found = void, seen = false)
  #params->forEach => {
    local(p = #1)
    if(!#seen && #p->first == #name) => {
      #found = #p->second
      #seen = true
    }
  }
  return #found
}
VESSA

cat >own_head.vessa <<'VESSA'
define web_page_replyHead(reply::staticarray) => 'Status: 203 Own\r\nContent-Length: ' + #reply->get(4)->size->asString + '\r\n\r\n'
VESSA

cat >own_decode.vessa <<'VESSA'
define web_page_decodePairs(out::array, text::bytes) => {
  #out->insert(pair('n', bytes('9')))
  return void
}
VESSA

cat >own_begins.vessa <<'VESSA'
define string->beginsWith(find::string, -case::boolean = false) => true
VESSA

cat >own_form.vessa <<'VESSA'
define web_page_form(request::fastcgi_request) => {
  return web_multipart('X', bytes('--X\r\nContent-Disposition: form-data; name="n"\r\n\r\n6\r\n--X--'))
}
VESSA

cat >own_text.vessa <<'VESSA'
define fastcgi_request->paramText(name::string) => {
  #name == 'REQUEST_METHOD' ? return 'FETCH'
  local(v = self->param(#name))
  return #v->isA(::bytes) ? #v->asString | ''
}
VESSA

cat >own_reply.vessa <<'VESSA'
define web_response_state->body() => bytes('own body')
define web_response_state->status() => 299
VESSA

cat >own_request.vessa <<'VESSA'
define fastcgi_createFCGIRequest(con::net_tcp, proxied::boolean, pairs::array) => {
  #pairs->insert(pair('HTTP_HOST', bytes('hh')))
  return fastcgi_request(#con, #pairs)
}
define fastcgi_request->keepConnection() => true
VESSA

cat >own_id.vessa <<'VESSA'
define fastcgi_request->requestId() => 77
VESSA

server_pid=""
trap 'kill $server_pid 2>/dev/null; cat server.log >&2; rm -rf "$work"' EXIT

# serve PRELUDE: a server of its own with the prelude ('' for none).
serve() {
  fastcgi_test_serve "$server" "$client" "$page" "$1"
}

# body NAME SIZE [STATUS]: out's first line answers STATUS (200) with a
# body of SIZE bytes.
body() {
  head -1 out | awk -v size="$2" -v status="${3:-200}" '$2 == status && $4 == size { ok = 1 } END { exit !ok }' ||
    fault "$1: $(head -1 out)"
}

# GET gives three 'm's after the 'y's of n.
serve ''
"$client" "127.0.0.1:$port" one "$page" n=3 >out
body "the runtime's road" 6
"$client" "127.0.0.1:$port" keep2 "$page" n=4 >out
body "the runtime's road, first kept request" 7
sed -n 2p out | awk '$4 == 7 { ok = 1 } END { exit !ok }' || fault "the runtime's road, second kept request: $(sed -n 2p out)"
"$client" "127.0.0.1:$port" one "$page" n=2 400 >out
body "the runtime's road with a body" 6
FASTCGI_TEST_REQUEST_ID=513 "$client" "127.0.0.1:$port" one "$work/root/header.vessa" >out
body "a header value that is no string" 2
head -1 out | awk '$16 == 513 { ok = 1 } END { exit !ok }' || fault "the script's framing, request id 513: $(head -1 out)"
"$client" "127.0.0.1:$port" one "$page" '' >out
body "the runtime's road, no query" 3
FASTCGI_TEST_REQUEST_ID=700 "$client" "127.0.0.1:$port" keep2 "$page" '' >out
body "the runtime's framing, request id 700" 3
awk 'NR <= 2 && $16 == 700 { n++ } END { exit n != 2 }' out || fault "the runtime's framing, request id 700: $(head -2 out)"
"$client" "127.0.0.1:$port" one "$work/root/count.vessa" '' 400 >out
body "the runtime's road, a body of no content type" 0
"$client" "127.0.0.1:$port" one "$work/root/number.vessa" '' >out
body "the runtime's road, a number" 2
"$client" "127.0.0.1:$port" one "$work/root/bytes.vessa" '' >out
body "the runtime's road, bytes" 3
"$client" "127.0.0.1:$port" one "$work/root/host.vessa" '' >out
body "the runtime's road, no host" 0
tail -1 out | grep -qx closed || fault "the runtime's road kept a connection it was not asked to keep"

serve "$work/own_pairs.vessa"
"$client" "127.0.0.1:$port" one "$page" n=3 >out
body "a script's fastcgi_each_fcgi_param" 10
"$client" "127.0.0.1:$port" keep2 "$page" n=4 >out
body "a script's fastcgi_each_fcgi_param, kept" 10
sed -n 2p out | awk '$4 == 10 { ok = 1 } END { exit !ok }' || fault "a script's pairs, second kept request: $(sed -n 2p out)"

serve "$work/own_first.vessa"
"$client" "127.0.0.1:$port" one "$page" n=3 >out
body "a script's web_param_first" 8
"$client" "127.0.0.1:$port" one "$page" n=1 400 >out
body "a script's web_param_first with a body" 9
serve "$work/own_head.vessa"
"$client" "127.0.0.1:$port" one "$page" n=3 >out
body "a script's web_page_replyHead" 6 203
"$client" "127.0.0.1:$port" keep2 "$page" n=4 >out
body "a script's web_page_replyHead, kept" 7 203
serve "$work/own_decode.vessa"
"$client" "127.0.0.1:$port" one "$page" '' >out
body "a script's web_page_decodePairs, no query" 12
"$client" "127.0.0.1:$port" one "$page" n=3 >out
body "a script's web_page_decodePairs" 12
serve "$work/own_begins.vessa"
"$client" "127.0.0.1:$port" one "$work/root/count.vessa" '' 400 >out
body "a script's string->beginsWith" 1
serve "$work/own_form.vessa"
"$client" "127.0.0.1:$port" one "$page" '' >out
body "a script's web_page_form" 9
serve "$work/own_text.vessa"
"$client" "127.0.0.1:$port" one "$page" '' >out
body "a script's paramText, no query" 5
"$client" "127.0.0.1:$port" keep2 "$page" '' >out
body "a script's paramText, kept" 5
sed -n 2p out | awk '$4 == 5 { ok = 1 } END { exit !ok }' || fault "a script's paramText, second kept request: $(sed -n 2p out)"
serve "$work/own_reply.vessa"
"$client" "127.0.0.1:$port" one "$page" '' >out
body "a script's response body and status" 8 299
"$client" "127.0.0.1:$port" keep2 "$work/root/bytes.vessa" '' >out
body "a script's response body and status, kept" 8 299
serve "$work/own_request.vessa"
"$client" "127.0.0.1:$port" one "$work/root/host.vessa" '' >out
body "a script's fastcgi_createFCGIRequest" 2
tail -1 out | grep -qx open || fault "a script's keepConnection: the connection was closed"
serve "$work/own_id.vessa"
"$client" "127.0.0.1:$port" keep2 "$page" '' >out
body "a script's requestId" 3
awk 'NR <= 2 && $16 == 77 { n++ } END { exit n != 2 }' out || fault "a script's requestId: $(head -2 out)"
exit $failed
