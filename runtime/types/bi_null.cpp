// Natives of the root type null: the reflection, comparison and copying
// methods that every value inherits.
#include "runtime/types/bi_null.h"

#include <vector>

#include "runtime/calls/vessa9_keywords.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

void* returnTruth(vessa_thread** slot, bool truth) {
  return nativeReturn(slot, object_word(truth ? global_true_proto : global_false_proto));
}

void* null_sameas(vessa_thread** slot) { return returnTruth(slot, nativeSelf(slot) == nativeArg(slot, 0)); }

void* null_ascopydeep(vessa_thread** slot) { return nativeReturn(slot, prim_ascopydeep(slot, nativeSelf(slot))); }

void* null_asstring(vessa_thread** slot) { return nativeReturn(slot, prim_asstring(slot, nativeSelf(slot))); }

void* null_type(vessa_thread** slot) { return nativeReturn(slot, object_word(prim_type(nativeSelf(slot)))); }

void* null_trait(vessa_thread** slot) {
  trait* t = prim_typeself(nativeSelf(slot))->trait_obj;
  return nativeReturn(slot, object_word(t ? static_cast<const void*>(t) : global_void_proto));
}

// A placeholder's type has no parent yet; like the root it answers null.
void* null_parent(vessa_thread** slot) {
  struct type* parent = prim_typeself(nativeSelf(slot))->parent;
  return nativeReturn(slot, object_word(parent ? parent->name : null_tag));
}

// The signatures are gathered before the result is made: another thread may
// add members meanwhile, and the allocation may collect the pool (the
// signatures live outside it).
void* null_listmethods(vessa_thread** slot) {
  std::vector<signature*> signatures;
  if (const type_dispatch_data* d = prim_typeself(nativeSelf(slot))->dispatch) {
    for (uint32_t g = 0, n = d->groups.size(); g < n; ++g) {
      const methods_header* group = d->groups[g];
      for (member_method** m = group->members; m && *m; ++m) signatures.push_back((*m)->sig);
    }
  }
  staticarray* list = prim_alloc_staticarray(slot, static_cast<uint32_t>(signatures.size()));
  for (signature* s : signatures) *list->end++ = object_word(s);
  return nativeReturn(slot, object_word(list));
}

void* null_hasmethod(vessa_thread** slot) {
  const type_dispatch_data* d = prim_typeself(nativeSelf(slot))->dispatch;
  return returnTruth(slot, d && d->findGroup(as_object<tag>(nativeArg(slot, 0))));
}

}  // namespace

// Equal words are 0; otherwise only null itself orders below other values,
// and any two distinct values of other types compare greater.
void* null_oncompare(vessa_thread** slot) {
  protean other = nativeArg(slot, 0);
  if (nativeSelf(slot) == other) return nativeReturn(slot, vessa_box_int(0));
  bool selfNull = prim_type(nativeSelf(slot)) == null_tag;
  bool otherNull = prim_type(other) == null_tag;
  return nativeReturn(slot, vessa_box_int(selfNull && !otherNull ? -1 : selfNull ? 0 : 1));
}

void* null_ascopy(vessa_thread** slot) { return nativeReturn(slot, prim_ascopy(slot, nativeSelf(slot))); }

void* null_isa(vessa_thread** slot) {
  return nativeReturn(slot, vessa_box_int(prim_isa((*slot)->self, nativeArg(slot, 0))));
}

namespace {

// A tag argument selects the native among the core's isa methods, so while
// they are all the core's the native answers isa(void): -1 while they are
// not, else what isa(void) answers for the type's values (an inline
// number's walks its type's parents and traits).
int32_t isaVoidAnswer(struct type* t, protean value) {
  static tag* const isa = prim_gettag(u"isa");
  return memberMethodsAreCore(t, isa, &null_isa) ? vessa_isa_tag(value, void_tag) : -1;
}

constexpr int32_t kMemoAnswerLimit = 0xFFFE;  // the most a memo word holds

}  // namespace

extern "C" int32_t prim_isa_void_core(protean value) {
  struct type* t = typeOfValue(value);
  if (!t->dispatch) return isaVoidAnswer(t, value);
  std::atomic<uint64_t>& memo = t->dispatch->isa_void_memo;
  uint64_t generation = registryGeneration();
  uint64_t known = memo.load(std::memory_order_relaxed);
  if (known >> 16 == generation) return static_cast<int32_t>(known & 0xFFFF) - 1;
  int32_t answer = isaVoidAnswer(t, value);
  if (answer <= kMemoAnswerLimit)
    memo.store(generation << 16 | static_cast<uint64_t>(answer + 1), std::memory_order_relaxed);
  return answer;
}

extern "C" void* null_stdout(vessa_thread** slot) {
  prim_stdout(slot, nativeArg(slot, 0));
  return nativeReturn(slot, object_word(global_void_proto));
}

// oncreate is the generic creator body (prim_empty_oncreate): the prelude
// makes the instance, which is the result.
void null_init_builtins() {
  tag* any = any_tag;
  tag* n = null_tag;
  vessa9_register_natives({
      {n, u"oncompare", null_oncompare, {any}},
      {n, u"sameas", null_sameas, {any}},
      {n, u"isa", null_isa, {tag_tag}},
      {n, u"ascopy", null_ascopy, {}},
      {n, u"asstring", null_asstring, {}},
      {n, u"ascopydeep", null_ascopydeep, {}},
      {n, u"type", null_type, {}, nullptr, signature_flag_frozen},
      {n, u"trait", null_trait, {}, nullptr, signature_flag_frozen},
      {n, u"parent", null_parent, {}, nullptr, signature_flag_frozen},
      {n, u"oncreate", prim_empty_oncreate, {}},
      {n, u"listmethods", null_listmethods, {}},
      {n, u"hasmethod", null_hasmethod, {tag_tag}},
  });
}
