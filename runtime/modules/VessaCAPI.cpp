// The C module interface's foundations: call states, value handles and
// their roots, text records, logging and the path functions.
#include "runtime/modules/VessaCAPI.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Makes an array even for length 0, so the result is then an empty string rather than null. It
// must be released with delete[], as freeRecord does.
char* copyBytes(const char* text, uint32_t length) {
  char* copy = new char[length + 1];
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

vessa_char16_t* copyUnits(const vessa_char16_t* text, uint32_t length) {
  auto* copy = new vessa_char16_t[length + 1];
  if (length) std::memcpy(copy, text, length * sizeof(vessa_char16_t));
  copy[length] = 0;
  return copy;
}

// Converts UTF-16 into the named charset; empty when the converter cannot
// be opened or the conversion is empty.
std::string convertTo(const vessa_char16_t* text, uint32_t length, const char* charset) {
  std::string out;
  if (!text) return out;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return out;
  status = U_ZERO_ERROR;
  // Only measures. It leaves an overflow in status, which has to be cleared before the real
  // conversion.
  int32_t size =
      ucnv_fromUChars(conv, nullptr, 0, reinterpret_cast<const UChar*>(text), static_cast<int32_t>(length), &status);
  if (size > 0) {
    // One byte more than the text, for the NUL that ICU writes; the second resize drops it again.
    out.resize(static_cast<size_t>(size) + 1);
    status = U_ZERO_ERROR;
    ucnv_fromUChars(conv, out.data(), size + 1, reinterpret_cast<const UChar*>(text), static_cast<int32_t>(length),
                    &status);
    out.resize(static_cast<size_t>(size));
  }
  ucnv_close(conv);
  return out;
}

// Both record kinds: data that is the very name pointer shares the name's
// copy (and its length).
template <class Record, class Char>
osError fillRecord(Record* value, const Char* name, uint32_t nameLength, const Char* data, uint32_t dataLength,
                   uint32_t type, Char* (*copy)(const Char*, uint32_t)) {
  // The record is overwritten without being freed, so one that owns text must go through
  // freeRecord first. A null name stays null, while a non-null name of length 0 becomes an empty
  // string.
  if (!value) return VESSA_CAPI_INVALID;
  *value = Record{nullptr, 0, nullptr, 0, type};
  if (name) {
    value->name = copy(name, nameLength);
    value->nameLength = nameLength;
  }
  if (data && data == name) {
    value->data = value->name;
    value->dataLength = value->nameLength;
  } else if (data) {
    value->data = copy(data, dataLength);
    value->dataLength = dataLength;
  }
  return VESSA_CAPI_OK;
}

// Comparing the pointers deletes shared text once, and clearing them leaves a second call nothing
// to delete. Records filled from keepText must not come here, since that memory belongs to the
// call state.
template <class Record>
osError freeRecord(Record* value) {
  if (!value) return VESSA_CAPI_INVALID;
  if (value->data != value->name) delete[] value->data;
  delete[] value->name;
  value->name = value->data = nullptr;
  value->nameLength = value->dataLength = 0;
  return VESSA_CAPI_OK;
}

// Cuts the path to 1024 bytes, so out needs room for 1025. A null path gives an empty string.
char* copyPath(const char* path, char* out) {
  constexpr size_t kPathMax = 1024;
  size_t n = path ? strnlen(path, kPathMax) : 0;
  if (n) std::memcpy(out, path, n);
  out[n] = 0;
  return out;
}

}  // namespace

// ---- call states

void CAPICallState::delw(vessa_value_w_t& value) { vessa_freeValueW(&value); }

CAPICallState::~CAPICallState() {
  for (vessa_value_w_t& v : textsW) delw(v);
  // thread points to a pointer, and either may be null; the handles are then freed without
  // unlinking.
  vessa_thread* th = thread ? *thread : nullptr;
  // Newest first, the reverse of the order in which capiMakeHandle recorded them. A root leaves
  // the list before its memory goes, or its neighbours would point to freed memory.
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
    if (th) capiUnlinkRoot(th, *it);
    gc_pool::free_nonpool(*it);
  }
  delete collector;
}

// Adds at the head and overwrites both links, so root must not be in a list already.
void capiLinkRoot(vessa_thread* thread, external_pool_root* root) {
  root->previous = nullptr;
  root->next = thread->external_roots;
  if (root->next) root->next->previous = root;
  thread->external_roots = root;
}

// A root that was never linked has null links and is not the head, so nothing changes in the list.
// Clearing the links at the end makes the same hold for a repeated call.
void capiUnlinkRoot(vessa_thread* thread, external_pool_root* root) {
  if (root->previous)
    root->previous->next = root->next;
  else if (thread->external_roots == root)
    thread->external_roots = root->next;
  if (root->next) root->next->previous = root->previous;
  root->next = root->previous = nullptr;
}

// With a request, the call state records the handle and frees it in its destructor. Without one
// the handle is neither recorded nor linked, and releasing it is left to the caller.
vessa_type_t_* capiMakeHandle(vessa_request_t_* request, protean value) {
  auto* root = static_cast<vessa_type_t_*>(gc_pool::alloc_nonpool(sizeof(vessa_type_t_)));
  // capiUnlinkRoot relies on null links when a root was not linked because the call had no thread.
  std::memset(static_cast<external_pool_root*>(root), 0, sizeof(external_pool_root));
  root->value = value;
  if (request) {
    CAPICallState* cs = callState(request);
    cs->handles.push_back(root);
    if (cs->thread && *cs->thread) capiLinkRoot(*cs->thread, root);
  }
  return root;
}

// ---- handing out text

char* CAPICallState::keepText(const char* text, size_t length) {
  // Short texts are packed one after another into a fixed area, and those that no longer fit get a
  // block of their own. Texts already handed out are not moved by later calls.
  char* copy;
  // Strictly less leaves a byte for the NUL: with 10 bytes left, length 9 fits and length 10 gets
  // a block. keptUsed_ never passes kKeptRoom, so the subtraction cannot wrap.
  if (length < kKeptRoom - keptUsed_) {
    copy = kept_ + keptUsed_;
    keptUsed_ += length + 1;
  } else {
    copy = keptBlocks_.emplace_back(new char[length + 1]).get();
  }
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// Without a request the record is the module's, which frees it.
void capiHandOut(vessa_request_t_* request, vessa_value_t* value, const std::string& name, bool shareData,
                 uint32_t type) {
  if (!request) {
    vessa_allocValue(value, name.data(), static_cast<uint32_t>(name.size()), nullptr, 0, type);
  } else {
    // This text belongs to the call state, so the module must not free the record.
    char* kept = callState(request)->keepText(name.data(), name.size());
    *value = vessa_value_t{kept, static_cast<uint32_t>(name.size()), nullptr, 0, type};
  }
  // freeRecord recognises equal pointers, so the shared text of a module-owned record is still
  // deleted once.
  if (shareData) {
    value->data = value->name;
    value->dataLength = value->nameLength;
  }
}

// Ownership is as in capiHandOut: the call state keeps both texts, or without a request the module
// frees them.
void capiHandOutPair(vessa_request_t_* request, vessa_value_t* value, const std::string& name, const std::string& data,
                     uint32_t type) {
  if (!request) {
    vessa_allocValue(value, name.data(), static_cast<uint32_t>(name.size()), data.data(),
                     static_cast<uint32_t>(data.size()), type);
    return;
  }
  CAPICallState* cs = callState(request);
  char* n = cs->keepText(name.data(), name.size());
  char* d = cs->keepText(data.data(), data.size());
  *value = vessa_value_t{n, static_cast<uint32_t>(name.size()), d, static_cast<uint32_t>(data.size()), type};
}

void capiHandOutW(vessa_request_t_* request, vessa_value_w_t* value, const std::u16string& name, bool shareData) {
  vessa_allocValueW(value, name.data(), static_cast<uint32_t>(name.size()), nullptr, 0, VESSA_TYPE_TEXT);
  // The destructor frees the text through this copy of the record, so the module must not free it
  // when there is a request.
  if (request) callState(request)->textsW.push_back(*value);
  if (shareData) {
    value->data = value->name;
    value->dataLength = value->nameLength;
  }
}

std::u16string capiUtf16FromUtf8(const char* text, int32_t length) {
  std::u16string out;
  if (!text) return out;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  UErrorCode status = U_ZERO_ERROR;
  int32_t size = 0;
  // Measures first. Malformed UTF-8 becomes U+FFFD instead of failing the conversion.
  u_strFromUTF8WithSub(nullptr, 0, &size, text, length, 0xFFFD, nullptr, &status);
  out.resize(static_cast<size_t>(size));
  status = U_ZERO_ERROR;
  // The capacity is exactly size, without room for a NUL; ICU only warns about that, and the
  // string brings its own terminator.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), size, &size, text, length, 0xFFFD, nullptr, &status);
  return out;
}

std::u16string capiUtf16FromCharset(const char* bytes, int32_t length, const char* charset) {
  std::u16string units;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return units;
  // Unlike in capiUtf16FromUtf8, a negative length is not measured here: it gives an empty result.
  if (bytes && length > 0) {
    int32_t size = ucnv_toUChars(conv, nullptr, 0, bytes, length, &status);
    units.resize(static_cast<size_t>(size));
    status = U_ZERO_ERROR;
    // With size + 1, ICU's NUL lands on the string's own terminator.
    ucnv_toUChars(conv, reinterpret_cast<UChar*>(units.data()), size + 1, bytes, length, &status);
  }
  ucnv_close(conv);
  return units;
}

std::u16string capiUtf16(const vessa_char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Adds a '_' only where the namespace does not end in one: "app" and "app_" both give "app_run"
// for "run".
std::u16string capiFullName(const std::u16string& nameSpace, const std::u16string& name) {
  if (nameSpace.empty()) return name;
  return nameSpace.back() == u'_' ? nameSpace + name : nameSpace + u"_" + name;
}

tag* capiTag(const std::u16string& name) { return prim_gettag(name.c_str()); }

// Looks through the names asked for recently before turning to prim_gettag. name must not be null,
// as it is read up to its zero unit.
tag* capiTagOfName(const vessa_char16_t* name) {
  // Tags live for the process, so a kept one stays valid; the text is kept
  // too, since a module may pass another name from the same buffer.
  struct Kept {
    std::u16string text;
    tag* t = nullptr;
  };
  constexpr size_t kKept = 8;
  struct Cache {
    Kept kept[kKept];
    size_t next = 0;
  };
  // One cache per thread, so no lock is needed.
  thread_local Cache cache;
  std::u16string_view asked(name);
  // An unused slot has empty text and would match an empty name, so its tag is tested first.
  for (const Kept& k : cache.kept)
    if (k.t && k.text == asked) return k.t;
  tag* t = prim_gettag(name);
  cache.kept[cache.next] = {std::u16string(asked), t};
  // Slots are reused in turn: the ninth new name replaces the first.
  cache.next = (cache.next + 1) % kKept;
  return t;
}

// ---- the exported text-record functions

extern "C" {

VESSA_CAPI osError vessa_allocValue(vessa_value_t* value, const char* name, uint32_t nameLength, const char* data,
                                    uint32_t dataLength, uint32_t type) {
  return fillRecord(value, name, nameLength, data, dataLength, type, copyBytes);
}

VESSA_CAPI osError vessa_allocValueW(vessa_value_w_t* value, const vessa_char16_t* name, uint32_t nameLength,
                                     const vessa_char16_t* data, uint32_t dataLength, uint32_t type) {
  return fillRecord(value, name, nameLength, data, dataLength, type, copyUnits);
}

// Name and data get separate copies even for the same pointer, since their charsets may differ.
// The lengths stored count converted bytes, so 'é' in UTF-8 gives 2.
VESSA_CAPI osError vessa_allocValueConv(vessa_value_t* value, const vessa_char16_t* name, uint32_t nameLength,
                                        const char* nameCharset, const vessa_char16_t* data, uint32_t dataLength,
                                        const char* dataCharset, uint32_t type) {
  if (!value) return VESSA_CAPI_INVALID;
  *value = vessa_value_t{nullptr, 0, nullptr, 0, type};
  std::string n = convertTo(name, nameLength, nameCharset);
  std::string d = convertTo(data, dataLength, dataCharset);
  // A conversion that fails or yields nothing leaves the field null, and the result is still
  // VESSA_CAPI_OK, so callers have to look at the pointers.
  if (!n.empty()) {
    value->name = copyBytes(n.data(), static_cast<uint32_t>(n.size()));
    value->nameLength = static_cast<uint32_t>(n.size());
  }
  if (!d.empty()) {
    value->data = copyBytes(d.data(), static_cast<uint32_t>(d.size()));
    value->dataLength = static_cast<uint32_t>(d.size());
  }
  return VESSA_CAPI_OK;
}

VESSA_CAPI osError vessa_freeValue(vessa_value_t* value) { return freeRecord(value); }

VESSA_CAPI osError vessa_freeValueW(vessa_value_w_t* value) { return freeRecord(value); }

// The first argument is ignored. format is a printf format, and its directives must match the
// arguments that follow.
VESSA_CAPI osError vessa_log(int32_t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  // Makes the line appear at once, even when stdout is a file or pipe and therefore fully
  // buffered.
  std::fflush(stdout);
  return VESSA_CAPI_OK;
}

// Looks only at the first character; null gives 0.
VESSA_CAPI int32_t vessa_isFullInternalPath(const char* path) { return path && path[0] == '/'; }

// This and the path functions below return out holding the path unchanged, up to the limit in
// copyPath; a request passed along is not used.
VESSA_CAPI char* vessa_getPlatformSpecificPath(const char* path, char* out) { return copyPath(path, out); }
VESSA_CAPI char* vessa_getInternalPath(const char* path, char* out) { return copyPath(path, out); }
VESSA_CAPI char* vessa_internalToFullPlatformPath(vessa_request_t_*, const char* path, char* out) {
  return copyPath(path, out);
}
VESSA_CAPI char* vessa_resolveIncludePath(vessa_request_t_*, const char* path, char* out) {
  return copyPath(path, out);
}
VESSA_CAPI char* vessa_resolvePath(vessa_request_t_*, const char* path, char* out) { return copyPath(path, out); }
VESSA_CAPI char* vessa_fullyQualifyPath(vessa_request_t_*, const char* path, char* out) { return copyPath(path, out); }

}  // extern "C"
