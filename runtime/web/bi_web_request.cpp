// What a connection's thread does natively around a page: the count of
// requests in flight; the fastcgi_request of a request's pairs, its id and
// whether it keeps the connection, the page's path and its request state,
// as web_page_reply finds and makes them, and the reply's body and the reply
// itself, and which mounted app a request's path is below, each while every
// call of that work is still one the library, the core library or the
// runtime defines.
#include "runtime/web/bi_web_request.h"

#include <atomic>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/io/bi_sys.h"
#include "runtime/calls/vessa9_creation_recipe.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/web/bi_web_page.h"
#include "runtime/web/bi_web_params.h"

namespace {

unistring_t textOf(const char* name) {
  unistring_t text;
  text.appendC(name);
  return text;
}

// The names the set-up reads: the types and members, and the parameters.
struct Names {
  tag* request = prim_gettag(u"fastcgi_request");
  tag* connection = prim_gettag(u"net_tcp");
  tag* con = prim_gettag(u"con");
  tag* pairs = prim_gettag(u"pairs");
  tag* state = prim_gettag(u"web_request_state");
  tag* method = prim_gettag(u"method");
  tag* host = prim_gettag(u"host");
  tag* requestedWith = prim_gettag(u"requestedWith");
  tag* fcgiRequest = prim_gettag(u"fcgiRequest");
  tag* response = prim_gettag(u"web_response_state");
  tag* code = prim_gettag(u"code");
  tag* text = prim_gettag(u"text");
  tag* lines = prim_gettag(u"lines");
  tag* replacement = prim_gettag(u"replacement");
  tag* app = prim_gettag(u"vessaapp_app");
  tag* under = prim_gettag(u"under");
  unistring_t dropped = textOf("V_FCGI_STDIN_DROPPED");
  unistring_t flags = textOf("V_FCGI_FLAGS");
  unistring_t requestId = textOf("V_FCGI_REQUEST_ID");
  unistring_t scriptFilename = textOf("SCRIPT_FILENAME");
  unistring_t queryString = textOf("QUERY_STRING");
  unistring_t contentType = textOf("CONTENT_TYPE");
  unistring_t requestMethod = textOf("REQUEST_METHOD");
  unistring_t httpHost = textOf("HTTP_HOST");
  unistring_t xRequestedWith = textOf("HTTP_X_REQUESTED_WITH");
  unistring_t requestUri = textOf("REQUEST_URI");
};

const Names& names() {
  static const Names* known = new Names();
  return *known;
}

// The slot of the object's data member of that name, or null.
protean* memberNamed(const any* object, tag* name) {
  const data_member* m = dataMemberNamed(object->type, name);
  return m ? memberSlotOf(object, *m) : nullptr;
}

// A fastcgi_request's pairs, when they are an array; null otherwise.
const value_vector* requestPairs(protean request) {
  if (!webIsA(request, names().request)) return nullptr;
  const protean* pairs = memberNamed(as_object<any>(request), names().pairs);
  return pairs && webIsA(*pairs, array_tag) ? &as_object<vessa_array>(*pairs)->elements : nullptr;
}

// A new instance of the type named name made from its creation recipe, with
// the members of that name set as its onCreate sets them; 0 while the type
// has no recipe or lacks one of the members. The values must stay reachable
// meanwhile.
template <size_t N>
protean newFromRecipe(vessa_thread** slot, tag* name, tag* const (&members)[N], const protean (&values)[N]) {
  const struct type* t = typeOfName(name);
  const creation_recipe* recipe = t ? creationRecipe(t) : nullptr;
  if (!recipe) return 0;
  for (tag* member : members)
    if (!memberNamed(recipe->image, member)) return 0;
  const protean made = makeFromRecipe(slot, recipe);
  for (size_t i = 0; i < N; ++i) *memberNamed(as_object<any>(made), members[i]) = values[i];
  return made;
}

// The count of requests the process's connections are answering, from a
// request's last byte read to its answer written; a stopping server waits
// for it to fall to 0. Counted where a connection's thread makes the
// request and asks whether to keep the connection, natives it calls for
// every request whichever road it takes.
std::atomic<int64_t> requestsInFlight{0};

int64_t countInFlight(int64_t change) { return requestsInFlight.fetch_add(change) + change; }

// fastcgi_requestsInFlight(change::integer): the count after the change.
void* fastcgi_requestsinflight(vessa_thread** slot) { return returnInteger(slot, countInFlight(osInt64Arg(slot, 0))); }

// fastcgi_request_of(con, pairs): counts a request in flight, then answers
// the fastcgi_request fastcgi_createFCGIRequest(con, false, pairs) makes;
// void while any call of that road is another's, for a connection that is
// no net_tcp or pairs that are no array, or while the type has no creation
// recipe yet.
void* fastcgi_request_of(vessa_thread** slot) {
  static CoreRoad road(u"fastcgi_request_of");
  const Names& n = names();
  countInFlight(1);
  const protean con = nativeArg(slot, 0);
  if (!vessa_isa_tag(con, n.connection) || !webIsA(nativeArg(slot, 1), array_tag) || !road.holds())
    return returnVoid(slot);
  const protean made = newFromRecipe(slot, n.request, {n.con, n.pairs}, {con, nativeArg(slot, 1)});
  return made ? nativeReturn(slot, made) : returnVoid(slot);
}

// fastcgi_keep_connection(request): counts the answered request out of
// flight, then answers false once a stop signal came, else what
// request->keepConnection answers, whether the flags the request came with
// ask to keep the connection; void while any call of that road is
// another's, or for flags other than an inline integer, bytes or none.
void* fastcgi_keep_connection(vessa_thread** slot) {
  static CoreRoad road(u"fastcgi_keep_connection");
  countInFlight(-1);
  if (stopSignalCame() != 0) return returnBoolean(slot, false);
  const value_vector* pairs = requestPairs(nativeArg(slot, 0));
  if (!pairs || !road.holds()) return returnVoid(slot);
  const protean flags = webParamFirst(pairs->begin, pairs->end, names().flags.str());
  if (vessa_is_inline_int(flags)) return returnBoolean(slot, (vessa_unbox_int(flags) & 1) == 1);
  if (flags == voidWord() || webIsA(flags, bytes_tag)) return returnBoolean(slot, false);
  return returnVoid(slot);
}

// fastcgi_request_id(request): what request->requestId answers, the id the
// web server gave the request, 1 when it sent none; void while any call of
// that road is another's, or for an id other than an inline integer, bytes
// or none.
void* fastcgi_request_id(vessa_thread** slot) {
  static CoreRoad road(u"fastcgi_request_id");
  const value_vector* pairs = requestPairs(nativeArg(slot, 0));
  if (!pairs || !road.holds()) return returnVoid(slot);
  const protean id = webParamFirst(pairs->begin, pairs->end, names().requestId.str());
  if (vessa_is_inline_int(id)) return nativeReturn(slot, id);
  if (id == voidWord() || webIsA(id, bytes_tag)) return returnInteger(slot, 1);
  return returnVoid(slot);
}

// The parameters web_page_begin reads, in the order of Names' texts from
// dropped on, found in one walk over a request's pairs.
enum PageParam { dropped, scriptFilename, queryString, contentType, requestMethod, httpHost, xRequestedWith, kPageParams };

void pageParams(const value_vector& pairs, protean (&values)[kPageParams]) {
  const Names& n = names();
  static const StringText* const wanted[kPageParams] = {
      &n.dropped.str(),       &n.scriptFilename.str(), &n.queryString.str(),   &n.contentType.str(),
      &n.requestMethod.str(), &n.httpHost.str(),       &n.xRequestedWith.str()};
  webParamsFirst(pairs.begin, pairs.end, wanted, kPageParams, values);
}

// A new string of the text, pinned: the caller pops it.
protean pinnedString(vessa_thread** slot, unistring_t& text) {
  vessa_string* made = newString(slot);
  made->text = std::move(text);
  (*slot)->pool.push_pinned(made);
  return object_word(made);
}

// web_page_begin(request::fastcgi_request): staticarray(path, state), the
// page's path and the web_request_state web_page_reply would make (the
// request attached) and hand to web_page_run for a request whose page may run and that has neither
// a query string nor a content type, and with no body dropped; void for
// any other request, and while any call of that road is another's (a
// script's own definition, or a C module's), or the state's type has no
// creation recipe yet.
void* web_page_begin(vessa_thread** slot) {
  static CoreRoad road(u"web_page_begin");
  static CoreRoad emptyParams(u"web_page_empty_params");
  const Names& n = names();
  const value_vector* pairs = requestPairs(nativeArg(slot, 0));
  if (!pairs || !road.holds() || !emptyParams.holds()) return returnVoid(slot);
  protean found[kPageParams];
  pageParams(*pairs, found);
  vessa_thread* t = *slot;
  unistring_t path, query, type, method, host, requestedWith;
  if (found[dropped] != voidWord() || !webParamText(t, found[scriptFilename], path) ||
      !webParamText(t, found[queryString], query) || !query.empty() || !webParamText(t, found[contentType], type) ||
      !type.empty() || !webParamText(t, found[requestMethod], method) || !webParamText(t, found[httpHost], host) ||
      !webParamText(t, found[xRequestedWith], requestedWith) || webPageRefusal(*slot, path) != 0)
    return returnVoid(slot);

  gc_pool& pool = (*slot)->pool;
  staticarray* params = prim_alloc_staticarray(slot, 0);
  pool.push_pinned(params);
  const protean methodWord = pinnedString(slot, method);
  const protean hostWord = pinnedString(slot, host);
  const protean requestedWithWord = pinnedString(slot, requestedWith);
  const protean pathWord = pinnedString(slot, path);
  const protean state =
      newFromRecipe(slot, n.state, {n.pairs, n.method, n.host, n.requestedWith, n.fcgiRequest},
                    {object_word(params), methodWord, hostWord, requestedWithWord, nativeArg(slot, 0)});
  staticarray* begun = nullptr;
  if (state) {
    pool.push_pinned(vessa_unbox_object(state));
    begun = prim_alloc_staticarray(slot, 2);
    *begun->end++ = pathWord;
    *begun->end++ = state;
    pool.pop_pinned();
  }
  for (int i = 0; i < 5; ++i) pool.pop_pinned();
  return begun ? nativeReturn(slot, object_word(begun)) : returnVoid(slot);
}

// A web_response_state's member of that name, or null for any other value.
const protean* responseMember(protean response, tag* name) {
  return webIsA(response, names().response) ? memberNamed(as_object<any>(response), name) : nullptr;
}

// web_page_body(response, result): the reply's body as web_page_run takes
// it, the response's replacement body, else the page's result when that is
// bytes, else a string's UTF-8 bytes as bytes(result->asString) makes them;
// void for any other replacement or result, or a string too long for bytes,
// and while any call of that road is another's.
void* web_page_body(vessa_thread** slot) {
  static CoreRoad road(u"web_page_body");
  const protean* replacement = responseMember(nativeArg(slot, 0), names().replacement);
  const protean result = nativeArg(slot, 1);
  if (!replacement || !road.holds()) return returnVoid(slot);
  if (webIsA(*replacement, bytes_tag)) return nativeReturn(slot, *replacement);
  if (*replacement != voidWord()) return returnVoid(slot);
  if (webIsA(result, bytes_tag)) return nativeReturn(slot, result);
  if (!webIsA(result, string_tag)) return returnVoid(slot);
  std::string encoded;
  as_object<vessa_string>(result)->text.chunkedConvertFromUChars(encoded, threadUtf8Converter(*slot), -1);
  if (!bytesCanGrow(0, encoded.size())) return returnVoid(slot);
  vessa_bytes* body = newBytes(slot);
  body->buffer = std::move(encoded);
  countBytesBuffer(slot, body->buffer);
  return nativeReturn(slot, object_word(body));
}

// web_page_answer(response, body::bytes): staticarray(status, statusText,
// headers, body) of the response, as web_page_run answers it; void while
// any call of that road is another's, or for a value that is no
// web_response_state.
void* web_page_answer(vessa_thread** slot) {
  static CoreRoad road(u"web_page_answer");
  const Names& n = names();
  const protean response = nativeArg(slot, 0);
  const protean* code = responseMember(response, n.code);
  const protean* text = responseMember(response, n.text);
  const protean* lines = responseMember(response, n.lines);
  if (!code || !text || !lines || !road.holds()) return returnVoid(slot);
  staticarray* reply = prim_alloc_staticarray(slot, 4);
  *reply->end++ = *code;
  *reply->end++ = *text;
  *reply->end++ = *lines;
  *reply->end++ = nativeArg(slot, 1);
  return nativeReturn(slot, object_word(reply));
}

// Whether the parameter's text, as fastcgi_request->paramText answers it,
// begins with the prefix, code point for code point, as
// vessaapp_app->below's positional find finds it at 1; false in known for a
// value paramText would not answer from the parameter's bytes. A value whose
// first bytes are ASCII is compared as it is, those bytes being their own
// code points whatever follows them; any other is decoded first.
bool paramBeginsWith(vessa_thread* thread, protean value, const StringText& prefix, bool& known) {
  const size_t n = prefix.size();
  // The find finds no empty pattern.
  if (n == 0) return false;
  if (webIsA(value, bytes_tag)) {
    const std::string& bytes = as_object<vessa_bytes>(value)->buffer;
    // No byte decodes to more than one code point.
    if (bytes.size() < n) return false;
    size_t i = 0;
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80 && prefix[i] == static_cast<unsigned char>(bytes[i])) ++i;
    if (i == n) return true;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) return false;
  }
  unistring_t text;
  known = webParamText(thread, value, text);
  if (!known || text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (text.str()[i] != prefix[i]) return false;
  return true;
}

// web_mount_first(request, apps::staticarray): the position of the first of
// the vessaapp_apps whose mount the request's REQUEST_URI is below, as
// vessaapp_reply's walk with vessaapp_app->below finds it, 0 when it is
// below none; void while any call of that road is another's, or for an app
// that is no vessaapp_app or a parameter paramText would not answer from its
// bytes.
void* web_mount_first(vessa_thread** slot) {
  static CoreRoad road(u"web_mount_first");
  const Names& n = names();
  const value_vector* pairs = requestPairs(nativeArg(slot, 0));
  const auto* apps = as_object<staticarray>(nativeArg(slot, 1));
  if (!pairs || !road.holds()) return returnVoid(slot);
  const protean uri = webParamFirst(pairs->begin, pairs->end, n.requestUri.str());
  for (const protean* app = apps->begin; app != apps->end; ++app) {
    const protean* under = webIsA(*app, n.app) ? memberNamed(as_object<any>(*app), n.under) : nullptr;
    if (!under) return returnVoid(slot);
    // A mount holding a "?" is below no path.
    if (*under == voidWord()) continue;
    if (!webIsA(*under, string_tag)) return returnVoid(slot);
    bool known = true;
    const bool below = paramBeginsWith(*slot, uri, as_object<vessa_string>(*under)->text.str(), known);
    if (!known) return returnVoid(slot);
    if (below) return returnInteger(slot, app - apps->begin + 1);
  }
  return returnInteger(slot, 0);
}

}  // namespace

void web_request_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"fastcgi_request_of", fastcgi_request_of, {any_tag, any_tag}},
      {unbound_tag, u"fastcgi_keep_connection", fastcgi_keep_connection, {any_tag}},
      {unbound_tag, u"fastcgi_request_id", fastcgi_request_id, {any_tag}},
      {unbound_tag, u"fastcgi_requestsInFlight", fastcgi_requestsinflight, {integer_tag}},
      {unbound_tag, u"web_page_begin", web_page_begin, {any_tag}},
      {unbound_tag, u"web_page_body", web_page_body, {any_tag, any_tag}},
      {unbound_tag, u"web_page_answer", web_page_answer, {any_tag, bytes_tag}},
      {unbound_tag, u"web_mount_first", web_mount_first, {any_tag, staticarray_tag}},
  });
}
