// Tag and type modules: their registration and definition mode, C tag
// values, constants, and the bridge that runs a module's tag function for a
// script call together with the functions it reads its call through.
#include <cstring>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/modules/VessaCAPI.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_signature.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Marks a signature whose entry is a module's C function. Registered tags and signatures from
// vessa_typeAllocTag carry it; those from vessa_typeAllocTagFromSource do not, because their entry
// comes from the source compiler.
constexpr uint8_t kCTagFunction = 1;

// True while vessa_registerTypeModuleW runs an initializer, false inside a script call, whose
// state the bridge builds with flags 0. A null request also gives false, so a caller that needs a
// request must test for null first, as setResult does.
bool definitionMode(vessa_request_t_* request) {
  return request && (callState(request)->flags & CAPICallState::kDefinitionMode);
}

// The arguments are read from the thread on each use and nothing is cached in the request. A
// request without a thread, like the one an initializer gets, yields null, which the callers treat
// as a call without arguments.
staticarray* callParams(vessa_request_t_* request) {
  vessa_thread** slot = requestSlot(request);
  return slot && *slot ? (*slot)->dispatch_params : nullptr;
}

// Zero stands both for a call without arguments and for a request without a thread. The range test
// in vessa_getTagParam2 relies on this: with a count of 0 no index passes, so a null array is not
// read.
int32_t paramCount(vessa_request_t_* request) {
  staticarray* a = callParams(request);
  return a ? static_cast<int32_t>(a->end - a->begin) : 0;
}

bool isaKeyword(protean v) { return vessa_is_object(v) && vessa_isa_tag(v, keyword_tag); }

// The value of the keyword argument called name (one leading hyphen
// dropped), or null when the call has none.
const protean* findKeyword(vessa_request_t_* request, std::u16string name) {
  // Callers may write "-size" or "size"; both look for the tag size.
  if (!name.empty() && name[0] == u'-') name.erase(0, 1);
  staticarray* a = callParams(request);
  if (!a) return nullptr;
  // Keyword names are compared as tag pointers, so the wanted name is turned into a tag once
  // before the scan. If a call passes the same keyword twice, the first one wins. The pointer
  // returned leads into the keyword object, so callers copy the value out at once.
  tag* wanted = capiTag(name);
  for (protean* p = a->begin; p != a->end; ++p)
    if (isaKeyword(*p) && as_object<keyword>(*p)->name == wanted) return &as_object<keyword>(*p)->value;
  return nullptr;
}

// Common end of the vessa_returnTagValue functions. The value is kept through a handle of the
// request until the bridge reads it, and a later call replaces an earlier result. In definition
// mode there is no script call to answer, so the value is dropped and success reported.
osError setResult(vessa_request_t_* request, protean value) {
  if (!request) return kInvalid;
  if (definitionMode(request)) return kOk;
  callState(request)->result = capiMakeHandle(request, value);
  return kOk;
}

// Makes a root outside the pool and links it to the thread, so the value stays reachable while C
// code holds the handle. The value is stored before linking, so the thread's list does not hold an
// unset root. Whoever calls this must unlink the root and then free it, in that order.
external_pool_root* linkedRoot(vessa_thread* th, protean value) {
  auto* root = static_cast<external_pool_root*>(gc_pool::alloc_nonpool(sizeof(external_pool_root)));
  root->value = value;
  capiLinkRoot(th, root);
  return root;
}

// Members with these two names are refused by vessa_typeAddMemberW, whereas oncreate is accepted
// and changes how the type gets its creator.
bool forbiddenMemberName(const std::u16string& name) {
  tag* t = capiTag(name);
  return t == capiTag(u"ondestroy") || t == capiTag(u"onassign");
}

}  // namespace

extern "C" {

// Goes through the ordinary native registration with the C function flag added. The types array
// must hold count entries; it may be null when count is 0, as vessa_registerTagModuleW passes it.
int32_t prim_register_capitag_function(vessa_tag_func fn, tag* owner, tag* name, int32_t count, tag** types,
                                       tag* rest) {
  return prim_registernative_flags(asEntry(fn), owner, name, count, types, rest, kCTagFunction);
}

// ---- registration

VESSA_CAPI osError vessa_registerTagModuleW(const vessa_char16_t* nameSpace, const vessa_char16_t* name,
                                            vessa_tag_func fn, int32_t flags, const vessa_char16_t* description) {
  std::u16string full = capiFullName(capiUtf16(nameSpace), capiUtf16(name));
  // Bit 0 of flags selects a type module, in which case fn is an initializer to run now rather
  // than a function for scripts to call. The full name already contains the namespace, so null is
  // passed for it.
  if (flags & 1) return vessa_registerTypeModuleW(nullptr, full.c_str(), fn, flags, description, nullptr);
  // No parameters are declared, only a rest parameter, because a C tag function checks its own
  // arguments through vessa_getTagParam2 and the keyword lookups.
  prim_register_capitag_function(fn, unbound_tag, capiTag(full), 0, nullptr, rest_tag);
  return kOk;
}

VESSA_CAPI osError vessa_registerTagModule(const char* nameSpace, const char* name, vessa_tag_func fn, int32_t flags,
                                           const char* description) {
  return vessa_registerTagModuleW(capiUtf16FromUtf8(nameSpace).c_str(), capiUtf16FromUtf8(name).c_str(), fn, flags,
                                  capiUtf16FromUtf8(description).c_str());
}

// Defines a type in two phases. The initializer first runs against a collector that merely records
// members; the type is then built and registered from that record. Nothing reaches the registry if
// the name is already taken by a real type.
VESSA_CAPI osError vessa_registerTypeModuleW(const vessa_char16_t* nameSpace, const vessa_char16_t* name,
                                             vessa_tag_func init, int32_t, const vessa_char16_t*, void*) {
  tag* typeTag = capiTag(capiFullName(capiUtf16(nameSpace), capiUtf16(name)));
  // The state has no thread, so parameter reads inside the initializer find nothing and thread
  // variables cannot be set. Its call tag is the type's name.
  CAPICallState request(nullptr, typeTag, CAPICallState::kDefinitionMode);
  request.collector = new DefinitionCollector;
  // The second argument tells the module which phase it is in: 0 here for definition, 1 from
  // prim_capi_call_bridge for a real call. A null initializer yields a type without members of its
  // own.
  if (init) init(&request, 0);

  const auto& declared = request.collector->dataMembers;
  // names, types and defaults are parallel arrays, indexed alike and in order of declaration. Each
  // data member is typed any, and one declared with a null default handle starts as the null
  // object. The default handles belong to the request, so they are read while it still exists.
  std::vector<tag*> names, types(declared.size(), any_tag);
  std::vector<protean> defaults;
  for (const auto& [memberName, value] : declared) {
    names.push_back(memberName);
    defaults.push_back(value ? value->value : object_word(global_null_proto));
  }
  vessa9_runtime& rt = *globalRuntime;
  // Held from the test for an existing type until the last method is added, so the test and the
  // registration form one step. The initializer has already run and therefore does not execute
  // under this lock.
  EngineLock lock(rt);
  // The registry would replace an existing type; a module may not.
  if (typeTag->type_index && !(rt.prototype(typeTag->type_index)->type->flags & type_flag_placeholder)) return kInvalid;
  any* proto = prim_alloc_custom(nullptr, null_tag, static_cast<int32_t>(names.size()), names.data(), types.data(),
                                 defaults.data(), nullptr);
  if (prim_registertype(typeTag, proto) != 0) return kInvalid;
  bool ownCreator = false;
  for (signature* s : request.collector->members) {
    // The signature was made before its type existed, with a placeholder owner. The owner has to
    // be set before the method is added to the type.
    s->owner = typeTag;
    const char16_t* message = nullptr;
    rt.addMemberMethod(proto->type, s, &message, 1);
    // Remembers whether any member is an oncreate, which decides below if a default creator is
    // needed.
    ownCreator = ownCreator || s->name == oncreate_tag;
  }
  // Without an oncreate of its own, name() makes a copy of the prototype, as
  // for a script's type, so that a script can make an empty instance.
  if (!ownCreator) {
    // The creator is an unbound method named after the type itself, which is what lets a script
    // call name().
    signature* creator = vessa9_new_signature(unbound_tag, typeTag, &prim_empty_oncreate);
    creator->flags = signature_flag_creator;
    const char16_t* message = nullptr;
    rt.addUnboundMethod(creator, &message);
  }
  return kOk;
}

VESSA_CAPI osError vessa_registerTypeModule(const char* nameSpace, const char* name, vessa_tag_func init, int32_t flags,
                                            const char* description, void* extra) {
  return vessa_registerTypeModuleW(capiUtf16FromUtf8(nameSpace).c_str(), capiUtf16FromUtf8(name).c_str(), init, flags,
                                   capiUtf16FromUtf8(description).c_str(), extra);
}

// The value is taken out of the handle at registration, so the constant does not depend on the
// handle afterwards.
VESSA_CAPI osError vessa_registerConstantW(const vessa_char16_t* name, vessa_type_t_* value) {
  if (!name || !value) return kInvalid;
  prim_registerconstant(prim_gettag(name), value->value);
  return kOk;
}

VESSA_CAPI osError vessa_registerConstant(const char* name, vessa_type_t_* value) {
  if (!name) return kInvalid;
  return vessa_registerConstantW(capiUtf16FromUtf8(name).c_str(), value);
}

// The null test has to come before the names are joined: c_str() of the joined string is never
// null, so vessa_registerConstantW could not notice a missing name. The char variants in this
// interface test early for the same reason.
VESSA_CAPI osError vessa_registerConstant2W(const vessa_char16_t* nameSpace, const vessa_char16_t* name,
                                            vessa_type_t_* value) {
  if (!name) return kInvalid;
  return vessa_registerConstantW(capiFullName(capiUtf16(nameSpace), name).c_str(), value);
}

VESSA_CAPI osError vessa_registerConstant2(const char* nameSpace, const char* name, vessa_type_t_* value) {
  if (!name) return kInvalid;
  return vessa_registerConstant2W(capiUtf16FromUtf8(nameSpace).c_str(), capiUtf16FromUtf8(name).c_str(), value);
}

// ---- definition mode

VESSA_CAPI osError vessa_typeAllocCustomW(vessa_request_t_* request, vessa_type_t_** out, const vessa_char16_t*) {
  // Gives a null handle on purpose of form only: the members go into the request's collector, and
  // the vessa_typeAdd functions ignore their type argument. The call succeeds only where a
  // collector exists, that is, in an initializer.
  if (!request || !callState(request)->collector) return kInvalid;
  if (out) *out = nullptr;
  return kOk;
}

VESSA_CAPI osError vessa_typeAllocCustom(vessa_request_t_* request, vessa_type_t_** out, const char*) {
  return vessa_typeAllocCustomW(request, out, nullptr);
}

VESSA_CAPI osError vessa_typeAddMemberW(vessa_request_t_* request, vessa_type_t_*, const vessa_char16_t* name,
                                        vessa_type_t_* member) {
  // Records a method for the type being defined. The member must be a handle whose value is
  // exactly a signature, such as vessa_typeAllocTag produces. The type argument is unused because
  // the collector belongs to the request.
  if (!name || forbiddenMemberName(name)) return kInvalid;
  if (!request || !callState(request)->collector) return kInvalid;
  if (!member || !vessa_is_object(member->value) || object_type(member->value)->name != signature_tag) return kInvalid;
  if (!definitionMode(request)) return kInvalid;
  // A copy is renamed rather than the original, so one signature handle can be added under several
  // names. Adding it as width and then as height records two signatures with the same entry;
  // without the copy the second name would overwrite the first.
  signature* s = vessa9_copy_signature(as_object<signature>(member->value));
  s->name = prim_gettag(name);
  // Lets the method take arguments its signature does not declare, as registered tags do.
  s->rest = rest_tag;
  callState(request)->collector->members.push_back(s);
  return kOk;
}

VESSA_CAPI osError vessa_typeAddTagMemberW(vessa_request_t_* request, vessa_type_t_* type, const vessa_char16_t* name,
                                           vessa_type_t_* member) {
  return vessa_typeAddMemberW(request, type, name, member);
}

VESSA_CAPI osError vessa_typeAddMember(vessa_request_t_* request, vessa_type_t_* type, const char* name,
                                       vessa_type_t_* member) {
  if (!name) return kInvalid;
  return vessa_typeAddMemberW(request, type, capiUtf16FromUtf8(name).c_str(), member);
}

VESSA_CAPI osError vessa_typeAddTagMember(vessa_request_t_* request, vessa_type_t_* type, const char* name,
                                          vessa_type_t_* member) {
  return vessa_typeAddMember(request, type, name, member);
}

// Wraps fn in an anonymous signature first; the name is given when vessa_typeAddMemberW copies it.
VESSA_CAPI osError vessa_typeAddTagMember2W(vessa_request_t_* request, vessa_type_t_* type, const vessa_char16_t* name,
                                            vessa_tag_func fn) {
  vessa_type_t_* member = nullptr;
  vessa_typeAllocTag(request, &member, fn);
  return vessa_typeAddTagMemberW(request, type, name, member);
}

VESSA_CAPI osError vessa_typeAddTagMember2(vessa_request_t_* request, vessa_type_t_* type, const char* name,
                                           vessa_tag_func fn) {
  if (!name) return kInvalid;
  return vessa_typeAddTagMember2W(request, type, capiUtf16FromUtf8(name).c_str(), fn);
}

// Only the handle is recorded here. Its value is read after the initializer returns, so changing
// what the handle holds before then changes the default. A null handle is allowed and means the
// null object.
VESSA_CAPI osError vessa_typeAddDataMemberW(vessa_request_t_* request, vessa_type_t_*, const vessa_char16_t* name,
                                            vessa_type_t_* defaultValue) {
  if (!request || !callState(request)->collector || !name) return kInvalid;
  callState(request)->collector->dataMembers.emplace_back(prim_gettag(name), defaultValue);
  return kOk;
}

VESSA_CAPI osError vessa_typeAddDataMember(vessa_request_t_* request, vessa_type_t_* type, const char* name,
                                           vessa_type_t_* defaultValue) {
  if (!name) return kInvalid;
  return vessa_typeAddDataMemberW(request, type, capiUtf16FromUtf8(name).c_str(), defaultValue);
}

// Owner and name are placeholders until the signature is added to a type. The request's handle
// keeps the new signature reachable.
VESSA_CAPI osError vessa_typeAllocTag(vessa_request_t_* request, vessa_type_t_** out, vessa_tag_func fn) {
  signature* s = vessa9_new_signature(anonymous_tag, anonymous_tag, asEntry(fn));
  s->flags = kCTagFunction;
  vessa_type_t_* h = capiMakeHandle(request, object_word(s));
  if (out) *out = h;
  return kOk;
}

VESSA_CAPI osError vessa_typeAllocTagFromSource(vessa_request_t_* request, vessa_type_t_** out, const char* source,
                                                uint32_t length) {
  if (!source) return kInvalid;
  // The source ends at its first NUL or after length bytes, whichever comes first: "1+2;" with a
  // length of 100 gives four characters.
  std::string text(source, strnlen(source, length));
  vessa9_compiled_source compiled = vessa9_compile_at_run_time(text, "compiled", 0);
  // Without an entry the compilation failed; out is then left untouched.
  if (!compiled.entry) return kInvalid;
  signature* s = vessa9_new_signature(anonymous_tag, anonymous_tag, compiled.entry);
  vessa_type_t_* h = capiMakeHandle(request, object_word(s));
  if (out) *out = h;
  return kOk;
}

// ---- the bridge

void* prim_capi_call_bridge(vessa_thread** slot, void* function, uint8_t creator) {
  vessa_thread* th = *slot;
  osError code;
  unistring_t message;
  protean result;
  {
    CAPICallState request(slot, th->call_tag, 0);
    external_pool_root* selfRoot = nullptr;
    if (creator) {
      // A creator needs a registered type to copy. This is tested before self is made or any root
      // is linked, so returning here leaves nothing to undo.
      if (!th->call_tag->type_index) {
        unistring_t text;
        text.appendC("Given an invalid type name in prim_capi_call_bridge");
        return raiseFailure(slot, -1, text);
      }
      // The new instance becomes the thread's self before the C function runs, so the function
      // fills in an instance that already exists.
      th->self = prim_ascopy_name(slot, th->call_tag);
      selfRoot = linkedRoot(th, th->self);
    } else if (th->dispatch_type) {
      selfRoot = linkedRoot(th, th->self);
    }
    request.self = static_cast<vessa_type_t_*>(selfRoot);
    code = reinterpret_cast<vessa_tag_func>(function)(&request, 1);
    if (selfRoot) {
      // Unlinking must precede freeing, or the thread's list would point at released memory. The
      // self handle ends here, so a module must not keep it after its function returns.
      capiUnlinkRoot(th, selfRoot);
      gc_pool::free_nonpool(selfRoot);
    }
    // A nonzero code takes priority over a result that was set. A creator yields the instance
    // itself and ignores what the function returned, and a function that set no result yields
    // void.
    if (code)
      message = std::move(request.message);
    else if (creator)
      result = th->self;
    else
      result = request.result ? request.result->value : object_word(global_void_proto);
  }
  if (code) return raiseFailure(slot, code, std::move(message));
  return nativeReturn(slot, result);
}

// ---- inside a call

VESSA_CAPI osError vessa_getTagSelf(vessa_request_t_* request, vessa_type_t_** out) {
  if (!request || !out) return kInvalid;
  *out = callState(request)->self;
  return kOk;
}

VESSA_CAPI osError vessa_getTagParamCount(vessa_request_t_* request, int32_t* out) {
  if (!request || !out) return kInvalid;
  *out = paramCount(request);
  return kOk;
}

VESSA_CAPI osError vessa_getTagParam2(vessa_request_t_* request, int32_t index, vessa_type_t_** out) {
  // Indexes start at 0: with two arguments, 0 and 1 are valid and 2 is refused. Positional and
  // keyword arguments share this numbering.
  if (!request || index < 0 || index >= paramCount(request)) return kInvalid;
  protean v = callParams(request)->begin[index];
  // C modules see a keyword argument as a pair. For -size=10 the first element is the string
  // "-size", hyphen included, and the second is the value 10.
  if (isaKeyword(v)) {
    // The pair is made through the request, so its parts stay rooted.
    vessa_type_t_* name =
        capiMakeHandle(request, capiStringWordUtf16(request, u"-" + std::u16string(as_object<keyword>(v)->name->name)));
    vessa_type_t_* value = capiMakeHandle(request, as_object<keyword>(callParams(request)->begin[index])->value);
    return vessa_typeAllocPair(request, out, name, value);
  }
  vessa_type_t_* h = capiMakeHandle(request, v);
  if (out) *out = h;
  return kOk;
}

// For a keyword argument the handle is a pair, so vessa_typeGetString fills in the name and the
// value of the record together.
VESSA_CAPI osError vessa_getTagParam(vessa_request_t_* request, int32_t index, vessa_value_t* value) {
  vessa_type_t_* h = nullptr;
  if (osError e = vessa_getTagParam2(request, index, &h)) return e;
  return vessa_typeGetString(request, h, value);
}

// Unlike the char variant this takes the string form of the whole argument, so a keyword is not
// split into name and value.
VESSA_CAPI osError vessa_getTagParamW(vessa_request_t_* request, int32_t index, vessa_value_w_t* value) {
  vessa_type_t_* h = nullptr;
  if (osError e = vessa_getTagParam2(request, index, &h)) return e;
  return vessa_typeGetStringW(request, h, value);
}

// Finds keyword arguments only, not positional ones, and returns the bare value without its name.
// A missing keyword gives kInvalid and leaves out untouched.
VESSA_CAPI osError vessa_findTagParam2W(vessa_request_t_* request, const vessa_char16_t* name, vessa_type_t_** out) {
  if (!request || !name) return kInvalid;
  const protean* value = findKeyword(request, name);
  if (!value) return kInvalid;
  vessa_type_t_* h = capiMakeHandle(request, *value);
  if (out) *out = h;
  return kOk;
}

VESSA_CAPI osError vessa_findTagParam2(vessa_request_t_* request, const char* name, vessa_type_t_** out) {
  if (!name) return kInvalid;
  return vessa_findTagParam2W(request, capiUtf16FromUtf8(name).c_str(), out);
}

VESSA_CAPI osError vessa_findTagParamW(vessa_request_t_* request, const vessa_char16_t* name, vessa_value_w_t* value) {
  vessa_type_t_* h = nullptr;
  if (osError e = vessa_findTagParam2W(request, name, &h)) return e;
  return vessa_typeGetStringW(request, h, value);
}

VESSA_CAPI osError vessa_findTagParam(vessa_request_t_* request, const char* name, vessa_value_t* value) {
  if (!request || !name) return kInvalid;
  if (*name == '-') ++name;
  unistring_t text;
  text.appendC(name);
  const int32_t* units = reinterpret_cast<const int32_t*>(text.str().c_str());
  tag* wanted = prim_gettag_u32(units);
  vessa_type_t_* h = nullptr;
  if (osError e = vessa_findTagParam2W(request, wanted->name, &h)) return e;
  return vessa_typeGetString(request, h, value);
}

// Asks whether the keyword was passed at all, so one passed with a null value still counts as
// defined.
VESSA_CAPI osError vessa_tagParamIsDefinedW(vessa_request_t_* request, const vessa_char16_t* name) {
  if (!request || !name) return kInvalid;
  return findKeyword(request, name) ? kOk : kInvalid;
}

VESSA_CAPI osError vessa_tagParamIsDefined(vessa_request_t_* request, const char* name) {
  if (!name) return kInvalid;
  return vessa_tagParamIsDefinedW(request, capiUtf16FromUtf8(name).c_str());
}

VESSA_CAPI osError vessa_getTagName(vessa_request_t_* request, vessa_value_t* value) {
  if (!request || !value) return kInvalid;
  unistring_t text;
  text.appendU(callState(request)->callTag->name);
  capiHandOut(request, value, text.toString(), true);
  return kOk;
}

VESSA_CAPI osError vessa_getTagNameW(vessa_request_t_* request, vessa_value_w_t* value) {
  if (!request || !value) return kInvalid;
  capiHandOutW(request, value, callState(request)->callTag->name, true);
  return kOk;
}

// ---- the outcome

VESSA_CAPI osError vessa_returnTagValue(vessa_request_t_* request, vessa_type_t_* handle) {
  if (!request || !handle) return kInvalid;
  return setResult(request, handle->value);
}

// The value is built before setResult looks at the mode, so in definition mode a string is made
// and then dropped.
VESSA_CAPI osError vessa_returnTagValueString(vessa_request_t_* request, const char* text, uint32_t length) {
  if (!request) return kInvalid;
  return setResult(request, capiStringWordC(request, text, length));
}

// A null text gives an empty string whatever the length. Otherwise length counts UTF-16 units, and
// that many must be readable.
VESSA_CAPI osError vessa_returnTagValueStringW(vessa_request_t_* request, const vessa_char16_t* text, uint32_t length) {
  if (!request) return kInvalid;
  return setResult(request, capiStringWordUtf16(request, text ? std::u16string(text, length) : std::u16string()));
}

VESSA_CAPI osError vessa_returnTagValueInteger(vessa_request_t_* request, int64_t number) {
  if (!request) return kInvalid;
  return setResult(request, capiIntegerWord(request, number));
}

VESSA_CAPI osError vessa_returnTagValueBoolean(vessa_request_t_* request, int32_t flag) {
  if (!request) return kInvalid;
  // Only the low byte of flag counts: 1 and 0xFF give true, while 0x100 gives false.
  return setResult(request, object_word((flag & 0xFF) ? global_true_proto : global_false_proto));
}

VESSA_CAPI osError vessa_returnTagValueDecimal(vessa_request_t_* request, double number) {
  if (!request) return kInvalid;
  return setResult(request, capiDecimalWord(number));
}

VESSA_CAPI osError vessa_returnTagValueBytes(vessa_request_t_* request, const void* bytes, uint32_t length) {
  if (!request) return kInvalid;
  return setResult(request, capiBytesWord(request, bytes, bytes ? length : 0));
}

// Messages accumulate: setting "bad " and then "name" leaves "bad name". The bridge uses the text
// only if the function returns a nonzero code, so a message alone does not make the call fail.
VESSA_CAPI osError vessa_setResultMessageW(vessa_request_t_* request, const vessa_char16_t* text) {
  if (!request) return VESSA_CAPI_NO_REQUEST;
  if (text) callState(request)->message.appendU(text);
  return kOk;
}

VESSA_CAPI osError vessa_setResultMessage(vessa_request_t_* request, const char* text) {
  if (!request) return VESSA_CAPI_NO_REQUEST;
  std::u16string units = capiUtf16FromUtf8(text);
  callState(request)->message.appendU(units.data(), static_cast<uint32_t>(units.size()));
  return kOk;
}

}  // extern "C"
