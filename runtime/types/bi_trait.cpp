// Traits made at run time and the natives of the trait type.
#include "runtime/types/bi_trait.h"

#include <map>
#include <string>

#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_signature.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/text/vessa9_text.h"

namespace {

// Compares the name tags first, so signatures of different names never reach methodIsDuplicate.
// That test works on members, so each signature is wrapped in a throwaway member on the stack; the
// casts are there because a member holds a non-const signature.
bool sameSignature(const signature* a, const signature* b) {
  member_method ma{const_cast<signature*>(a), nullptr, nullptr, 0};
  member_method mb{const_cast<signature*>(b), nullptr, nullptr, 0};
  member_method* list[] = {&mb};
  return a->name == b->name && type_dispatch_data::methodIsDuplicate(&ma, 1, list);
}

// Working storage while a trait is built: provided members by name, and
// the requirement list, both in the order they were met.
struct TraitDraft {
  // Keyed by the tag's address: members of one name stay in the order they were met, while the
  // names themselves are walked in address order.
  std::map<tag*, std::vector<member_method*>> recorded;
  std::vector<signature*> required;

  // Answers the address of the slot and not the member, so that a caller can replace the member in
  // place. The address holds only until the next push_back to that name's vector.
  member_method** recordedDuplicate(const signature* s) {
    auto it = recorded.find(s->name);
    if (it == recorded.end()) return nullptr;
    for (member_method*& m : it->second)
      if (sameSignature(m->sig, s)) return &m;
    return nullptr;
  }
  bool listed(const signature* s) const {
    for (const signature* r : required)
      if (sameSignature(r, s)) return true;
    return false;
  }
  // Looks only at what has been recorded so far, so the order of calls counts: a requirement met
  // after a member that provides it is dropped, one met before that member stays listed.
  void require(signature* s) {
    if (!listed(s) && !recordedDuplicate(s)) required.push_back(s);
  }
};

// Gives a trait object (a new one when none is given) its own type.
trait* newTraitObject(trait* self) {
  struct type* t = static_cast<struct type*>(gc_pool::alloc_nonpool(sizeof(struct type)));
  t->name = anonymous_tag;
  t->flags = type_flag_trait;
  t->parent = global_trait_proto->type;
  t->dispatcher = &type_dispatch_data::dispatch_type_lazy;
  t->dispatch = new type_dispatch_data();
  t->dispatch->owner = t;
  // An object handed in keeps its own storage and size and is only given the new type; only one
  // allocated here needs its size set.
  if (!self) {
    self = static_cast<trait*>(gc_pool::alloc_nonpool(sizeof(trait)));
    self->hdr.size = sizeof(trait);
  }
  self->hdr.type = t;
  // The type and its trait object now point at each other, so code holding either one can reach
  // the other.
  t->trait_obj = self;
  return self;
}

template <class T>
T** nullTerminated(const std::vector<T*>& items) {
  // An empty list is stored as null, so readers must test the list pointer before its first
  // element, as listResult does.
  if (items.empty()) return nullptr;
  // calloc zeroes the extra slot, which becomes the terminator: three items take four slots, and
  // the copy leaves the last one null.
  auto** list = static_cast<T**>(std::calloc(items.size() + 1, sizeof(T*)));
  if (!list) throw std::bad_alloc();
  std::copy(items.begin(), items.end(), list);
  return list;
}

trait* selfTrait(vessa_thread** slot) { return as_object<trait>((*slot)->self); }

// Counts up to the terminator first, as the array is allocated for exactly n elements; a null list
// gives an array of none.
template <class T, class Fn>
void* listResult(vessa_thread** slot, T* const* list, Fn word) {
  uint32_t n = 0;
  while (list && list[n]) ++n;
  staticarray* a = prim_alloc_staticarray(slot, n);
  for (uint32_t i = 0; i < n; ++i) *a->end++ = word(list[i]);
  return nativeReturn(slot, object_word(a));
}

void* trait_requires(vessa_thread** slot) {
  return listResult(slot, selfTrait(slot)->requirements, [](signature* s) { return object_word(s); });
}

void* trait_provides(vessa_thread** slot) {
  // Hands out each member's signature, the same kind of object that oncreate accepts in its
  // provides argument.
  return listResult(slot, selfTrait(slot)->provides, [](member_method* m) { return object_word(m->sig); });
}

void* trait_subtraits(vessa_thread** slot) {
  return listResult(slot, selfTrait(slot)->imports, [](trait* t) { return object_word(t); });
}

void* trait_name(vessa_thread** slot) { return nativeReturn(slot, object_word(selfTrait(slot)->hdr.type->name)); }

void* trait_description(vessa_thread** slot) {
  const char16_t* doc = selfTrait(slot)->hdr.type->dispatch->doc_comment;
  protean s = ascopyBuiltin(slot, string_tag);
  if (doc) as_object<vessa_string>(s)->text.appendU(doc);
  return nativeReturn(slot, s);
}

// The elements of a staticarray argument, when every one is an object of
// the kind asked for.
template <class T>
bool elementsOf(protean array, tag* kind, std::vector<T*>& out) {
  // Cast without a test: the arguments that reach here are registered as staticarray in
  // trait_init_builtins.
  auto* a = as_object<staticarray>(array);
  for (protean* p = a->begin; p < a->end; ++p) {
    // The object test comes first because object_type may be asked only of an object. Traits are
    // told by the flag newTraitObject sets on the type each one gets, other kinds by an isa test
    // against the tag.
    bool fits = vessa_is_object(*p) && (kind == trait_tag ? (object_type(*p)->flags & type_flag_trait) != 0
                                                          : vessa_isa_tag(*p, kind) != 0);
    // Elements before the misfit are already in out, so a caller must not use out after false.
    if (!fits) return false;
    out.push_back(as_object<T>(*p));
  }
  return true;
}

// trait(imports::staticarray, requires::staticarray, provides::staticarray,
// description::string), the oncreate of trait.
void* type_init_trait(vessa_thread** slot) {
  // A non-null answer from the prelude is the result to return at once, before any argument is
  // read.
  if (void* next = prim_oncreate_prelude(slot, &type_init_trait)) return next;
  std::vector<trait*> imports;
  std::vector<signature*> requirements, provides;
  // All three arrays are checked before vessa9_make_trait gives self its new type.
  if (!elementsOf(nativeArg(slot, 0), trait_tag, imports))
    return prim_dispatch_failure(slot, -1, u"Every import of a trait must be a trait");
  if (!elementsOf(nativeArg(slot, 1), signature_tag, requirements) ||
      !elementsOf(nativeArg(slot, 2), signature_tag, provides))
    return prim_dispatch_failure(slot, -1, u"Every requirement and provided method of a trait must be a signature");
  int32_t code = 0;
  std::u16string message;
  // The prelude made self outside the pools: it becomes the trait.
  trait* t = vessa9_make_trait(as_object<trait>((*slot)->self), imports, requirements, provides, &code, &message);
  if (!t) return prim_dispatch_failure(slot, code, message.c_str());
  return nativeReturn(slot, object_word(t));
}

// settrait(t::trait, check::boolean), a member of every object.
void* null_settrait(vessa_thread** slot) {
  auto* t = as_object<trait>(nativeArg(slot, 0));
  bool check = nativeArg(slot, 1) == object_word(global_true_proto);
  struct type* u = prim_typeself((*slot)->self);
  const char16_t* message = nullptr;
  if (int r = vessa9_set_trait(u, t, &message))
    return prim_dispatch_failure(slot, r, message ? message : u"");
  // Read after the trait was applied, so the list includes what the trait brought in. The check
  // only reports: the trait stays applied when it fails.
  std::vector<signature*>& missing = u->dispatch->requirements;
  if (check && (u->flags & type_flag_abstract) && !missing.empty()) {
    unistring_t text(u"The type '", -1);
    appendTagText(text, u->name);
    text.appendC("' was lacking the following requirements: ");
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i) text.appendC(", ");
      appendSignatureText(text, missing[i]);
    }
    return prim_dispatch_failure_u32(slot, -1, text.data());
  }
  return nativeReturn(slot, object_word(global_void_proto));
}

}  // namespace

// Precedence comes from the order of the steps: imports are recorded first, then the trait's own
// provided methods replace matching ones, and the explicit requirements come last. Self already
// has its new type when a later step fails.
trait* vessa9_make_trait(trait* self, const std::vector<trait*>& imports, const std::vector<signature*>& requirements,
                         const std::vector<signature*>& provides, int32_t* code, std::u16string* message) {
  self = newTraitObject(self);
  struct type* t = self->hdr.type;
  const char16_t* refusal = nullptr;
  if (int r = global_trait_proto->type->dispatch->addInheritingType(t, &refusal)) {
    *code = r;
    *message = refusal ? refusal : u"";
    return nullptr;
  }
  self->imports = nullTerminated(imports);

  TraitDraft draft;
  for (trait* import : imports) {
    // An import's provided members are recorded before its requirements are looked at, so that a
    // requirement the import itself meets is not listed.
    for (member_method** m = import->provides; m && *m; ++m) {
      // Two imports that provide the same overload from different owners:
      // the first stays, the clashing one is dropped.
      if (!draft.recordedDuplicate((*m)->sig)) draft.recorded[(*m)->sig->name].push_back(*m);
    }
    for (signature** r = import->requirements; r && *r; ++r) draft.require(*r);
  }
  for (signature* s : provides) {
    // A provided signature must carry code, since the member made from it below is what users of
    // the trait will run.
    if (!s->entry) {
      *code = -1;
      *message = std::u16string(u"The signature '") + s->name->name + u"' must accompany an implementation";
      return nullptr;
    }
    member_method* m = vessa9_make_member(s);
    m->kind = 0;
    // The trait's own method takes the imported one's slot, keeping its place among the overloads;
    // when provides repeats an overload, the last one wins.
    if (member_method** same = draft.recordedDuplicate(s))
      *same = m;
    else
      draft.recorded[s->name].push_back(m);
  }
  // Asked after everything provided is recorded: a requirement that an import or the trait itself
  // already provides is dropped here.
  for (signature* r : requirements) draft.require(r);

  for (signature* r : draft.required) t->dispatch->addTraitRequiredSignature(r, nullptr);
  for (auto& [name, members] : draft.recorded)
    for (member_method* m : members)
      if (int r = t->dispatch->addTraitProvidesMethod(m, &refusal)) {
        *code = r;
        *message = refusal ? refusal : u"";
        return nullptr;
      }
  return self;
}

int vessa9_set_trait(struct type* u, trait* t, const char16_t** message) {
  u->trait_obj = t;
  return t->hdr.type->dispatch->addTraitUser(u, message);
}

void trait_init_builtins() {
  tag* tr = trait_tag;
  // The tags in braces are the parameter types, in the order the natives read them with nativeArg.
  // settrait is registered on null_tag and not on the trait type, which is what makes it reachable
  // from other objects.
  vessa9_register_natives({
      {tr, u"oncreate", type_init_trait, {staticarray_tag, staticarray_tag, staticarray_tag, string_tag}},
      {tr, u"requires", trait_requires, {}},
      {tr, u"provides", trait_provides, {}},
      {tr, u"name", trait_name, {}},
      {tr, u"subtraits", trait_subtraits, {}},
      {tr, u"description", trait_description, {}},
      {null_tag, u"settrait", null_settrait, {trait_tag, boolean_tag}},
  });
}
