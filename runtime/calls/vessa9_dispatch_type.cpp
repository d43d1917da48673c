// Type-level dispatch: the lazy dispatcher that scans a type's groups and
// counts its calls, the table-driven fast form it switches to, and the
// dispatcher of placeholder types.
#include "runtime/calls/vessa9_dispatch_type.h"

#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_retired.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"

namespace {

using GroupTable = ProbeTable<methods_header*>;

}  // namespace

void generateDiscriminatorFunction(type_dispatch_data* d) {
  __atomic_store_n(&d->lazy_calls, 0, __ATOMIC_RELAXED);
  tag* unknown = globalRuntime->unknowntag_tag_;
  std::vector<GroupTable::Entry> entries;
  methods_header* unknownGroup = nullptr;
  for (uint32_t i = 0, n = d->groups.size(); i < n; ++i) {
    methods_header* g = d->groups[i];
    if (!acquireField(g->count)) continue;
    tag* name = acquireField(g->members)[0]->sig->name;
    entries.push_back({reinterpret_cast<uint64_t>(name), g});
    if (name == unknown && !unknownGroup) unknownGroup = g;
  }
  void* old = d->discriminator;
  publishField(d->discriminator, static_cast<void*>(GroupTable::make(entries, unknownGroup)));
  if (old) vessa9_retire(old);
}

namespace {

// The group of the name in type t if the name's cache holds it, else null.
// An entry is tested against both, so that whatever a tag record starts
// with can never pass for one of its groups.
inline methods_header* cachedGroup(tag* name, const struct type* t) {
  for (methods_header*& entry : name->member_cache)
    if (methods_header* g = acquireField(entry); g && g->owner == t && g->name == name) return g;
  return nullptr;
}

// Keeps a group that a lookup answered in the name's cache, when it is the
// name's own group: the _unknowntag group a lookup falls back on would hide
// a group of the name added later.
void remember(tag* name, methods_header* g) {
  if (g->name != name) return;
  publishField(name->member_cache[1], acquireField(name->member_cache[0]));
  publishField(name->member_cache[0], g);
}

[[gnu::noinline]] void* dispatchFromTable(vessa_thread** slot, tag* name, struct type* t) {
  auto* table = static_cast<const GroupTable*>(acquireField(t->dispatch->discriminator));
  methods_header* g = table->find(reinterpret_cast<uint64_t>(name));
  if (!g) return notFound();
  remember(name, g);
  return enterGroup(slot, g);
}

}  // namespace

void* dispatch_type_fast(vessa_thread** slot) {
  vessa_thread* th = *slot;
  tag* name = th->call_tag;
  struct type* t = th->dispatch_type;
  if (methods_header* g = cachedGroup(name, t)) return enterGroup(slot, g);
  return dispatchFromTable(slot, name, t);
}

void* type_dispatch_data::dispatch_type_lazy(vessa_thread** slot) {
  vessa_thread* th = *slot;
  struct type* t = th->dispatch_type;
  type_dispatch_data* d = t->dispatch;
  if (__atomic_fetch_add(&d->lazy_calls, 1, __ATOMIC_RELAXED) > kLazyTypeCalls) {
    {
      EngineLock lock(*globalRuntime);
      // Tested again under the lock: threads that pass the threshold
      // together generate once.
      bool lazy = acquireField(t->dispatcher) == &dispatch_type_lazy;
      if (lazy || !d->discriminator) generateDiscriminatorFunction(d);
      if (lazy) {
        globalRuntime->noteDispatcherBuilt(t);
        publishField(t->dispatcher, &dispatch_type_fast);
      }
    }
    return dispatch_type_fast(slot);
  }
  tag* name = th->call_tag;
  // The cache spares the scan: a change sends a type back here, and its
  // groups for names already called are still the same groups.
  if (methods_header* g = cachedGroup(name, t)) return enterGroup(slot, g);
  tag* unknown = globalRuntime->unknowntag_tag_;
  methods_header* g = d->findGroup(name);
  if (g) {
    remember(name, g);
    return enterGroup(slot, g);
  }
  // The _unknowntag method sees the name that was called in the call tag.
  if (name != unknown) g = d->findGroup(unknown);
  return g ? enterGroup(slot, g) : notFound();
}

// Once the real type has taken the name's slot the call goes on to it;
// until then the call waits while the library loader looks for the type.
void* type_dispatch_data::dispatch_placeholder_lazy(vessa_thread** slot) {
  vessa_thread* th = *slot;
  struct type* placeholder = th->dispatch_type;
  struct type* real = globalRuntime->prototype(placeholder->name->type_index)->type;
  if (real == placeholder || (real->flags & type_flag_placeholder)) return waitForTypeLoad(slot);
  th->dispatch_type = real;
  replacePlaceholderSelf(th, placeholder);
  return acquireField(real->dispatcher)(slot);
}

void replacePlaceholderSelf(vessa_thread* thread, struct type* placeholder) {
  if (vessa_is_object(thread->self) && as_object<any>(thread->self)->type == placeholder)
    thread->self = object_word(globalRuntime->prototype(placeholder->name->type_index));
}
