// The type registry: placeholders, registration of prototypes under their
// names, and the pool configuration of every type index.
#include "runtime/vessa9_pool_mark_funcs.h"
#include "runtime/vessa9_runtime.h"
#include "runtime/vessa9_globals.h"
#include "runtime/vessa9_tag.h"

namespace {

const char16_t kDuplicateType[] = u"Duplicate type. Type already existed.";

type_dispatch_data* newDispatchData(struct type* owner) {
  auto* d = new type_dispatch_data();
  d->owner = owner;
  return d;
}

}  // namespace

// A type without a built-in ancestor gets null, which leaves its pool configuration with a mark
// function but no destructor.
gc_dtor_func vessa9_runtime::selectCustomDtor(struct type* t) {
  return type_first_builtin_ancestor(t) ? &gc_custom_dtor_func : nullptr;
}

void vessa9_runtime::registerObjConfig(uint32_t typeIndex, struct type* t) {
  gc_pool::add_obj_config(static_cast<uint16_t>(typeIndex), &gc_custom_mark_func, selectCustomDtor(t));
}

uint32_t vessa9_runtime::appendPrototype(any* prototype) {
  uint32_t index = static_cast<uint32_t>(prototypes_.size());
  // The pool's configuration for the index is in place before the release store below publishes
  // the prototype. The index is the table's old size: with 5 entries the new one gets 5.
  registerObjConfig(index, prototype->type);
  prototypes_.grow_to(index).store(prototype, std::memory_order_release);
  return index;
}

struct type* vessa9_runtime::getOrAddType(tag* name) {
  if (name->type_index) return prototype(name->type_index)->type;
  // The anonymous tag never gets an entry, so a caller has to expect null for it.
  if (name == anonymous_tag) return nullptr;
  auto* t = static_cast<struct type*>(gc_pool::alloc_nonpool(sizeof(struct type)));
  t->flags = type_flag_placeholder;
  t->name = name;
  t->dispatch = newDispatchData(t);
  // The placeholder needs a prototype too, since the table holds prototypes and a type is reached
  // through one. This bare object carries nothing but the type pointer.
  auto* empty = static_cast<any*>(gc_pool::alloc_nonpool(sizeof(any)));
  empty->type = t;
  name->type_index = appendPrototype(empty);
  return t;
}

bool vessa9_runtime::addType(any* proto, const char16_t** message) {
  struct type* t = proto->type;
  tag* name = t->name;
  if (name->type_index && !(prototype(name->type_index)->type->flags & type_flag_placeholder) && message)
    *message = kDuplicateType;
  if (!t->dispatch) t->dispatch = newDispatchData(t);
  if (name->type_index == 0) {
    name->type_index = appendPrototype(proto);
  } else {
    // The tag keeps its index and only the slot's prototype changes, so whatever stored the index
    // now reaches the new type.
    prototypes_[name->type_index].store(proto, std::memory_order_release);
  }
  return true;
}

size_t vessa9_runtime::methodCount() const {
  size_t n = 0;
  // Counting starts at 1 because a type_index of 0 marks a tag without a type.
  for (size_t i = 1; i < prototypes_.size(); ++i) {
    struct type* t = prototype(static_cast<uint32_t>(i))->type;
    if (!t->dispatch) continue;
    for (const methods_header* g : t->dispatch->groups) n += g->count;
  }
  return n;
}

// Always answers 0 and leaves the message untouched.
int type_dispatch_data::addInheritingType(struct type* subtype, const char16_t**) {
  inheriting.insert(subtype);
  return 0;
}
