// The runtime object's method registration: member methods with their
// unbound creators, and unbound method groups.
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_signature.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Counts up to the null terminator, which is left out; a null group, as a new name has, counts as
// 0.
size_t groupLength(member_method** group) {
  size_t n = 0;
  while (group && group[n]) ++n;
  return n;
}

}  // namespace

member_method* vessa9_make_member(signature* s) {
  auto* m = static_cast<member_method*>(gc_pool::alloc_nonpool(sizeof(member_method)));
  m->sig = s;
  m->data = s->data;
  m->entry = s->entry;
  m->kind = s->flags & signature_kind_mask;
  return m;
}

signature* vessa9_copy_signature(const signature* s) {
  auto* copy = static_cast<signature*>(gc_pool::alloc_nonpool(sizeof(signature)));
  std::memcpy(copy, s, sizeof(signature));
  // A bound head binds by the signature its record's cell holds, never a copy.
  copy->bound_head = nullptr;
  return copy;
}

int32_t vessa9_runtime::addMemberMethod(struct type* t, signature* s, const char16_t** message, int) {
  // With neither entry nor data there is nothing to call, so the signature is recorded as a
  // requirement and makes no member.
  if (!s->entry && !s->data) return t->dispatch->addRequiredSignature(s, message);
  if (int r = t->dispatch->addMemberMethod(vessa9_make_member(s), message, false)) return r;
  // An oncreate of a registered type is also its creator typename(...),
  // which binds keyword arguments as the oncreate does.
  if ((t->flags & type_flag_proxy) || s->name != oncreate_tag || !t->name->type_index) return 0;
  signature* creator = vessa9_copy_signature(s);
  // Access and frozen bits are dropped: flags of 0x51 become 0x31, keeping kind 1 and 0x10 and
  // gaining 0x20. Without the frozen bit, creators of several oncreate overloads can share one
  // group.
  creator->flags = (s->flags & (signature_kind_mask | signature_flag_keyword_values)) | signature_flag_creator;
  creator->owner = unbound_tag;
  creator->name = t->name;
  return addUnboundMethod(creator, message);
}

int32_t vessa9_runtime::addUnboundMethod(signature* s, const char16_t** message) {
  tag* name = s->name;
  DispatchChange change;
  if (!name->unbound_group) {
    __atomic_store_n(&name->unbound_group, static_cast<uint32_t>(unboundGroups_.append(nullptr)), __ATOMIC_RELEASE);
  } else {
    member_method** group = unboundGroup(name->unbound_group);
    // The first member is enough to test: a frozen signature gets in only by opening a group, and
    // after that nothing can join or replace it.
    if (group && group[0] && (group[0]->sig->flags & signature_flag_frozen)) {
      if (message) *message = kFrozenGroup;
      return -1;
    }
    if (s->flags & signature_flag_frozen) {
      if (message) *message = kFrozenAddition;
      return -1;
    }
  }
  auto& slot = unboundGroups_[name->unbound_group];
  member_method** group = slot.load(std::memory_order_acquire);
  size_t n = groupLength(group);
  member_method* m = vessa9_make_member(s);
  if (member_method** same = type_dispatch_data::methodIsDuplicate(m, static_cast<int>(n), group)) {
    __atomic_store_n(same, m, __ATOMIC_RELEASE);
  } else {
    if (s->flags & signature_flag_unbound_member) m->kind |= 0x04;
    // The two extra zeroed slots are for the new member and the terminator: with n = 3, slots 0 to
    // 2 are copied, 3 takes m and 4 stays null.
    auto* grown = static_cast<member_method**>(std::calloc(n + 2, sizeof(member_method*)));
    if (!grown) throw std::bad_alloc();
    if (n) std::memcpy(grown, group, n * sizeof(member_method*));
    grown[n] = m;
    // The array is filled before this release store, so a thread that loads it with acquire sees
    // complete contents. The old array is retired only after it has been replaced here.
    slot.store(grown, std::memory_order_release);
    if (group) vessa9_retire(group);
  }
  // A replaced member needs this as much as an added one: a dispatcher built earlier reflects the
  // former group.
  __atomic_store_n(&name->unbound_dispatcher, &prim_lazy_unbound_dispatch_builder, __ATOMIC_RELEASE);
  return 0;
}
