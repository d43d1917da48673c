// The runtime's side of the C module interface: the call state behind every
// request token and the helpers that make handles and hand out text.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/public/vessa9_capi.h"
#include "runtime/text/base_unistring.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_object.h"

struct signature;
struct dsinfo;
class CAPIDBCallState;

// The interface's two commonest answers.
constexpr osError kOk = VESSA_CAPI_OK, kInvalid = VESSA_CAPI_INVALID;

struct vessa_request_t_ {};
struct vessa_type_t_ : external_pool_root {};

// What a type module's definition callback declares.
struct DefinitionCollector {
  std::vector<std::pair<tag*, vessa_type_t_*>> dataMembers;
  std::vector<signature*> members;
};

// One call of a module function; lives on the caller's stack for exactly
// that call and is used only by the OS thread running it. Destroying it
// frees every text record and handle made through it and unlinks the
// handles from the thread's roots.
class CAPICallState : public vessa_request_t_ {
 public:
  // Room for the handles of a typical call (self, a few parameters, the
  // result) is made at once rather than grown one by one; a data-source
  // call, which mostly makes none, asks for no room.
  CAPICallState(vessa_thread** slot, tag* callTag, uint32_t flags, size_t handleRoom = 8)
      : thread(slot), callTag(callTag), flags(flags) {
    handles.reserve(handleRoom);
  }
  virtual ~CAPICallState();
  CAPICallState(const CAPICallState&) = delete;
  // The data-source call this is, or null: every read and write of a
  // data-source request asks, so a virtual call rather than a dynamic_cast.
  virtual CAPIDBCallState* asDataSourceCall() { return nullptr; }
  CAPICallState& operator=(const CAPICallState&) = delete;

  static constexpr uint32_t kDefinitionMode = 1;

  vessa_thread** thread;  // null in definition mode
  tag* callTag;
  uint32_t flags;
  vessa_type_t_* self = nullptr;
  vessa_type_t_* result = nullptr;
  DefinitionCollector* collector = nullptr;
  unistring_t message;
  std::vector<vessa_type_t_*> handles;
  std::vector<vessa_value_w_t> textsW;

  // A copy of length bytes followed by a NUL, kept until the call ends. A
  // call hands out a few short texts (names, column values): they go in the
  // state's own block, so handing one out costs no allocation; the rest go
  // in blocks of their own.
  char* keepText(const char* text, size_t length);

  static void delw(vessa_value_w_t& value);

 private:
  static constexpr size_t kKeptRoom = 256;
  size_t keptUsed_ = 0;
  std::vector<std::unique_ptr<char[]>> keptBlocks_;
  char kept_[kKeptRoom];
};

// A data-source call: the request record and the names Names and TableNames
// answer.
class CAPIDBCallState : public CAPICallState {
 public:
  CAPIDBCallState(vessa_thread** slot, tag* callTag, dsinfo* record)
      : CAPICallState(slot, callTag, 0, 0), record(record) {}
  ~CAPIDBCallState() override = default;
  CAPIDBCallState* asDataSourceCall() override { return this; }

  dsinfo* record;
  std::vector<std::u16string> names;
};

inline CAPICallState* callState(vessa_request_t_* request) { return static_cast<CAPICallState*>(request); }
// The data-source call state behind a token, or null for any other request.
inline CAPIDBCallState* dbCallState(vessa_request_t_* request) {
  return request ? callState(request)->asDataSourceCall() : nullptr;
}
// A data-source call's request word into *out; -9956 for another request
// or, when required, a null out.
template <class Out, class Field>
osError dsRead(vessa_request_t_* request, Out* out, Field dsinfo::*field, bool outRequired = true) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || (outRequired && !out)) return VESSA_CAPI_INVALID;
  if (out) *out = static_cast<Out>(cs->record->*field);
  return VESSA_CAPI_OK;
}

template <class Field, class In>
osError dsWrite(vessa_request_t_* request, Field dsinfo::*field, In value) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return VESSA_CAPI_INVALID;
  cs->record->*field = static_cast<Field>(value);
  return VESSA_CAPI_OK;
}

// The slot values are made through: the request's thread, else none (made
// outside the pools).
inline vessa_thread** requestSlot(vessa_request_t_* request) { return request ? callState(request)->thread : nullptr; }
// A module function kept in a signature's entry word; the bridges cast it
// back before calling it.
template <class Fn>
vessa9_func asEntry(Fn fn) {
  return reinterpret_cast<vessa9_func>(reinterpret_cast<void*>(fn));
}

// A new handle of the value: recorded by the request and linked into its
// thread's roots when there is one.
vessa_type_t_* capiMakeHandle(vessa_request_t_* request, protean value);
void capiLinkRoot(vessa_thread* thread, external_pool_root* root);
void capiUnlinkRoot(vessa_thread* thread, external_pool_root* root);

// Fill the module's record and keep a copy with the request. With
// shareData the data field then shares the name's buffer.
void capiHandOut(vessa_request_t_* request, vessa_value_t* value, const std::string& name, bool shareData,
                 uint32_t type = VESSA_TYPE_TEXT);
void capiHandOutPair(vessa_request_t_* request, vessa_value_t* value, const std::string& name, const std::string& data,
                     uint32_t type = VESSA_TYPE_TEXT);
void capiHandOutW(vessa_request_t_* request, vessa_value_w_t* value, const std::u16string& name, bool shareData);

// UTF-8 through ICU (malformed input becomes U+FFFD) to UTF-16; null is empty.
std::u16string capiUtf16FromUtf8(const char* text, int32_t length = -1);
std::u16string capiUtf16(const vessa_char16_t* text);
// Bytes decoded by ICU from the charset (null: ICU's default converter);
// empty when the converter cannot be opened.
std::u16string capiUtf16FromCharset(const char* bytes, int32_t length, const char* charset);
// Namespace and name joined with one underscore between them.
std::u16string capiFullName(const std::u16string& nameSpace, const std::u16string& name);
tag* capiTag(const std::u16string& name);
// The tag of a zero-terminated name a module passes again and again (a type
// or member name): the last few names each thread asked for are kept with
// their tags, so a repeated name is compared rather than interned anew.
tag* capiTagOfName(const vessa_char16_t* name);

// Values made for a request (in its thread's pool, else outside the pools).
protean capiIntegerWord(vessa_request_t_* request, int64_t number);
// A number past INT64_MAX is a big integer, never a negative one.
protean capiUnsignedIntegerWord(vessa_request_t_* request, uint64_t number);
protean capiDecimalWord(double number);  // any NaN becomes the canonical one
protean capiStringWordUtf16(vessa_request_t_* request, const std::u16string& text);
protean capiStringWordC(vessa_request_t_* request, const char* text, uint32_t length);  // appendC rules
protean capiBytesWord(vessa_request_t_* request, const void* bytes, uint32_t length);

extern "C" {
// A C tag function registered as a method: parameters p0, p1, ... of the
// given types, then the rest parameter when rest is given. Answers what
// prim_register_signature answers.
int32_t prim_register_capitag_function(vessa_tag_func fn, tag* owner, tag* name, int32_t count, tag** types, tag* rest);
// A data source's two unbound methods, (dsinfo) and (dsinfo, string), and its
// user data when given. Answers 1.
int32_t prim_register_capids_function(vessa_ds_func function, tag* name, void* userData, vessa_ds_release release);
// Runs a module's tag function for the pending call (creator: make the
// instance first and answer it). Runs on the calling script thread's OS thread.
void* prim_capi_call_bridge(vessa_thread** slot, void* function, uint8_t creator);
// Parks the calling script thread and hands the call to a pooled native
// thread, or fails with -609 when 100 are busy.
void* prim_capi_ds_bridge(vessa_thread** slot, void* function);
// One data-source call on the native thread; answers the continuation the
// script thread resumes with.
void* prim_capi_ds_bridge_2(vessa_thread** slot, void* function);
}
