// Keyword-argument binding, the creation prelude of oncreate with the
// data-member initialisers it runs, and _ensure_params_size.
#include "runtime/calls/vessa9_keywords.h"

#include <vector>

#include "runtime/calls/vessa9_creation_recipe.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

const char16_t kNonKeyword[] = u"Found non-keyword parameter at a keyword-only position";

// A value of the very type declared passes without the walk of parents and
// traits.
bool passes(protean value, tag* declared) {
  if (!declared || declared == any_tag) return true;
  struct type* t = typeOfValue(value);
  return t->name == declared || prim_typeisa(t, declared) != 0;
}

protean& memberSlot(protean object, const data_member& m) {
  return *reinterpret_cast<protean*>(static_cast<char*>(vessa_unbox_object(object)) + m.offset);
}

// Starts the first initialiser at or after index from; after the last one,
// leaves the frame and re-enters the oncreate with the call it first had.
void* nextInitialiser(vessa_thread** slot, capture* f, uint32_t from) {
  vessa_thread* t = *slot;
  struct type* type = object_type(f->self);
  for (uint32_t j = from; j < type->data_member_count; ++j) {
    if (vessa9_func init = type->data_members[j].initialiser) {
      f->stack_base[0] = vessa_box_int(j);
      f->stack_top = f->stack_base + 1;
      f->entry = &_try_next_data_init;
      return reinterpret_cast<void*>(init);
    }
  }
  noteFirstInstance(f->self);
  restoreDispatchParams(slot, f->locals);
  f->locals = nullptr;
  t->self = f->self;
  t->dispatch_type = type;
  t->call_tag = oncreate_tag;
  t->current = f->continuation;
  return reinterpret_cast<void*>(f->restart);
}

// The keyword parameters a binding reads: a plan member's arrays, or a
// compiled method's own parameters.
struct KeywordArrays {
  tag** names;
  tag** types;
  uint8_t* required;
  tag* name(int32_t i) const { return names[i]; }
  tag* type(int32_t i) const { return types[i]; }
  bool isRequired(int32_t i) const { return required[i] != 0; }
};

struct SignatureKeywords {
  const param* params;
  tag* name(int32_t i) const { return params[i].name; }
  tag* type(int32_t i) const { return params[i].type; }
  bool isRequired(int32_t i) const { return !(params[i].flags & param_flag_optional); }
};

// The values a binding holds before it writes them back: on the stack for
// the usual few, else on the heap.
constexpr uint64_t kLocalValues = 16;

class Values {
 public:
  explicit Values(uint64_t n) : at_(n <= kLocalValues ? local_ : (heap_.resize(n), heap_.data())) {}
  protean& operator[](uint64_t i) { return at_[i]; }

 private:
  protean local_[kLocalValues];
  std::vector<protean> heap_;
  protean* at_;
};

// As prim_keyword_dispatch binds: parameter by parameter, the first of the
// keyword arguments not yet bound that has its name takes the place of the
// first of them, which moves into its place; the parameter array is changed
// only once every keyword parameter has its value. Every argument scanned
// before the name is found must be a keyword.
template <class Keywords>
void* bindKeywordArguments(vessa_thread** slot, vessa9_func e, int32_t p, int32_t k, const Keywords& keywords,
                           bool values) {
  vessa_thread* t = *slot;
  uint64_t count = nativeArgCount(slot);
  if (p < 0 || static_cast<uint64_t>(p) > count) return notFound();
  if (k <= 0) return reinterpret_cast<void*>(e);
  // Every keyword parameter adds at most one value, so with room for all of
  // them made first no insertion can pass the array's limit.
  if (!ensureParamsCapacity(slot, count + static_cast<uint64_t>(k)))
    return prim_dispatch_failure(slot, -1, kStaticarrayTooLarge);
  auto first = static_cast<uint64_t>(p);
  uint64_t given = count - first;
  Values rest(given), bound(static_cast<uint64_t>(k));
  const protean* args = t->dispatch_params->begin + first;
  // Tested once for all, so that the usual call's scans compare names only.
  bool allKeywords = true;
  for (uint64_t j = 0; j < given; ++j) allKeywords = isKeywordWord(rest[j] = args[j]) && allKeywords;
  uint64_t unbound = 0;  // rest[unbound...given) are the arguments not yet bound
  protean none = voidWord();
  bool absent = false;
  for (int32_t i = 0; i < k; ++i) {
    tag* name = keywords.name(i);
    uint64_t s = unbound;
    for (; s < given; ++s) {
      if (!allKeywords && !isKeywordWord(rest[s])) return prim_dispatch_failure(slot, -1, kNonKeyword);
      if (as_object<keyword>(rest[s])->name == name) break;
    }
    if (s < given) {
      protean value = as_object<keyword>(rest[s])->value;
      if (!passes(value, keywords.type(i))) return notFound();
      bound[i] = values ? value : rest[s];
      rest[s] = rest[unbound++];
      continue;
    }
    if (keywords.isRequired(i)) return notFound();
    // An absent keyword's object is made once the array holds the rest.
    bound[i] = none;
    absent = !values;
  }
  staticarray* a = t->dispatch_params;
  protean* to = a->begin + first;
  for (int32_t i = 0; i < k; ++i) to[i] = bound[i];
  for (uint64_t j = unbound; j < given; ++j) to[k + j - unbound] = rest[j];
  a->end = to + k + (given - unbound);
  if (absent)
    for (int32_t i = 0; i < k; ++i)
      if (bound[i] == none) t->dispatch_params->begin[first + i] = newKeyword(slot, keywords.name(i), voidWord());
  return reinterpret_cast<void*>(e);
}

}  // namespace

// Afterwards the keyword arguments that match no parameter follow the k
// bound ones, in their remaining order.
extern "C" void* prim_keyword_dispatch(vessa_thread** slot, vessa9_func e, int32_t p, int32_t k, tag** names,
                                       tag** types, uint8_t* required, uint8_t values) {
  return bindKeywordArguments(slot, e, p, k, KeywordArrays{names, types, required}, values != 0);
}

extern "C" void* prim_keyword_enter(vessa_thread** slot, const signature* s) {
  int32_t positional = s->required_count + s->optional_count;
  return bindKeywordArguments(slot, s->entry, positional, s->keyword_count, SignatureKeywords{s->params + positional},
                              (s->flags & signature_flag_keyword_values) != 0);
}

extern "C" void* prim_oncreate_prelude(vessa_thread** slot, vessa9_func oc) {
  vessa_thread* t = *slot;
  tag* name = t->call_tag;
  if (t->self != voidWord() || name == fail_tag || !name->type_index) return nullptr;
  struct type* type = globalRuntime->prototype(name->type_index)->type;
  if (type->flags & type_flag_abstract) {
    // The message names the type as a call of its name.
    t->dispatch_type = nullptr;
    return prim_error_can_not_instantiate(slot);
  }
  t->dispatch_type = type;
  t->call_tag = oncreate_tag;
  if (const creation_recipe* recipe = creationRecipe(type)) {
    t->self = makeFromRecipe(slot, recipe);
    return nullptr;
  }
  // A trait lives for the process, outside the pools.
  protean instance = prim_ascopy_name(name == trait_tag ? nullptr : slot, name);
  t->self = instance;
  if (type->flags & type_flag_has_initialisers) return prim_run_type_inits(slot, instance, oc);
  noteFirstInstance(instance);
  return nullptr;
}

extern "C" void* prim_empty_oncreate(vessa_thread** slot) {
  if (void* next = prim_oncreate_prelude(slot, &prim_empty_oncreate)) return next;
  return nativeReturn(slot, (*slot)->self);
}

extern "C" void* prim_run_type_inits(vessa_thread** slot, protean object, vessa9_func resume) {
  vessa_thread* t = *slot;
  t->pool.push_pinned(vessa_unbox_object(object));
  capture* f = prim_alloc_capture(slot, 1, 0, 0, 0);
  t->pool.pop_pinned();
  f->continuation = t->current;
  f->restart = resume;
  f->self = object;
  t->current = f;
  if (nativeArgCount(slot)) {
    f->locals = copyDispatchParams(slot);
    t->dispatch_params->end = t->dispatch_params->begin;
  }
  return nextInitialiser(slot, f, 0);
}

extern "C" void* _try_next_data_init(vessa_thread** slot) {
  capture* f = (*slot)->current;
  auto i = static_cast<uint32_t>(vessa_unbox_int(f->stack_base[0]));
  memberSlot(f->self, object_type(f->self)->data_members[i]) = f->returned;
  return nextInitialiser(slot, f, i + 1);
}

extern "C" void* prim_ensure_params_size(vessa_thread** slot) {
  vessa_thread* t = *slot;
  // The whole value counts: a count beyond what a staticarray holds fails
  // rather than wrapping, and a negative one asks for nothing.
  int64_t n = GetIntParam(nativeArg(slot, 0));
  staticarray* old = t->dispatch_params;
  if (n > old->limit - old->begin) {
    staticarray* replacement = allocStaticarrayChecked(slot, static_cast<uint64_t>(n));
    if (!replacement) return prim_dispatch_failure(slot, -1, kStaticarrayTooLarge);
    t->dispatch_params = replacement;
  }
  return nativeReturn(slot, voidWord());
}
