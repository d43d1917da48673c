// Traits in the registry: a trait's requirement and provided-method lists,
// the set of types that use it, and attaching it to a type.
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"

namespace {

template <class T>
size_t listLength(T* const* list) {
  size_t n = 0;
  while (list && list[n]) ++n;
  return n;
}

// Lists grow by replacement with a copy one entry longer; the old copy stays
// readable for threads that hold it.
template <class T>
void listAppend(T**& list, T* item) {
  size_t n = listLength(list);
  auto* grown = static_cast<T**>(std::calloc(n + 2, sizeof(T*)));
  if (!grown) throw std::bad_alloc();
  if (n) std::memcpy(grown, list, n * sizeof(T*));
  grown[n] = item;
  T** old = list;
  __atomic_store_n(&list, grown, __ATOMIC_RELEASE);
  if (old) vessa9_retire(old);
}

// Closes the gap left by entry i; later entries keep their order.
template <class T>
void listRemove(T** list, size_t i) {
  size_t n = listLength(list);
  std::memmove(list + i, list + i + 1, (n - i) * sizeof(T*));
}

}  // namespace

int type_dispatch_data::addTraitRequiredSignature(signature* s, const char16_t**) {
  trait* t = owner->trait_obj;
  for (signature** r = t->requirements; r && *r; ++r)
    if (signatureMeetsReq(*r, s)) return 0;
  listAppend(t->requirements, s);
  return 0;
}

int type_dispatch_data::addTraitProvidesMethod(member_method* m, const char16_t** message) {
  trait* t = owner->trait_obj;
  signature* s = m->sig;
  member_method** same = nullptr;
  for (member_method** p = t->provides; p && *p && !same; ++p)
    if ((*p)->sig->name == s->name) same = methodIsDuplicate(m, 1, p);
  if (same)
    __atomic_store_n(same, m, __ATOMIC_RELEASE);
  else
    listAppend(t->provides, m);
  for (size_t i = 0; t->requirements && t->requirements[i]; ++i)
    if (signatureMeetsReq(t->requirements[i], s)) {
      listRemove(t->requirements, i);
      break;
    }
  if (trait_users)
    for (struct type* u : *trait_users)
      if (int r = u->dispatch->addMemberMethod(m, message, false)) return r;
  return 0;
}

void type_dispatch_data::addTraitUserLink(struct type* user) {
  if (!trait_users) trait_users = new type_set;
  trait_users->insert(user);
  for (trait** i = owner->trait_obj->imports; i && *i; ++i) (*i)->hdr.type->dispatch->addTraitUserLink(user);
}

int type_dispatch_data::addTraitUser(struct type* user, const char16_t** message) {
  addTraitUserLink(user);
  trait* t = owner->trait_obj;
  type_dispatch_data* d = user->dispatch;
  for (signature** r = t->requirements; r && *r; ++r)
    if (int result = d->addRequiredSignature(*r, message)) return result;
  for (member_method** m = t->provides; m && *m; ++m)
    if (int result = d->addMemberMethod(*m, message, false)) return result;
  if (d->requirements.empty())
    user->flags &= ~type_flag_abstract;
  else
    user->flags |= type_flag_abstract;
  wipeAllDispatches();
  return 0;
}
