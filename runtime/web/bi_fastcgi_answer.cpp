// What a connection's thread does natively around a page: the answer's
// records in one buffer, made from the page's reply itself while the
// library's methods that would make them are its own, and the page's thread variables, which start
// empty on every request although the thread serves many, and which give
// way to the thread's own when the page ends.
#include "runtime/web/bi_fastcgi_answer.h"

#include <algorithm>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/web/bi_web_params.h"

namespace {

constexpr size_t kRecordContentLimit = 65535;
constexpr char kStdout = 6;
constexpr char kEndRequest = 3;

// The request's own id, which the web server matches the answer by; no
// padding.
void recordHeader(std::string& out, char type, size_t length, uint16_t requestId) {
  const char h[8] = {1,
                     type,
                     static_cast<char>(requestId >> 8),
                     static_cast<char>(requestId & 255),
                     static_cast<char>(length >> 8),
                     static_cast<char>(length & 255),
                     0,
                     0};
  out.append(h, sizeof h);
}

// The answer's bytes as STDOUT records of at most 65535 bytes, the empty
// STDOUT record and END_REQUEST (request complete), in one new bytes, every
// record framed with the request id of the argument at idArg.
void* returnRecords(vessa_thread** slot, const std::string& stdoutBytes, uint32_t idArg) {
  const auto requestId = static_cast<uint16_t>(osInt64Arg(slot, idArg));
  const size_t records = (stdoutBytes.size() + kRecordContentLimit - 1) / kRecordContentLimit;
  vessa_bytes* out = newBytes(slot);
  std::string& buffer = out->buffer;
  buffer.reserve(stdoutBytes.size() + 8 * (records + 2) + 8);
  for (size_t at = 0; at < stdoutBytes.size(); at += kRecordContentLimit) {
    const size_t n = std::min(kRecordContentLimit, stdoutBytes.size() - at);
    recordHeader(buffer, kStdout, n, requestId);
    buffer.append(stdoutBytes, at, n);
  }
  recordHeader(buffer, kStdout, 0, requestId);
  recordHeader(buffer, kEndRequest, 8, requestId);
  buffer.append(8, '\0');
  countBytesBuffer(slot, buffer);
  return nativeReturn(slot, object_word(out));
}

// fastcgi_answer_records(head::string, body::bytes, id::integer): the head
// in UTF-8 and the body, framed for request id.
void* fastcgi_answer_records(vessa_thread** slot) {
  std::string stdoutBytes;
  as_object<vessa_string>(nativeArg(slot, 0))->text.toUTF8(stdoutBytes, -1, nullptr);
  stdoutBytes += bytesArg(slot, 1)->buffer;
  return returnRecords(slot, stdoutBytes, 2);
}

const unistring_t& textOf(protean v) { return as_object<vessa_string>(v)->text; }

// fastcgi_reply_records(reply::staticarray, id::integer): the records
// fastcgi_answer_records makes of web_page_replyHead's and
// web_page_replyBody's answers for a reply of (integer status, string text,
// array of (string, string) pairs, bytes body), while the road through those
// methods' calls holds; void for any other reply, or otherwise. The head goes straight into UTF-8, as the
// string web_page_replyHead joins would be encoded.
void* fastcgi_reply_records(vessa_thread** slot) {
  static CoreRoad road(u"fastcgi_reply_records");
  const auto* reply = as_object<staticarray>(nativeArg(slot, 0));
  if (reply->end - reply->begin != 4 || !vessa_is_inline_int(reply->begin[0]) || !webIsA(reply->begin[1], string_tag) ||
      !webIsA(reply->begin[2], array_tag) || !webIsA(reply->begin[3], bytes_tag) || !road.holds())
    return returnVoid(slot);
  const value_vector& lines = as_object<vessa_array>(reply->begin[2])->elements;
  for (const protean* at = lines.begin; at < lines.end; ++at)
    if (!webIsA(*at, pair_tag) || !webIsA(as_object<pair>(*at)->first, string_tag) ||
        !webIsA(as_object<pair>(*at)->second, string_tag))
      return returnVoid(slot);
  static const unistring_t contentType = [] {
    unistring_t name;
    name.appendC("Content-Type");
    return name;
  }();
  const std::string& body = as_object<vessa_bytes>(reply->begin[3])->buffer;
  std::string stdoutBytes;
  stdoutBytes.reserve(160 + body.size());
  stdoutBytes += "Status: ";
  stdoutBytes += std::to_string(vessa_unbox_int(reply->begin[0]));
  stdoutBytes += ' ';
  textOf(reply->begin[1]).toUTF8(stdoutBytes, -1, nullptr);
  stdoutBytes += "\r\n";
  bool typed = false;
  for (const protean* at = lines.begin; at < lines.end; ++at) {
    const pair* line = as_object<pair>(*at);
    if (stringOrder(textOf(line->first).str(), contentType.str()) == 0) typed = true;
    textOf(line->first).toUTF8(stdoutBytes, -1, nullptr);
    stdoutBytes += ": ";
    textOf(line->second).toUTF8(stdoutBytes, -1, nullptr);
    stdoutBytes += "\r\n";
  }
  if (!typed) stdoutBytes += "Content-Type: text/html; charset=UTF-8\r\n";
  stdoutBytes += "Content-Length: ";
  stdoutBytes += std::to_string(body.size());
  stdoutBytes += "\r\n\r\n";
  stdoutBytes += body;
  return returnRecords(slot, stdoutBytes, 1);
}

// The variables a connection's thread and its pages mostly have: the
// thread's reply text, the error state's, the page's request and response
// and its collected output. Found by name, they are set aside and dropped
// without a walk over every bucket of the table.
constexpr int kUsualVariables = 8;
tag* const* usualVariables() {
  static tag* const names[kUsualVariables] = {
      prim_gettag(u"__HTML_REPLY__"),  prim_gettag(u"_error_code"),      prim_gettag(u"_error_msg"),
      prim_gettag(u"_error_obj"),      prim_gettag(u"_error_stack"),     prim_gettag(u"__web_request__"),
      prim_gettag(u"__web_response__"), prim_gettag(u"_autocollect_buffer")};
  return names;
}

// fastcgi_page_vars_begin(): the calling thread's variables as a
// staticarray of (name, value, constraint or void) triples, which keeps
// their values alive, and the thread left with none, as a thread made for
// the page would start.
void* fastcgi_page_vars_begin(vessa_thread** slot) {
  const uint32_t n = (*slot)->threadvars ? (*slot)->threadvars->count() : 0;
  staticarray* saved = prim_alloc_staticarray(slot, 3 * n);
  if (n == 0) return nativeReturn(slot, object_word(saved));
  threadvar_table* vars = (*slot)->threadvars;
  auto keep = [saved](const threadvar_node& node) {
    *saved->end++ = object_word(node.key);
    *saved->end++ = node.pair.value;
    *saved->end++ = node.pair.constraint ? object_word(node.pair.constraint) : voidWord();
  };
  const threadvar_node* usual[kUsualVariables];
  uint32_t found = 0;
  for (int i = 0; i < kUsualVariables; ++i) found += (usual[i] = vars->find(usualVariables()[i])) != nullptr;
  if (found == n) {
    for (const threadvar_node* node : usual)
      if (node) keep(*node);
    for (int i = 0; i < kUsualVariables; ++i) vars->erase(usualVariables()[i]);
  } else {
    vars->forEachNode(keep);
    // The table stays for the page's variables and the saved ones after it.
    vars->clear();
  }
  return nativeReturn(slot, object_word(saved));
}

// fastcgi_page_vars_end(saved::staticarray): the page's variables are gone
// and those fastcgi_page_vars_begin saved are back, constraints and all.
void* fastcgi_page_vars_end(vessa_thread** slot) {
  vessa_thread* t = *slot;
  auto* saved = as_object<staticarray>(nativeArg(slot, 0));
  if (t->threadvars) {
    for (int i = 0; i < kUsualVariables; ++i) t->threadvars->erase(usualVariables()[i]);
    // Nothing is left to walk for unless the page set variables of its own.
    t->threadvars->clear();
  }
  const auto n = static_cast<uint32_t>((saved->end - saved->begin) / 3);
  if (n > 0) {
    if (!t->threadvars) t->threadvars = threadvar_table::make();
    t->threadvars->reserve(n);
    for (protean* at = saved->begin; at + 2 < saved->end; at += 3) {
      threadvar_node* node = t->threadvars->insert(as_object<tag>(at[0]));
      node->pair.value = at[1];
      node->pair.constraint = at[2] == voidWord() ? nullptr : as_object<tag>(at[2]);
    }
  }
  return returnVoid(slot);
}

}  // namespace

void fastcgi_answer_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"fastcgi_answer_records", fastcgi_answer_records, {string_tag, bytes_tag, integer_tag}},
      {unbound_tag, u"fastcgi_reply_records", fastcgi_reply_records, {staticarray_tag, integer_tag}},
      {unbound_tag, u"fastcgi_page_vars_begin", fastcgi_page_vars_begin, {}},
      {unbound_tag, u"fastcgi_page_vars_end", fastcgi_page_vars_end, {staticarray_tag}},
  });
}
