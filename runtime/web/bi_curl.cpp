// The libcurl binding: the curltoken type, whose opaque holds one
// step-by-step transfer (curl_transfer.h) with the script values it writes
// to and reads from, the curl_* natives over it and libcurl's constants.
// curl_multi_perform parks its script thread between steps that bring
// nothing (from a millisecond up to 8 while nothing comes), so that a
// transfer never blocks a worker and an idle one costs little.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/web/curl_library.h"
#include "runtime/web/curl_transfer.h"

namespace {

// Set by curl_init_builtins before it registers the natives, which need it as a parameter type and
// to make new tokens.
tag* curlTokenTag = nullptr;

// The opaque's data: the transfer and the script values it uses, which the
// opaque's mark keeps alive in the token's pool (0 where there is none).
struct CurlToken {
  CurlTransfer transfer;
  // The filedesc that receives the body, kept as a script value rather than a number so that its
  // descriptor can be looked up anew at each step.
  protean writeTarget = 0;
  // At most one of this and readSource is set, since curlSetReadData zeroes the other.
  protean readBytes = 0;
  protean readSource = 0;
};

// Constructed in place in nonpool memory, so plain delete does not fit it: curlTokenFinalizer runs
// the destructor and frees the memory as two steps.
CurlToken* curlNewToken() { return new (gc_pool::alloc_nonpool(sizeof(CurlToken))) CurlToken(); }

void curlTokenFinalizer(void* data) {
  auto* token = static_cast<CurlToken*>(data);
  token->~CurlToken();
  gc_pool::free_nonpool(token);
}

// A copy's transfer duplicates the handle; the script values stay with the
// original, whose pool holds them.
void* curlTokenCopy(void* data) {
  const auto* from = static_cast<const CurlToken*>(data);
  CurlToken* copy = curlNewToken();
  // A source without a handle gives the copy an empty record, on which the natives then fail as on
  // a closed token.
  if (from->transfer.easy) copy->transfer.duplicate(from->transfer);
  return copy;
}

// The record lies in nonpool memory, so its script values stay alive only by being added here. A
// new field that holds one has to join this list; a 0 is no object and is skipped.
void curlTokenMark(gc_pool* pool, uint16_t, void* data) {
  const auto* token = static_cast<const CurlToken*>(data);
  for (protean v : {token->writeTarget, token->readBytes, token->readSource})
    if (vessa_is_object(v)) pool->add_live_object(vessa_unbox_object(v));
}

// The token's record, an empty one made on first use.
CurlToken& curlTokenOf(vessa_thread** slot, protean token) {
  opaque_lt* o = nativeBackedOpaque(slot, token, &curlTokenFinalizer);
  // A token that did not come from curl_easy_init has no record yet. Giving it an empty one lets
  // the natives test for a null easy handle instead of a null record. The three hooks are set
  // together with the data they work on.
  if (!o->data) {
    o->data = curlNewToken();
    o->copy = &curlTokenCopy;
    o->finalizer = &curlTokenFinalizer;
    o->mark = &curlTokenMark;
  }
  return *static_cast<CurlToken*>(o->data);
}

// Compares the type's own name by tag identity, so a type derived from t does not match.
bool curlIs(protean v, tag* t) { return vessa_is_object(v) && object_type(v)->name == t; }
bool curlIsNullish(protean v) { return v == object_word(global_null_proto) || v == voidWord(); }

// An open filedesc's descriptor, else -1.
int curlDescriptor(vessa_thread** slot, protean v) { return curlIs(v, filedesc_tag) ? fdDataSlf(slot, v)->fd : -1; }

void* curlFail(vessa_thread** slot, int32_t code, const std::string& utf8) {
  unistring_t text;
  text.appendC(utf8.c_str(), static_cast<uint32_t>(utf8.size()));
  return raiseFailure(slot, code, std::move(text));
}

void* curlClosed(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"The curl object has been closed"); }

void* curlUnloaded(vessa_thread** slot) {
  return curlFail(slot, -1, "libcurl could not be loaded: " + curlLoadFailure());
}

// A new curltoken whose record the caller sets up, pinned until it is the
// caller's result.
protean curlMakeToken(vessa_thread** slot) {
  protean token = ascopyBuiltin(slot, curlTokenTag);
  (*slot)->pool.push_pinned(vessa_unbox_object(token));
  // Called for its effect: it attaches the empty record and its hooks while the token is pinned.
  curlTokenOf(slot, token);
  return token;
}

// Undoes the pin of curlMakeToken, so each call of that needs exactly one of this. The pin goes
// first, which keeps the pins balanced on the failure paths as well.
void* curlReturnToken(vessa_thread** slot, protean token, bool made) {
  (*slot)->pool.pop_pinned();
  // A missing library has to be ruled out first, because the message for a failed init is itself
  // fetched from libcurl.
  if (!made && !curlApi()) return curlUnloaded(slot);
  if (!made) return curlFail(slot, CURLE_FAILED_INIT, curlLib().easy_strerror(CURLE_FAILED_INIT));
  return nativeReturn(slot, token);
}

// A value as the text passed to libcurl; false for a value that gives none.
bool curlText(protean v, std::string& out) {
  if (curlIs(v, bytes_tag)) {
    out = as_object<vessa_bytes>(v)->buffer;
    return true;
  }
  if (curlIs(v, string_tag)) {
    out = as_object<vessa_string>(v)->text.toString();
    return true;
  }
  // The output is left as it was, and curl_easy_setopt treats such a value as if no text had been
  // given.
  return false;
}

// A list entry: bytes and strings as for texts, anything else as its
// asString.
std::string curlEntry(vessa_thread** slot, protean v) {
  std::string text;
  if (!curlText(v, text)) text = as_object<vessa_string>(prim_asstring(slot, v))->text.toString();
  return text;
}

// An integer argument's low 32 bits; a boolean is 1 or 0, anything else 0.
int64_t curlNumber(protean v) {
  // Only true needs a test of its own: false is no integer and falls through to the final 0.
  if (v == booleanWord(true)) return 1;
  if (vessa_is_integer(v)) return GetIntParam(v);
  return 0;
}

void* curlSetWriteData(vessa_thread** slot, CurlToken& token, protean value) {
  // Anything that is not a filedesc also yields -1 here, so one test covers both a wrong type and
  // a closed descriptor. The old target stays in place on failure.
  if (curlDescriptor(slot, value) == -1)
    return prim_dispatch_failure(slot, -1, u"The filedesc for option CURLOPT_WRITEDATA must be open");
  token.writeTarget = value;
  return returnInteger(slot, 0);
}

// The latest upload source replaces any other, and new bytes are read from
// their start.
void* curlSetReadData(vessa_thread** slot, CurlToken& token, protean value) {
  if (curlIs(value, filedesc_tag)) {
    if (curlDescriptor(slot, value) == -1)
      return prim_dispatch_failure(slot, -1, u"The filedesc for option CURLOPT_READDATA must be open. This one wasn't");
    token.readSource = value;
    token.readBytes = 0;
  } else if (curlIs(value, bytes_tag)) {
    token.readBytes = value;
    token.readSource = 0;
  } else {
    // Void and null end here too, so this option cannot clear a source; curl_easy_cleanup does.
    // The earlier source and its read position are left alone.
    return prim_dispatch_failure(slot, -1, u"CURLOPT_READDATA requires a filedesc or bytes object");
  }
  token.transfer.readPosition = 0;
  return returnInteger(slot, 0);
}

// A list option's entries: one per element of a staticarray, else the
// value's own.
std::vector<std::string> curlEntries(vessa_thread** slot, protean value) {
  std::vector<std::string> entries;
  if (curlIs(value, staticarray_tag)) {
    const auto* a = as_object<staticarray>(value);
    // An empty array gives no entries, and an element that is void or null goes through asString
    // like any other value.
    for (const protean* e = a->begin; e != a->end; ++e) entries.push_back(curlEntry(slot, *e));
  } else {
    entries.push_back(curlEntry(slot, value));
  }
  return entries;
}

// The transfer's descriptors and upload bytes as the script values hold
// them now: a filedesc closed since it was set fails its next write or read.
void curlRefresh(vessa_thread** slot, CurlToken& token) {
  CurlTransfer& t = token.transfer;
  // Follows whether a target was set, not whether it is open: a filedesc closed meanwhile leaves
  // this true with writeFd at -1.
  t.writeToFd = vessa_is_object(token.writeTarget);
  if (t.writeToFd) t.writeFd = curlDescriptor(slot, token.writeTarget);
  if (vessa_is_object(token.readSource)) {
    t.readFrom = CurlTransfer::ReadFrom::descriptor;
    t.readFd = curlDescriptor(slot, token.readSource);
  } else if (vessa_is_object(token.readBytes)) {
    t.readFrom = CurlTransfer::ReadFrom::bytes;
    t.readBytes = as_object<vessa_bytes>(token.readBytes)->buffer;
  } else {
    t.readFrom = CurlTransfer::ReadFrom::nothing;
  }
}

// libcurl answers null for some texts it does not have, such as the content type before a
// response; the script sees an empty string.
protean curlString(vessa_thread** slot, const char* text) {
  return text ? newUtf8String(slot, text, std::strlen(text)) : newUtf8String(slot, "", 0);
}

}  // namespace

// Declared ahead because curlPerformStep hands it over as its continuation while it in turn calls
// curlPerformStep.
extern "C" void* curl_perform_continue(vessa_thread** slot);

namespace {

// One step of curl_multi_perform; while it waits, the token rides in the
// caller's result slot.
void* curlPerformStep(vessa_thread** slot, protean tokenValue) {
  CurlToken& token = curlTokenOf(slot, tokenValue);
  // Tested on every step and not just the first, since the token may have been cleaned up while
  // the thread was parked.
  if (!token.transfer.easy) return curlClosed(slot);
  // Has to come before the step, which writes and reads through the descriptors set here.
  curlRefresh(slot, token);
  CurlTransfer::Step step = token.transfer.step();
  switch (step.kind) {
    case CurlTransfer::Step::multiFailed:
      // The two kinds of failure number their codes separately, so each asks its own strerror: 1
      // is a bad handle for the multi interface but an unsupported protocol for the easy one.
      return curlFail(slot, step.code, curlLib().multi_strerror(static_cast<CURLMcode>(step.code)));
    case CurlTransfer::Step::transferFailed:
      return curlFail(slot, step.code, curlLib().easy_strerror(static_cast<CURLcode>(step.code)));
    // The continuation receives only the slot. The token therefore has to be in the result slot
    // before the timeout is issued, and curl_perform_continue takes it from there.
    case CurlTransfer::Step::wait:
      (*slot)->current->returned = tokenValue;
      return t_issueTimeout(slot, token.transfer.pauseMilliseconds(), &curl_perform_continue);
    case CurlTransfer::Step::answer:
      break;
  }
  // The answer has three fixed places: still running, headers, body. A step that brought only body
  // bytes while the transfer goes on gives true, void and the bytes. It is pinned because making
  // the pieces allocates.
  staticarray* answer = prim_alloc_staticarray(slot, 3);
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(answer);
  *answer->end++ = booleanWord(step.running);
  // Headers come before the body, and a missing piece is filled with void so that the other keeps
  // its place.
  for (bool headers : {true, false}) {
    if (headers ? token.transfer.headersMade : token.transfer.bodyMade) {
      vessa_bytes* piece = newBytes(slot);
      if (headers)
        token.transfer.takeHeaders(piece->buffer);
      else
        token.transfer.takeBody(piece->buffer);
      // The bytes object was made empty and filled afterwards, so its buffer is counted only now.
      countBytesBuffer(slot, piece->buffer);
      *answer->end++ = object_word(piece);
    } else {
      *answer->end++ = voidWord();
    }
  }
  pool.pop_pinned();
  return nativeReturn(slot, object_word(answer));
}

}  // namespace

extern "C" void* curl_perform_continue(vessa_thread** slot) {
  return curlPerformStep(slot, (*slot)->current->returned);
}

namespace {

void* curl_easy_init_native(vessa_thread** slot) {
  protean token = curlMakeToken(slot);
  // open() runs while the token is still pinned, and its answer decides between the token and a
  // failure.
  return curlReturnToken(slot, token, curlTokenOf(slot, token).transfer.open());
}

void* curl_easy_duphandle_native(vessa_thread** slot) {
  protean from = nativeArg(slot, 0);
  CurlToken& source = curlTokenOf(slot, from);
  // The order tells two states apart: without a multi handle the token was never initialized,
  // while a multi handle without an easy one is reported as closed.
  if (!source.transfer.multi) return prim_dispatch_failure(slot, -1, u"Can not dupe an uninitialized curl handle");
  if (!source.transfer.easy) return curlClosed(slot);
  protean token = curlMakeToken(slot);
  // Only the transfer is duplicated. The write target and the upload source stay with the
  // original, so a script has to set them again on the new token.
  return curlReturnToken(slot, token, curlTokenOf(slot, token).transfer.duplicate(source.transfer));
}

void* curl_easy_cleanup_native(vessa_thread** slot) {
  CurlToken& token = curlTokenOf(slot, nativeArg(slot, 0));
  token.transfer.close();
  // Lets the collector reclaim the filedesc or bytes objects, which the mark would otherwise keep
  // alive. The record itself stays until the finalizer runs, so a later call finds a null easy
  // handle.
  token.writeTarget = token.readBytes = token.readSource = 0;
  return returnVoid(slot);
}

// The next transfer reads its upload bytes from their start.
void* curl_easy_reset_native(vessa_thread** slot) {
  CurlToken& token = curlTokenOf(slot, nativeArg(slot, 0));
  // The token's own script values are not touched here: a write target or upload source set
  // earlier still applies to the next transfer.
  token.transfer.reset();
  token.transfer.readPosition = 0;
  return returnVoid(slot);
}

void* curl_easy_setopt_native(vessa_thread** slot) {
  protean value = nativeArg(slot, 2);
  CurlToken& token = curlTokenOf(slot, nativeArg(slot, 0));
  CURL* easy = token.transfer.easy;
  if (!easy) return curlClosed(slot);
  const int64_t option = GetIntParam(nativeArg(slot, 1));
  // easy_setopt is variadic and cannot check its argument, so the option's kind decides both how
  // the script value is read and which C type is passed.
  const CurlOptionKind kind = curlOptionKind(option);
  const auto curlOption = static_cast<CURLoption>(option);
  CURLcode code = CURLE_OK;
  switch (kind) {
    case CurlOptionKind::number:
    case CurlOptionKind::number64: {
      // Options of the plain number kind keep the low 32 bits with their sign, so 4294967295
      // becomes -1.
      const int64_t number =
          kind == CurlOptionKind::number ? static_cast<int32_t>(curlNumber(value)) : curlNumber(value);
      // Asked before the option is set, because libcurl reads as many post bytes as the size says,
      // whatever the data's real length.
      if (!token.transfer.numberFits(option, number))
        return curlFail(slot, -1, "The post data is shorter than the size given for it");
      // The casts matter: libcurl fetches a long for one kind and a curl_off_t for the other, and
      // the two can differ in width.
      code = kind == CurlOptionKind::number ? curlLib().easy_setopt(easy, curlOption, static_cast<long>(number))
                                            : curlLib().easy_setopt(easy, curlOption, static_cast<curl_off_t>(number));
      break;
    }
    case CurlOptionKind::text: {
      std::string text;
      // Void, null and a value that is neither bytes nor string all count as not given and pass a
      // null pointer on. An empty string is given, with size 0.
      bool given = !curlIsNullish(value) && curlText(value, text);
      if (const char* refused = given ? curlRefusedText(option, text) : nullptr) return curlFail(slot, -1, refused);
      code = token.transfer.setText(option, given ? text.data() : nullptr, text.size());
      break;
    }
    case CurlOptionKind::list: {
      // Void or null passes no list at all, whereas an empty staticarray goes on below as a list
      // without entries.
      if (curlIsNullish(value)) {
        code = token.transfer.setList(option, nullptr);
        break;
      }
      std::vector<std::string> entries = curlEntries(slot, value);
      // All entries are checked before the list is handed over, so one refused entry leaves the
      // previous list in force.
      for (const std::string& entry : entries)
        if (const char* refused = curlRefusedEntry(entry)) return curlFail(slot, -1, refused);
      code = token.transfer.setList(option, &entries);
      break;
    }
    // Nothing is passed to libcurl for these two: the value is kept in the token, and curlRefresh
    // turns it into a descriptor or bytes at each step.
    case CurlOptionKind::writeData:
      return curlSetWriteData(slot, token, value);
    case CurlOptionKind::readData:
      return curlSetReadData(slot, token, value);
    // The code is still CURLE_OK, so the script gets 0 as for an option that was set.
    case CurlOptionKind::ignored:
      break;
    case CurlOptionKind::unsupported:
      return prim_dispatch_failure(slot, -1, u"Unsupported CURLoption type");
  }
  // An option that libcurl itself turns down raises no failure: its CURLcode is the result, and
  // the script has to look at it.
  return returnInteger(slot, code);
}

// Here the CURLcode appears only in the text and the failure's own code is -1. Code 48, for
// example, gives "Error from CURL: 48, " and libcurl's message.
void* curlInfoFailure(vessa_thread** slot, CURLcode code) {
  return curlFail(slot, -1, "Error from CURL: " + std::to_string(code) + ", " + curlLib().easy_strerror(code));
}

void* curl_easy_getinfo_native(vessa_thread** slot) {
  CurlToken& token = curlTokenOf(slot, nativeArg(slot, 0));
  CURL* easy = token.transfer.easy;
  if (!easy) return prim_dispatch_failure(slot, -1, u"The curltoken was not initialized");
  const int64_t number = GetIntParam(nativeArg(slot, 1));
  const auto info = static_cast<CURLINFO>(number);
  CURLcode code = CURLE_OK;
  // easy_getinfo writes through an untyped pointer, so each case needs a variable of exactly the
  // type its kind stands for. A case that breaks has a failed code and ends in curlInfoFailure.
  switch (curlInfoKind(number)) {
    case CurlInfoKind::text: {
      const char* text = nullptr;
      if ((code = curlLib().easy_getinfo(easy, info, &text)) != CURLE_OK) break;
      // The text belongs to the handle and may change with its next use, so it becomes a script
      // string at once.
      return nativeReturn(slot, curlString(slot, text));
    }
    case CurlInfoKind::number: {
      long n = 0;
      if ((code = curlLib().easy_getinfo(easy, info, &n)) != CURLE_OK) break;
      return returnInteger(slot, n);
    }
    case CurlInfoKind::decimal: {
      double d = 0;
      if ((code = curlLib().easy_getinfo(easy, info, &d)) != CURLE_OK) break;
      return nativeReturn(slot, vessa_box_decimal(d));
    }
    case CurlInfoKind::list: {
      curl_slist* list = nullptr;
      if ((code = curlLib().easy_getinfo(easy, info, &list)) != CURLE_OK) break;
      // Counted first because a staticarray is allocated at its full size. A null list gives an
      // empty array.
      uint32_t count = 0;
      for (curl_slist* e = list; e; e = e->next) ++count;
      staticarray* a = prim_alloc_staticarray(slot, count);
      (*slot)->pool.push_pinned(a);
      for (curl_slist* e = list; e; e = e->next) {
        // The string is made before the end moves, so a collection during the allocation sees only
        // elements already filled in.
        protean s = curlString(slot, e->data);
        *a->end++ = s;
      }
      (*slot)->pool.pop_pinned();
      // libcurl leaves such a list to the caller, who frees it once the texts have been taken
      // over.
      curlLib().slist_free_all(list);
      return nativeReturn(slot, object_word(a));
    }
    case CurlInfoKind::unsupported:
      return prim_dispatch_failure(slot, -1, u"Unsupported CURLINFO type");
  }
  return curlInfoFailure(slot, code);
}

// Runs the first step; later ones come through curl_perform_continue.
void* curl_multi_perform_native(vessa_thread** slot) { return curlPerformStep(slot, nativeArg(slot, 0)); }

void* curl_multi_result_native(vessa_thread** slot) {
  CurlToken& token = curlTokenOf(slot, nativeArg(slot, 0));
  if (!token.transfer.easy) return curlClosed(slot);
  int result = token.transfer.finishedResult();
  // A negative result means that none is there yet and gives void, so a script can tell it from 0,
  // which is success.
  return result < 0 ? returnVoid(slot) : returnInteger(slot, result);
}

void* curl_easy_strerror_native(vessa_thread** slot) {
  // A native without a token has to check for the library itself; for the others an easy handle
  // already proves that it was loaded.
  if (!curlApi()) return curlUnloaded(slot);
  const char* text = curlLib().easy_strerror(static_cast<CURLcode>(GetIntParam(nativeArg(slot, 0))));
  return nativeReturn(slot, curlString(slot, text));
}

void* curl_getdate_native(vessa_thread** slot) {
  if (!curlApi()) return curlUnloaded(slot);
  // libcurl answers -1 for a text it cannot read as a date, and the script receives that number.
  // The second argument is one that libcurl ignores.
  return returnInteger(slot, static_cast<int64_t>(curlLib().getdate(utf8Arg(slot, 0).c_str(), nullptr)));
}

void* curl_version_native(vessa_thread** slot) {
  if (!curlApi()) return curlUnloaded(slot);
  return nativeReturn(slot, curlString(slot, curlLib().version()));
}

void* curl_version_info_native(vessa_thread** slot) {
  if (!curlApi()) return curlUnloaded(slot);
  // The third layout is the one that adds libidn; ares and ares_num came with the second.
  const curl_version_info_data* v = curlLib().version_info(CURLVERSION_THIRD);
  // Room for four numbers, six texts and the list of protocols. A new pair needs this count raised
  // with it.
  staticarray* answer = prim_alloc_staticarray(slot, 11);
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(answer);
  const std::pair<const char*, int64_t> numbers[] = {{"age", v->age},
                                                     {"version_num", v->version_num},
                                                     {"ssl_version_num", v->ssl_version_num},
                                                     {"ares_num", v->ares_num}};
  for (const auto& [name, n] : numbers) appendNamedPair(slot, answer, name, MakeIntProtean(slot, n));
  const std::pair<const char*, const char*> texts[] = {
      {"version", v->version},           {"host", v->host}, {"ssl_version", v->ssl_version},
      {"libz_version", v->libz_version}, {"ares", v->ares}, {"libidn", v->libidn}};
  // ares and libidn are null in a libcurl built without them, and curlString makes empty strings
  // of those.
  for (const auto& [name, text] : texts) appendNamedPair(slot, answer, name, curlString(slot, text));
  uint32_t count = 0;
  // The protocols end with a null pointer and carry no count, so they are walked once to size the
  // array and once to fill it.
  for (const char* const* p = v->protocols; p && *p; ++p) ++count;
  staticarray* protocols = prim_alloc_staticarray(slot, count);
  pool.push_pinned(protocols);
  for (const char* const* p = v->protocols; p && *p; ++p) {
    protean s = curlString(slot, *p);
    *protocols->end++ = s;
  }
  pool.pop_pinned();
  appendNamedPair(slot, answer, "protocols", object_word(protocols));
  pool.pop_pinned();
  return nativeReturn(slot, object_word(answer));
}

}  // namespace

void curl_init_builtins() {
  // The tag has to exist before the table below, which copies it into the signatures.
  curlTokenTag = prim_gettag(u"curltoken");
  registerNativeBackedType(curlTokenTag);
  tag* u = unbound_tag;
  tag* t = curlTokenTag;
  tag* i = integer_tag;
  // The value of curl_easy_setopt is declared as any because its meaning depends on the option,
  // which the native sorts out at run time.
  vessa9_register_natives({
      {u, u"curl_easy_init", curl_easy_init_native, {}},
      {u, u"curl_easy_duphandle", curl_easy_duphandle_native, {t}},
      {u, u"curl_easy_cleanup", curl_easy_cleanup_native, {t}},
      {u, u"curl_easy_reset", curl_easy_reset_native, {t}},
      {u, u"curl_easy_setopt", curl_easy_setopt_native, {t, i, any_tag}},
      {u, u"curl_easy_getinfo", curl_easy_getinfo_native, {t, i}},
      {u, u"curl_multi_perform", curl_multi_perform_native, {t}},
      {u, u"curl_multi_result", curl_multi_result_native, {t}},
      {u, u"curl_easy_strerror", curl_easy_strerror_native, {i}},
      {u, u"curl_getdate", curl_getdate_native, {string_tag}},
      {u, u"curl_version", curl_version_native, {}},
      {u, u"curl_version_info", curl_version_info_native, {}},
  });
// Each entry of the included list becomes one registration statement. The empty u"" joined to the
// stringized name makes the whole literal UTF-16, so a name X gives u"X".
#define VESSA_CURL_CONSTANT(name, value) prim_registerconstant(prim_gettag(u"" #name), vessa_box_int(value));
#include "runtime/web/bi_curl_constants.def"
#undef VESSA_CURL_CONSTANT
}
