// The type registry: placeholders, registration of prototypes under their
// names, and the pool configuration of every type index.
#include <cstring>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/value/vessa9_pool_mark_funcs.h"
#include "runtime/registry/vessa9_signature.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

const char16_t kDuplicateType[] = u"Duplicate type. Type already existed.";

// The configuration of the instances of a user type with a built-in part
// that stands at a built-in type's index, beyond every type index; those
// without a built-in part take configuration 0, which has no destructor.
constexpr uint16_t kUserWithBuiltinPartConfig = gc_pool_obj_config::kUnconfigured - 1;

type_dispatch_data* newDispatchData(struct type* owner) {
  auto* d = new type_dispatch_data();
  d->owner = owner;
  return d;
}

}  // namespace

gc_dtor_func vessa9_runtime::selectCustomDtor(struct type* t) {
  return type_first_builtin_ancestor(t) ? &gc_custom_dtor_func : nullptr;
}

uint16_t vessa9_runtime::userObjConfigAtBuiltinIndex(struct type* t) {
  return selectCustomDtor(t) ? kUserWithBuiltinPartConfig : 0;
}

void vessa9_runtime::registerUserObjConfigs() {
  gc_pool::add_obj_config(0, &gc_custom_mark_func, nullptr);
  gc_pool::add_obj_config(kUserWithBuiltinPartConfig, &gc_custom_mark_func, &gc_custom_dtor_func);
}

void vessa9_runtime::registerObjConfig(uint32_t typeIndex, struct type* t) {
  gc_pool::add_obj_config(static_cast<uint16_t>(typeIndex), &gc_custom_mark_func, selectCustomDtor(t));
}

uint32_t vessa9_runtime::appendPrototype(any* prototype) {
  // The configuration exists before any instance can be made.
  registerObjConfig(static_cast<uint32_t>(prototypes_.size()), prototype->type);
  return static_cast<uint32_t>(prototypes_.append(prototype));
}

struct type* vessa9_runtime::getOrAddType(tag* name) {
  if (name->type_index) return prototype(name->type_index)->type;
  if (name == anonymous_tag) return nullptr;
  auto* t = static_cast<struct type*>(gc_pool::alloc_nonpool(sizeof(struct type)));
  t->flags = type_flag_placeholder;
  t->name = name;
  t->dispatch = newDispatchData(t);
  t->dispatcher = &type_dispatch_data::dispatch_placeholder_lazy;
  auto* empty = static_cast<any*>(gc_pool::alloc_nonpool(sizeof(any)));
  empty->type = t;
  __atomic_store_n(&name->type_index, appendPrototype(empty), __ATOMIC_RELEASE);
  return t;
}

// Every member that was attached while the type had no name takes its name.
void vessa9_runtime::nameAnonymousMembers(struct type* t) {
  type_dispatch_data* d = t->dispatch;
  for (uint32_t i = 0, n = d->groups.size(); i < n; ++i) {
    methods_header* g = d->groups[i];
    for (uint32_t k = 0; k < g->count; ++k)
      if (g->members[k]->sig->owner == anonymous_tag) g->members[k]->sig->owner = t->name;
  }
}

// The unbound methods that make instances of a newly registered type.
bool vessa9_runtime::addCreators(struct type* t, const char16_t** message) {
  tag* name = t->name;
  if (t->flags & type_flag_abstract) {
    signature* s = vessa9_new_signature(unbound_tag, name, &prim_error_can_not_instantiate);
    s->rest = rest_tag;
    return addUnboundMethod(s, message) == 0;
  }
  if (t->flags & type_flag_trait) {
    if (name->name[0] == u'$') return true;
    signature* s = vessa9_new_signature(unbound_tag, name, &fetch_defined_type);
    s->return_type = trait_tag;
    return addUnboundMethod(s, message) == 0;
  }
  if (!(t->flags & type_flag_user)) return true;
  if (t->data_member_count)
    for (uint32_t i = 0; i < t->data_member_count; ++i)
      if (t->data_members[i].initialiser) t->flags |= type_flag_has_initialisers;
  methods_header* oncreate = t->dispatch->findGroup(oncreate_tag);
  for (uint32_t i = 0; oncreate && i < oncreate->count; ++i) {
    signature* own = oncreate->members[i]->sig;
    if (own->owner != name) continue;
    signature* creator = vessa9_copy_signature(own);
    creator->flags = signature_flag_creator;
    creator->owner = unbound_tag;
    creator->name = name;
    if (addUnboundMethod(creator, message)) return false;
  }
  return true;
}

bool vessa9_runtime::addType(any* proto, const char16_t** message) {
  // The name may now stand for another type in the parameter tests.
  DispatchChange change;
  struct type* t = proto->type;
  tag* name = t->name;
  if (name->type_index && !(prototype(name->type_index)->type->flags & type_flag_placeholder) && message)
    *message = kDuplicateType;
  if (t->dispatch) {
    nameAnonymousMembers(t);
  } else {
    t->dispatch = newDispatchData(t);
    t->dispatcher = (t->flags & type_flag_placeholder) ? &type_dispatch_data::dispatch_placeholder_lazy
                                                      : &type_dispatch_data::dispatch_type_lazy;
  }
  if (t->flags & type_flag_thread) {
    for (uint32_t i = 0; i < t->data_member_count; ++i)
      if (t->data_members[i].initialiser) t->flags |= type_flag_has_initialisers;
    return addThreadType(proto, message);
  }
  if (name->type_index == 0) {
    __atomic_store_n(&name->type_index, appendPrototype(proto), __ATOMIC_RELEASE);
  } else {
    // The replaced prototype (a placeholder's, or an earlier type's) may still
    // be held elsewhere: it is kept, like every type record.
    vessa9_retire(prototypes_[name->type_index].exchange(proto, std::memory_order_acq_rel));
  }
  return addCreators(t, message);
}

size_t vessa9_runtime::methodCount() const {
  size_t n = 0;
  for (size_t i = 1; i < prototypes_.size(); ++i) {
    struct type* t = prototype(static_cast<uint32_t>(i))->type;
    if (!t->dispatch) continue;
    for (uint32_t k = 0, groups = t->dispatch->groups.size(); k < groups; ++k) n += t->dispatch->groups[k]->count;
  }
  for (uint32_t i = 1; i < unboundGroupCount(); ++i)
    for (member_method** m = unboundGroup(i); m && *m; ++m) ++n;
  return n;
}

