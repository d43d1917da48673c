// Method groups and requirements of a type's dispatch data: adding,
// replacing and propagating members, the duplicate test, and wiping the
// dispatchers back to their lazy forms after a change.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/value/gc_pool.h"

#include "runtime/threads/vessa9_active_message.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/registry/vessa9_type.h"

namespace {

// Keeps each type's method groups in step with the types that inherit from it. A member given to
// addMemberMethod goes into the owner's group of its name, or to the trait's list when the owner
// is a trait, strikes off a requirement it meets and is then handed to the inheriting types;
// addInheritingType replays requirements and members onto a new subtype. Changed groups go back to
// lazy dispatchers, and wipeAllDispatches does the same for everything built since the last wipe.
// The recursion takes the EngineLock again while holding it. Dispatchers may still be reading, so
// replaced arrays and members are retired rather than freed at once.
const char16_t kPlaceholderRefused[] = u"Can not add a method to a type that has not been defined";

constexpr uint32_t kGroupGrowth = 10;

void setMessage(const char16_t** message, const char16_t* text) {
  if (message) *message = text;
}

// Compares neither names, optional parameters nor return types, so callers must pass two methods
// of one name. A method taking (integer) and one taking (integer, optional string) have the same
// shape and compete for one slot.
bool sameShape(const signature* a, const signature* b) {
  if (a->required_count != b->required_count) return false;
  if ((a->keyword_count > 0) != (b->keyword_count > 0)) return false;
  for (int32_t i = 0; i < a->required_count; ++i)
    if (a->params[i].type != b->params[i].type) return false;
  return true;
}

// Parent steps from t to the root.
int depth(const struct type* t) {
  // A root has a null parent or is its own parent; both end the walk, so a root answers 0 and its
  // grandchild 2.
  int n = 0;
  while (t && t->parent && t != t->parent) {
    t = t->parent;
    ++n;
  }
  return n;
}

bool isRootOrTrait(const struct type* t) {
  return !t || (t->flags & type_flag_trait) || t == global_null_proto->type;
}

// Decides whether m, duplicating d, takes d's slot.
bool replacesDuplicate(const member_method* m, const member_method* d) {
  // The newcomer wins a tie: with m from a type at depth 3 and d from depth 2 or 3, m takes the
  // slot, while m from depth 1 leaves d in place. A trait's method displaces only one that comes
  // from the root or another trait.
  struct type* tn = type_dispatch_data::getTypeForTag(m->sig->owner);
  struct type* to = type_dispatch_data::getTypeForTag(d->sig->owner);
  if (!tn) return true;
  if (tn->flags & type_flag_trait) return isRootOrTrait(to);
  return isRootOrTrait(to) || depth(tn) >= depth(to);
}

// What a change sends a type's dispatcher back to: a proxy forwards every
// call, known method or not, and a placeholder waits for its type's module,
// so neither dispatcher ever changes.
vessa9_func lazyTypeDispatcher(const struct type* t) {
  if (t->flags & type_flag_proxy) return &active_message_forward;
  if (t->flags & type_flag_placeholder) return &type_dispatch_data::dispatch_placeholder_lazy;
  return &type_dispatch_data::dispatch_type_lazy;
}

// Sets neither count, capacity nor members, which appendMember reads next, so it relies on the
// allocator handing out zeroed memory.
methods_header* newGroup(struct type* owner, tag* name) {
  auto* g = static_cast<methods_header*>(gc_pool::alloc_nonpool(sizeof(methods_header)));
  g->dispatch = &type_dispatch_data::dispatch_method_lazy;
  g->owner = owner;
  g->name = name;
  return g;
}

// The first append allocates for 10 members and the eleventh for 20. Each array has one zeroed
// entry beyond its capacity, so a null follows the last member even when the group is full. The
// slot is filled before count goes up, so that a reader going by count does not meet an empty
// entry.
void appendMember(methods_header* g, member_method* m) {
  if (g->count == g->capacity) {
    uint32_t capacity = g->capacity + kGroupGrowth;
    auto* grown = static_cast<member_method**>(std::calloc(capacity + 1, sizeof(member_method*)));
    if (!grown) throw std::bad_alloc();
    if (g->count) std::memcpy(grown, g->members, g->count * sizeof(member_method*));
    member_method** old = g->members;
    publishField(g->members, grown);
    if (old) vessa9_retire(old);
    g->capacity = capacity;
  }
  g->members[g->count] = m;
  publishField(g->count, g->count + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Duplicates, lookup

member_method** type_dispatch_data::methodIsDuplicate(const member_method* m, int count, member_method** members) {
  // Answers the slot's address, not the member, so that the caller can put a replacement in the
  // same position; null means no member has this shape.
  for (int i = 0; i < count; ++i)
    if (sameShape(members[i]->sig, m->sig)) return &members[i];
  return nullptr;
}

struct type* type_dispatch_data::getTypeForTag(tag* t) { return globalRuntime->getOrAddType(t); }

// Passes over groups without members, so a caller may read members[0] of what it gets.
methods_header* type_dispatch_data::findGroup(tag* name) const {
  for (uint32_t i = 0, n = groups.size(); i < n; ++i) {
    methods_header* g = groups[i];
    if (g->count && g->name == name) return g;
  }
  return nullptr;
}

// r is the requirement and s the candidate. The count test must come first, as it keeps
// s->params[i] in range below. One required and one optional parameter can meet a requirement of
// two. The type any in r accepts every type, but any in s does not meet an r that asks for
// integer.
bool type_dispatch_data::signatureMeetsReq(const signature* r, const signature* s) {
  if (r->name != s->name) return false;
  if (s->required_count + s->optional_count < r->required_count) return false;
  for (int32_t i = 0; i < r->required_count; ++i) {
    if (s->params[i].flags & param_flag_keyword) return false;
    if (r->params[i].type != any_tag && r->params[i].type != s->params[i].type) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Members and requirements

int type_dispatch_data::addMemberMethod(member_method* m, const char16_t** message, bool inherited) {
  struct type* t = owner;
  if (t->flags & type_flag_trait) return addTraitProvidesMethod(m, message);
  if (t->flags & type_flag_placeholder) {
    setMessage(message, kPlaceholderRefused);
    return -1;
  }
  EngineLock lock(*globalRuntime);
  DispatchChange change;
  signature* s = m->sig;
  // The implementation type runs the method, so that the object's own
  // thread finds its protected and private members there too; the proxy
  // forwards the public ones.
  if (!inherited && (t->flags & type_flag_proxy)) {
    // Passing true stops a loop: when the parent hands m on to its inheriting types, a proxy among
    // them fails the test above and does not send m up again.
    if (int r = t->parent->dispatch->addMemberMethod(m, message, true)) return r;
    if (!(s->flags & (signature_flag_protected | signature_flag_private))) {
      m = active_message_forwarding_member(s);
      s = m->sig;
    }
  }
  methods_header* g = findGroup(s->name);
  if (g) {
    // A frozen method is its group's sole member: nothing joins it, and it cannot join a group
    // that has members. Looking at members[0] is therefore enough.
    if (g->members[0]->sig->flags & signature_flag_frozen) {
      setMessage(message, kFrozenGroup);
      return -1;
    }
    if (s->flags & signature_flag_frozen) {
      setMessage(message, kFrozenAddition);
      return -1;
    }
  } else {
    g = newGroup(t, s->name);
    groups.push_back(g);
  }

  if (g->count == 0) {
    appendMember(g, m);
    // A new name changes which calls the type can answer, so the type's dispatcher is rebuilt too;
    // a further member under a known name resets only the group's dispatcher.
    publishField(t->dispatcher, lazyTypeDispatcher(t));
  } else if (member_method** slot = methodIsDuplicate(m, static_cast<int>(g->count), g->members)) {
    const member_method* d = *slot;
    // A type's own method wins over what it inherits or takes from a trait.
    // A member left out or replaced may still be read by a dispatcher.
    if ((d->sig->owner == t->name && s->owner != t->name) || !replacesDuplicate(m, d)) {
      vessa9_retire(m);
      return 0;
    }
    publishField(*slot, m);
    vessa9_retire(const_cast<member_method*>(d));
  } else {
    appendMember(g, m);
  }
  publishField(g->dispatch, &type_dispatch_data::dispatch_method_lazy);

  auto met = std::find_if(requirements.begin(), requirements.end(),
                          [s](const signature* r) { return signatureMeetsReq(r, s); });
  if (met != requirements.end()) requirements.erase(met);

  if (s->name != oncreate_tag) {
    for (struct type* u : inheriting) {
      // With the trait flag set, the call would divert to the trait's provided list instead of u's
      // groups. The flag is restored before r is tested, so a failure does not leave it cleared.
      uint32_t traitFlag = u->flags & type_flag_trait;
      u->flags &= ~type_flag_trait;
      int r = u->dispatch->addMemberMethod(m, message, inherited);
      u->flags |= traitFlag;
      if (r) return r;
    }
  }
  if (requirements.empty())
    t->flags &= ~type_flag_abstract;
  else
    t->flags |= type_flag_abstract;
  return 0;
}

// Drops a requirement that a present member already meets. Storing one does not set
// type_flag_abstract; addMemberMethod, addTraitUser and prim_register_custom bring that flag up to
// date.
int type_dispatch_data::addRequiredSignature(signature* s, const char16_t** message) {
  if (owner->flags & type_flag_trait) return addTraitRequiredSignature(s, message);
  if (methods_header* g = findGroup(s->name))
    for (uint32_t i = 0; i < g->count; ++i)
      if (signatureMeetsReq(s, g->members[i]->sig)) return 0;
  requirements.push_back(s);
  return 0;
}

int type_dispatch_data::addInheritingType(struct type* subtype, const char16_t** message) {
  EngineLock lock(*globalRuntime);
  DispatchChange change;
  uint32_t traitFlag = subtype->flags & type_flag_trait;
  subtype->flags &= ~type_flag_trait;
  inheriting.insert(subtype);
  int result = 0;
  // Requirements go first, so that the members added after them can strike off the ones they meet.
  for (signature* r : requirements) subtype->dispatch->addRequiredSignature(r, message);
  for (uint32_t i = 0, n = groups.size(); i < n && !result; ++i) {
    methods_header* g = groups[i];
    for (uint32_t k = 0; k < g->count && !result; ++k) result = subtype->dispatch->addMemberMethod(g->members[k], message, false);
  }
  subtype->flags |= traitFlag;
  if (result) return result;
  if (subtype->name->name[0] != u'$') wipeAllDispatches();
  return 0;
}

// ---------------------------------------------------------------------------
// Wiping

void type_dispatch_data::wipeAllDispatches() {
  vessa9_runtime& rt = *globalRuntime;
  EngineLock lock(rt);
  DispatchChange change;
  // Every dispatcher not built since the last wipe is lazy already.
  vessa9_runtime::BuiltDispatchers built = rt.takeBuiltDispatchers();
  for (struct type* t : built.types) publishField(t->dispatcher, lazyTypeDispatcher(t));
  for (methods_header* g : built.groups) publishField(g->dispatch, &type_dispatch_data::dispatch_method_lazy);
  for (tag* name : built.unbound) publishField(name->unbound_dispatcher, &prim_lazy_unbound_dispatch_builder);
}
