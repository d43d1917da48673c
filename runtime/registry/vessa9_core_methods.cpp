// The core library's methods told from a script's own: by the loaded file
// their code lies in; and the roads the core library's body vouches for.
#include "runtime/registry/vessa9_core_methods.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/modules/vessa9_library_search.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The loaded file an address lies in, or null (code the JIT made lies in
// none). _dl_find_object searches the loaded files' ranges; dladdr would also
// walk the file's whole symbol table for the nearest name, tens of thousands
// of instructions a call, which every vouched road's check would pay.
const link_map* fileOf(const void* address) {
  dl_find_object found;
  return address && _dl_find_object(const_cast<void*>(address), &found) == 0 ? found.dlfo_link_map : nullptr;
}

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
  const link_map* file = fileOf(reinterpret_cast<const void*>(entry));
  if (!file || !file->l_name) return false;
  const char* name = std::strrchr(file->l_name, '/');
  if (!findlib_corefile(std::string(), name ? name + 1 : file->l_name, nullptr)) return false;
  for (auto& known : knownEntries) {
    vessa9_func empty = nullptr;
    if (known.compare_exchange_strong(empty, entry)) break;
  }
  return true;
}

// The runtime's own code: natives lie in the same loaded file as this one.
bool inRuntime(vessa9_func entry) {
  static const link_map* const self = fileOf(reinterpret_cast<const void*>(&unboundMethodsAreCore));
  return entry && self && fileOf(reinterpret_cast<const void*>(entry)) == self;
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

// Every member's code lies in the core library, in the runtime, or in the
// loaded file at library (when not null).
bool allOwn(member_method** members, const void* library) {
  if (!members || !*members) return false;
  for (member_method** m = members; *m; ++m)
    if (!inCoreLibrary((*m)->sig->entry) && !inRuntime((*m)->entry) &&
        !(library && fileOf(reinterpret_cast<const void*>((*m)->sig->entry)) == library))
      return false;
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

bool typeMethodsAreOwn(struct type* t, tag* name, const void* library) {
  return allOwn(groupMembers(t, name), library);
}

bool unboundMethodsAreOwn(tag* name, const void* library) {
  return name->unbound_group && allOwn(globalRuntime->unboundGroup(name->unbound_group), library);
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

// ---------------------------------------------------------------------------
// Roads

namespace {

// One call of a road: a type's group of the name, or the name's unbound group
// when the type is null.
struct RoadCall {
  tag* type;
  tag* name;
};
// A road's calls, and the loaded file whose body vouched for it: that
// library's own methods count as the road's own, as the core library's do.
struct RoadCalls {
  std::vector<RoadCall> calls;
  const void* library;
};

// The vouched roads. A slot, once claimed, keeps its name and list for good:
// both live as long as the process, as the core library's code does.
constexpr int kRoads = 32;
struct VouchedRoad {
  std::atomic<tag*> name{nullptr};
  std::atomic<const RoadCalls*> calls{nullptr};
  RegistryFact fact;  // the answer core_roadHolds keeps
};
VouchedRoad vouchedRoads[kRoads];

const RoadCalls* vouchedCalls(tag* name) {
  for (VouchedRoad& road : vouchedRoads)
    if (road.name.load(std::memory_order_acquire) == name) return road.calls.load(std::memory_order_acquire);
  return nullptr;
}

// Publishes the list under the name, unless the name has one already or every
// slot is taken; the list is dropped then.
void publishRoad(tag* name, const RoadCalls* calls) {
  for (VouchedRoad& road : vouchedRoads) {
    tag* seen = nullptr;
    if (road.name.compare_exchange_strong(seen, name, std::memory_order_acq_rel) || seen == name) {
      const RoadCalls* none = nullptr;
      if (seen != name && road.calls.compare_exchange_strong(none, calls, std::memory_order_acq_rel)) return;
      break;
    }
  }
  delete calls;
}

tag* tagOfText(const StringText& text, size_t from, size_t to) {
  std::vector<int32_t> units(text.begin() + static_cast<std::ptrdiff_t>(from),
                             text.begin() + static_cast<std::ptrdiff_t>(to));
  units.push_back(0);
  return prim_gettag_u32(units.data());
}

// 'name' or 'type->name'; false for anything else.
bool parseCall(protean word, RoadCall& out) {
  if (!vessa_is_object(word) || object_type(word) != global_string_proto->type) return false;
  const StringText& text = as_object<vessa_string>(word)->text.str();
  const int32_t arrow[2] = {'-', '>'};
  auto at = std::search(text.begin(), text.end(), arrow, arrow + 2);
  if (at == text.end()) {
    out = {nullptr, tagOfText(text, 0, text.size())};
    return !text.empty();
  }
  const size_t split = static_cast<size_t>(at - text.begin());
  if (split == 0 || split + 2 == text.size()) return false;
  out = {tagOfText(text, 0, split), tagOfText(text, split + 2, text.size())};
  return true;
}

bool callIsOwn(const RoadCall& call, const void* library) {
  if (!call.type) return unboundMethodsAreOwn(call.name, library);
  struct type* t = typeOfName(call.type);
  return t && typeMethodsAreOwn(t, call.name, library);
}

bool callsHold(const RoadCalls* calls) {
  return std::all_of(calls->calls.begin(), calls->calls.end(),
                     [calls](const RoadCall& call) { return callIsOwn(call, calls->library); });
}

// core_roadHolds(road::tag): whether the road holds, for script code that
// skips calls whose effects it knows while they are still their sources'
// own; false before the vouch.
void* core_roadholds(vessa_thread** slot) {
  tag* name = as_object<tag>(nativeArg(slot, 0));
  for (VouchedRoad& road : vouchedRoads) {
    if (road.name.load(std::memory_order_acquire) != name) continue;
    const RoadCalls* calls = road.calls.load(std::memory_order_acquire);
    return returnBoolean(slot, calls && road.fact.holds([calls] { return callsHold(calls); }));
  }
  return returnBoolean(slot, false);
}

// The library whose code vouches (where the call returns to): a loaded
// module, never the program itself, whose methods are a script's own
// whether it runs compiled or through the JIT (whose code lies in no file).
const void* vouchingLibrary(vessa_thread** slot) {
  static const void* const program = fileOf(reinterpret_cast<const void*>(getauxval(AT_PHDR)));
  const void* library = fileOf(reinterpret_cast<const void*>((*slot)->current->entry));
  return library == program ? nullptr : library;
}

// core_vouchRoad(road::tag, calls::staticarray): records the road's calls
// and the library that vouches, once; a second vouch for the same road
// changes nothing.
void* core_vouchroad(vessa_thread** slot) {
  tag* name = as_object<tag>(nativeArg(slot, 0));
  const staticarray* list = as_object<staticarray>(nativeArg(slot, 1));
  auto* calls = new RoadCalls{{}, vouchingLibrary(slot)};
  for (const protean* p = list->begin; p != list->end; ++p) {
    RoadCall call;
    if (!parseCall(*p, call)) {
      delete calls;
      return prim_dispatch_failure(slot, -1, u"A road's calls are strings of a name or of type->name");
    }
    calls->calls.push_back(call);
  }
  publishRoad(name, calls);
  return returnVoid(slot);
}

}  // namespace

struct type* typeOfName(tag* name) {
  any* proto = globalRuntime->prototype(name->type_index);
  return proto && proto->type->name == name ? proto->type : nullptr;
}

bool CoreRoad::workedOut() {
  auto* calls = static_cast<const RoadCalls*>(calls_.load(std::memory_order_acquire));
  if (!calls) {
    calls = vouchedCalls(prim_gettag(name_));
    if (!calls) return false;
    calls_.store(calls, std::memory_order_release);
  }
  return fact_.holds([calls] { return callsHold(calls); });
}

void core_roads_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"core_vouchRoad", core_vouchroad, {tag_tag, staticarray_tag}},
      {unbound_tag, u"core_roadHolds", core_roadholds, {tag_tag}},
  });
}
