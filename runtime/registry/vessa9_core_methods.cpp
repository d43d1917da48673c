// The core library's methods told from a script's own: by the loaded file
// their code lies in.
#include "runtime/registry/vessa9_core_methods.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>

#include "runtime/modules/vessa9_library_search.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Code addresses already found in the core library. A method's code never
// moves or is freed, so an address once found stays true.
constexpr int kKnownEntries = 8;
std::atomic<vessa9_func> knownEntries[kKnownEntries];

bool knownCore(vessa9_func entry) {
  for (auto& known : knownEntries)
    if (known.load(std::memory_order_relaxed) == entry) return true;
  return false;
}

bool inCoreLibrary(vessa9_func entry) {
  if (!entry) return false;
  if (knownCore(entry)) return true;
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(entry), &info) || !info.dli_fname) return false;
  const char* name = std::strrchr(info.dli_fname, '/');
  if (!findlib_corefile(std::string(), name ? name + 1 : info.dli_fname, nullptr)) return false;
  for (auto& known : knownEntries) {
    vessa9_func empty = nullptr;
    if (known.compare_exchange_strong(empty, entry)) break;
  }
  return true;
}

// The runtime's own code: natives lie in the same loaded file as this one.
bool inRuntime(vessa9_func entry) {
  static const void* const base = [] {
    Dl_info self;
    return dladdr(reinterpret_cast<void*>(&unboundMethodsAreCore), &self) ? self.dli_fbase : nullptr;
  }();
  Dl_info info;
  return entry && base && dladdr(reinterpret_cast<void*>(entry), &info) && info.dli_fbase == base;
}

// The names whose answers are kept, each with its count in the low bits of
// its tag's address (a tag is aligned far beyond kCountBits). A slot, once
// claimed, keeps its key for good.
constexpr int kKeptNames = 8;
constexpr uintptr_t kCountBits = 3;
struct KeptName {
  std::atomic<uintptr_t> key{0};
  RegistryFact fact;
};
KeptName keptNames[kKeptNames];

RegistryFact* factOf(tag* name, uint32_t count) {
  static_assert(alignof(tag) >= 1u << kCountBits);
  if (count >> kCountBits) return nullptr;
  uintptr_t key = reinterpret_cast<uintptr_t>(name) | count;
  for (KeptName& kept : keptNames) {
    uintptr_t seen = kept.key.load(std::memory_order_acquire);
    if (!seen && kept.key.compare_exchange_strong(seen, key, std::memory_order_acq_rel)) return &kept.fact;
    if (seen == key) return &kept.fact;
  }
  return nullptr;
}

}  // namespace

bool unboundMethodsAreCore(tag* name, uint32_t count) {
  if (!name->unbound_group) return false;
  uint32_t seen = 0;
  for (member_method** m = globalRuntime->unboundGroup(name->unbound_group); m && *m; ++m, ++seen)
    if (seen == count || !inCoreLibrary((*m)->sig->entry)) return false;
  return seen == count;
}

namespace {

bool allOwn(member_method** members) {
  if (!members || !*members) return false;
  for (member_method** m = members; *m; ++m)
    if (!inCoreLibrary((*m)->sig->entry) && !inRuntime((*m)->entry)) return false;
  return true;
}

// The members of t's group of the name, where t dispatches by its groups.
member_method** groupMembers(struct type* t, tag* name) {
  methods_header* group = dispatchGroup(t, name);
  return group ? __atomic_load_n(&group->members, __ATOMIC_ACQUIRE) : nullptr;
}

}  // namespace

methods_header* dispatchGroup(struct type* t, tag* name) {
  if (!t->dispatch || (t->flags & (type_flag_proxy | type_flag_placeholder))) return nullptr;
  return t->dispatch->findGroup(name);
}

const member_method* soleGroupMember(struct type* t, tag* name) {
  member_method** members = groupMembers(t, name);
  return members && members[0] && !members[1] ? members[0] : nullptr;
}

bool groupRunsSole(struct type* t, tag* name, vessa9_func entry) {
  const member_method* sole = soleGroupMember(t, name);
  return sole && entry && sole->entry == entry;
}

bool typeMethodsAreOwn(struct type* t, tag* name) { return allOwn(groupMembers(t, name)); }

bool unboundMethodsAreOwn(tag* name) {
  return name->unbound_group && allOwn(globalRuntime->unboundGroup(name->unbound_group));
}

bool unboundMethodIs(tag* name, vessa9_func entry) {
  if (!name->unbound_group) return false;
  member_method** members = globalRuntime->unboundGroup(name->unbound_group);
  return members && members[0] && members[0]->entry == entry && !members[1];
}

bool memberMethodsAreCore(struct type* t, tag* name, vessa9_func native) {
  bool found = false;
  for (member_method** m = groupMembers(t, name); m && *m; ++m) {
    if ((*m)->entry == native)
      found = true;
    else if (!inCoreLibrary((*m)->sig->entry))
      return false;
  }
  return found;
}

bool unboundMethodsStayCore(tag* name, uint32_t count) {
  RegistryFact* fact = factOf(name, count);
  if (!fact) return unboundMethodsAreCore(name, count);
  return fact->holds([&] { return unboundMethodsAreCore(name, count); });
}
