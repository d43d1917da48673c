// The unbound creators of the built-in types and of named traits, the
// escapes of names to memberstreams, and staticarrays of a script's size.
#include "runtime/calls/vessa9_creators.h"

#include <cstring>
#include <new>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

// Natives here read their arguments from the thread's parameter array, build a value and answer
// the address of the code to run next. A creator either returns its value to the caller at once or
// passes it through creatorHandOff, which turns the same arguments into a call of oncreate. The
// escapes look a name up first and continue as a missing definition when it has no methods. The
// parameter array belongs to the thread and may be replaced when it grows, so a pointer to it must
// be read again after ensureParamsCapacity.
const char16_t kStaticarrayTooLarge[] = u"The staticarray size was out of range";
const char16_t kStaticarrayNoMemory[] = u"The staticarray could not be made: not enough memory";

namespace {

// The 1-based positions of type_init_signature's arguments.
enum SignatureArgument : uint32_t {
  kOwner = 1,
  kName,
  kRequiredNames,
  kRequiredTypes,
  kOptionalNames,
  kOptionalTypes,
  kKeywordNames,
  kKeywordTypes,
  kKeywordOptional,
  kRestName,
  kReturnType,
  kEntry,
  kData,
};

// The match is exact: an object of a descendant type fails it. The type is read only once the word
// is known to be an object.
bool isA(protean v, const any* prototype) { return vessa_is_object(v) && object_type(v) == prototype->type; }

staticarray* listOf(protean v) { return isA(v, global_staticarray_proto) ? as_object<staticarray>(v) : nullptr; }

tag* tagOf(protean v) { return isA(v, global_tag_proto) ? as_object<tag>(v) : nullptr; }

// A null list counts as empty, so callers may pass the result of listOf unchecked.
int32_t lengthOf(const staticarray* list) { return list ? static_cast<int32_t>(list->end - list->begin) : 0; }

// Element i of a list as a tag; fallback where the list is shorter than its
// name list or holds something else.
tag* tagAt(const staticarray* list, int32_t i, tag* fallback) {
  if (!list || i >= lengthOf(list)) return fallback;
  tag* t = tagOf(list->begin[i]);
  return t ? t : fallback;
}

void fillParams(param* out, const staticarray* names, const staticarray* types, int32_t count, uint8_t flags) {
  // A missing or non-tag name becomes anonymous_tag and a missing type any_tag, so a short type
  // list still fills every entry.
  for (int32_t i = 0; i < count; ++i) out[i] = {tagAt(names, i, anonymous_tag), tagAt(types, i, any_tag), flags};
}

// Implementation entries and data travel as inline integers holding the
// whole address.
template <class T>
T addressOf(protean v) {
  // Anything but an inline integer gives null instead of a misread address.
  return vessa_is_inline_int(v) ? reinterpret_cast<T>(static_cast<uintptr_t>(vessa_unbox_int(v))) : nullptr;
}

void* returnMemberstream(vessa_thread** slot, tag* name, protean target, uint32_t flags, struct type* caller) {
  protean word = ascopyBuiltin(slot, memberstream_tag);
  auto* m = as_object<memberstream>(word);
  // Added with |= so that flags the copy already has stay set.
  m->flags |= flags;
  m->target = target;
  m->name = name;
  m->caller = caller;
  return nativeReturn(slot, word);
}

// Only end moves; the array keeps its capacity for the next call.
void emptyDispatchParams(vessa_thread* t) { t->dispatch_params->end = t->dispatch_params->begin; }

}  // namespace

// ---------------------------------------------------------------------------
// Staticarrays of a script's size and the parameter array

staticarray* allocStaticarrayChecked(vessa_thread** slot, uint64_t n) {
  // Must come before the cast: a request for 2^32 + 2 slots would otherwise narrow to 2 and
  // succeed with far too little room.
  if (n > kMaxStaticarraySlots) return nullptr;
  return prim_alloc_staticarray(slot, static_cast<uint32_t>(n));
}

// Callers must test the returned pointer, not the failure text, which is set even when the
// allocation succeeds.
staticarray* allocStaticarrayOrFailure(vessa_thread** slot, uint64_t n, const char16_t** failure) {
  *failure = kStaticarrayTooLarge;
  if (n > kMaxStaticarraySlots) return nullptr;
  // The pool takes nothing from a request it cannot meet.
  try {
    return prim_alloc_staticarray(slot, static_cast<uint32_t>(n));
  } catch (const std::bad_alloc&) {
    *failure = kStaticarrayNoMemory;
    return nullptr;
  }
}

bool ensureParamsCapacity(vessa_thread** slot, uint64_t n) {
  vessa_thread* t = *slot;
  staticarray* old = t->dispatch_params;
  // n is the total room wanted, not an increase, and is held against the capacity rather than the
  // values in use. With room for 8 and 3 values present, n = 8 keeps the array and n = 9 replaces
  // it.
  if (old && n <= static_cast<uint64_t>(old->limit - old->begin)) return true;
  // The old array stays reachable from the thread while the new one is made,
  // and the pools never move objects.
  staticarray* grown = allocStaticarrayChecked(slot, n);
  if (!grown) return false;
  if (old) {
    size_t used = old->end - old->begin;
    // The copy fits, since the used part is at most the old capacity, which is smaller than n
    // here.
    std::memcpy(grown->begin, old->begin, used * sizeof(protean));
    grown->end = grown->begin + used;
  }
  t->dispatch_params = grown;
  return true;
}

staticarray* copyDispatchParams(vessa_thread** slot) {
  size_t n = (*slot)->dispatch_params->end - (*slot)->dispatch_params->begin;
  staticarray* copy = prim_alloc_staticarray(slot, static_cast<uint32_t>(n));
  staticarray* params = (*slot)->dispatch_params;
  std::memcpy(copy->begin, params->begin, n * sizeof(protean));
  copy->end = copy->begin + n;
  return copy;
}

void restoreDispatchParams(vessa_thread** slot, const staticarray* saved) {
  size_t n = saved ? saved->end - saved->begin : 0;
  // A saved copy was taken from a parameter array, so its size always fits.
  ensureParamsCapacity(slot, n);
  // Read only now, because the call above may have put a new array in the thread.
  staticarray* params = (*slot)->dispatch_params;
  if (n) std::memcpy(params->begin, saved->begin, n * sizeof(protean));
  params->end = params->begin + n;
}

// ---------------------------------------------------------------------------
// Creators

void* creatorHandOff(vessa_thread** slot, protean fresh) {
  vessa_thread* t = *slot;
  t->current->returned = fresh;
  // Without arguments oncreate is not called at all: control goes straight back to the capture's
  // entry with fresh as its result.
  if (nativeArgCount(slot) == 0) return reinterpret_cast<void*>(t->current->entry);
  // The parameter array is left as it is, which is how oncreate receives the creator's own
  // arguments.
  t->call_tag = oncreate_tag;
  t->self = fresh;
  t->dispatch_type = typeOfValue(fresh);
  return reinterpret_cast<void*>(t->dispatch_type->dispatcher);
}

extern "C" void* type_init_staticarray(vessa_thread** slot) {
  uint32_t n = nativeArgCount(slot);
  const char16_t* failure = nullptr;
  staticarray* a = allocStaticarrayOrFailure(slot, n, &failure);
  if (!a) return prim_dispatch_failure(slot, -1, failure);
  staticarray* params = (*slot)->dispatch_params;
  std::memcpy(a->begin, params->begin, n * sizeof(protean));
  a->end = a->begin + n;
  return nativeReturn(slot, object_word(a));
}

extern "C" void* type_init_string(vessa_thread** slot) { return creatorHandOff(slot, ascopyBuiltin(slot, string_tag)); }

extern "C" void* type_init_bytes(vessa_thread** slot) { return creatorHandOff(slot, ascopyBuiltin(slot, bytes_tag)); }

protean newKeyword(vessa_thread** slot, tag* name, protean value) {
  auto* k = static_cast<keyword*>(prim_alloc_object(slot, keyword_tag, global_keyword_proto->size));
  // The header's type and both fields are set by hand, as no prototype is copied here.
  k->hdr.type = global_keyword_proto->type;
  k->name = name;
  k->value = value;
  return object_word(k);
}

extern "C" void* type_init_keyword(vessa_thread** slot) {
  // No pin is needed: the parameter array still holds the value during the allocation.
  return nativeReturn(slot, newKeyword(slot, as_object<tag>(nativeArg(slot, 0)), nativeArg(slot, 1)));
}

extern "C" protean prim_keyword_make(vessa_thread** slot, protean name, protean value) {
  static RegistryFact native;
  // The shortcut is valid only while type_init_keyword is the unbound method of keyword_tag.
  // Otherwise nothing is made and 0 tells the caller so, which keeps a replaced creator from being
  // bypassed.
  if (!native.holds([] { return unboundMethodIs(keyword_tag, &type_init_keyword); })) return 0;
  vessa_thread* t = *slot;
  // The value lives only in the caller's registers until the keyword holds it.
  bool pinned = vessa_is_object(value);
  // Only objects can be pinned; the flag keeps the push and the pop paired for numbers too.
  if (pinned) t->pool.push_pinned(vessa_unbox_object(value));
  protean made = newKeyword(slot, as_object<tag>(name), value);
  if (pinned) t->pool.pop_pinned();
  return made;
}

extern "C" void* type_init_signature(vessa_thread** slot) {
  // The enum counts from 1 and nativeArg from 0, hence the subtraction.
  auto arg = [slot](SignatureArgument position) { return nativeArg(slot, position - 1); };
  signature* s = vessa9_new_signature(as_object<tag>(arg(kOwner)), as_object<tag>(arg(kName)), nullptr);
  staticarray* requiredNames = listOf(arg(kRequiredNames));
  staticarray* requiredTypes = listOf(arg(kRequiredTypes));
  staticarray* optionalNames = listOf(arg(kOptionalNames));
  staticarray* optionalTypes = listOf(arg(kOptionalTypes));
  staticarray* keywordNames = listOf(arg(kKeywordNames));
  staticarray* keywordTypes = listOf(arg(kKeywordTypes));
  staticarray* keywordOptional = listOf(arg(kKeywordOptional));
  s->rest = tagOf(arg(kRestName));
  s->return_type = tagOf(arg(kReturnType));
  s->entry = addressOf<vessa9_func>(arg(kEntry));
  s->data = addressOf<void*>(arg(kData));

  int32_t required = lengthOf(requiredNames);
  // Optional parameters count only when their type list is given, and keywords only with both
  // companion lists. Required ones need just their names, since their types can fall back to
  // any_tag.
  int32_t optional = optionalTypes ? lengthOf(optionalNames) : 0;
  int32_t keywords = keywordTypes && keywordOptional ? lengthOf(keywordNames) : 0;
  if (int32_t total = required + optional + keywords) {
    // The entry after the last stays zero.
    auto* params = static_cast<param*>(gc_pool::alloc_nonpool((total + 1) * sizeof(param)));
    // The three groups lie back to back in one array: with 2 required, 1 optional and 2 keyword
    // parameters, 6 entries are allocated, the keywords start at index 3 and entry 5 stays zero.
    fillParams(params, requiredNames, requiredTypes, required, 0);
    fillParams(params + required, optionalNames, optionalTypes, optional, param_flag_optional);
    fillParams(params + required + optional, keywordNames, keywordTypes, keywords, param_flag_keyword);
    // Bounded by both lists: a keyword past the end of the optional list stays required. Only the
    // true object itself marks one as optional.
    for (int32_t i = 0; i < keywords && i < lengthOf(keywordOptional); ++i)
      if (keywordOptional->begin[i] == object_word(global_true_proto))
        params[required + optional + i].flags |= param_flag_optional;
    s->params = params;
  }
  s->required_count = required;
  s->optional_count = optional;
  s->keyword_count = keywords;
  return nativeReturn(slot, object_word(s));
}

extern "C" void* fetch_defined_type(vessa_thread** slot) {
  uint32_t index = (*slot)->call_tag->type_index;
  // Index 0 means that no type is registered under the called name.
  if (!index) return prim_dispatch_failure(slot, -1, u"The type or trait did not exist");
  return nativeReturn(slot, object_word(globalRuntime->prototype(index)));
}

bool vessa9_runtime::isBuiltinType(tag* name) const {
  // Built-in types hold the lowest indices: with a count of 40, indices 1 to 39 qualify.
  return name->type_index != 0 && name->type_index < builtInTypeCount_;
}

// ---------------------------------------------------------------------------
// Escapes

extern "C" void* escape_tag(vessa_thread** slot) {
  tag* name = as_object<tag>(nativeArg(slot, 0));
  if (name->unbound_group)
    return returnMemberstream(slot, name, object_word(global_void_proto), memberstream_flag_unbound, nullptr);
  vessa_thread* t = *slot;
  // The name was read from this array above, so emptying must come after. Otherwise the name would
  // remain as an argument of the missing call.
  emptyDispatchParams(t);
  t->call_tag = name;
  // A null dispatch type marks the pending call as unbound.
  t->dispatch_type = nullptr;
  return reinterpret_cast<void*>(&prim_error_tagnotfound);
}

extern "C" void* null_escape_member(vessa_thread** slot) {
  vessa_thread* t = *slot;
  tag* name = as_object<tag>(nativeArg(slot, 0));
  t->call_tag = name;
  emptyDispatchParams(t);
  // A missing name is looked for on the target's own type.
  t->dispatch_type = typeOfValue(t->self);
  // The memberstream is bound to self and records the caller's dispatch type, unlike the unbound
  // one of escape_tag, which records none.
  if (t->dispatch_type->dispatch->findGroup(name))
    return returnMemberstream(slot, name, t->self, 0, t->caller_dispatch_type);
  return reinterpret_cast<void*>(&prim_error_tagnotfound);
}
