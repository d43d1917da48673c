// The array's sort done natively: the elements put in the very order the
// core library's script sort gives them, while every call that sort would
// make is still the one the core library defined and every comparison it
// would make runs an onCompare native of integer, decimal or string (the
// key order of bi_key_order).
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/types/bi_key_order.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The calls the script sort makes, from array->sort(ascending) down: the
// query stage and its walk, the sort with its keys and its merge, the key
// and comparison blocks and the comparisons themselves. A row without a type
// names unbound methods (the creators among them).
struct Call {
  const char16_t* type;
  const char16_t* name;
};
constexpr Call kRoad[] = {
    {u"array", u"orderBy"},
    {u"array", u"orderByDescending"},
    {u"array", u"forEach"},
    {u"array", u"insert"},
    {u"array", u"size"},
    {u"array", u"asStaticArray"},
    {u"array", u"onCreate"},
    {u"queriable_orderBy", u"onCreate"},
    {u"queriable_orderBy", u"forEach"},
    {u"queriable_orderBy", u"asStaticArray"},
    {u"queriable_orderByDescending", u"onCreate"},
    {u"queriable_orderByDescending", u"forEach"},
    {u"queriable_orderByDescending", u"asStaticArray"},
    {u"staticarray", u"size"},
    {u"staticarray", u"get"},
    {u"staticarray", u"join"},
    {u"capture", u"invoke"},
    {u"capture", u"restart"},
    {u"memberstream", u"invoke"},
    {u"integer", u"onCompare"},
    {u"decimal", u"onCompare"},
    {u"string", u"onCompare"},
    {nullptr, u"array"},
    {nullptr, u"queriable_orderBy"},
    {nullptr, u"queriable_orderByDescending"},
    {nullptr, u"queriable_orderedForEach"},
    {nullptr, u"queriable_qsort"},
    {nullptr, u"queriable_nativeOrder"},
    {nullptr, u"queriable_mergeOrder"},
    {nullptr, u"staticarray_join"},
    {u"staticarray", u"get="},
    {nullptr, u"queriable_defaultCompare"},
    {nullptr, u"queriable_reverseCompare"},
};
constexpr size_t kRoadCalls = sizeof kRoad / sizeof kRoad[0];

// The members of one group of the road, as the core library's body left
// them when it vouched for the road.
struct Group {
  tag* type = nullptr;  // null for an unbound name
  tag* name = nullptr;
  std::vector<const member_method*> members;
};
// Published once, complete, by array_sortVouch; null until then. Lives as
// long as the process, as the core library's code does.
std::atomic<const std::vector<Group>*> vouchedRoad{nullptr};
std::once_flag roadVouchOnce;

// The null-terminated members of the group now, or null when there is none.
member_method* const* membersNow(const Group& g) {
  if (!g.type) return g.name->unbound_group ? globalRuntime->unboundGroup(g.name->unbound_group) : nullptr;
  struct type* t = typeOfName(g.type);
  if (!t || !t->dispatch || (t->flags & (type_flag_proxy | type_flag_placeholder))) return nullptr;
  methods_header* h = t->dispatch->findGroup(g.name);
  return h ? __atomic_load_n(&h->members, __ATOMIC_ACQUIRE) : nullptr;
}

// A definition under a name of the road adds a member or replaces one by
// another record, so an unchanged list of records is an unchanged road.
bool unchanged(const Group& g) {
  member_method* const* now = membersNow(g);
  size_t i = 0;
  for (; now && now[i]; ++i)
    if (i == g.members.size() || now[i] != g.members[i]) return false;
  return i == g.members.size() && now;
}

// Whether the vouched road is unchanged, kept until the registry changes.
// Before array_sortVouch has run there is no road to compare and nothing is
// kept, so that a no worked out then does not outlive the vouch.
RegistryFact roadFact;

bool roadIsCore() {
  const std::vector<Group>* road = vouchedRoad.load(std::memory_order_acquire);
  if (!road) return false;
  return roadFact.holds([road] { return std::all_of(road->begin(), road->end(), unchanged); });
}

// array_nativeSorted(a, ascending): a new staticarray of a's elements in the
// order a->sort(ascending) would leave them, or void when the native road
// cannot vouch for that order: a is of a subtype, a call of the road was
// redefined, or an element compares through anything but the road's
// natives. The elements are their own keys.
void* array_nativesorted(vessa_thread** slot) {
  protean a = nativeArg(slot, 0);
  bool ascending = nativeArg(slot, 1) == object_word(global_true_proto);
  protean nothing = object_word(global_void_proto);
  if (object_type(a) != global_array_proto->type || !roadIsCore()) return nativeReturn(slot, nothing);
  const value_vector* v = &as_object<vessa_array>(a)->elements;
  size_t n = v->end - v->begin;
  bool integersOnly = false;
  if (!keysCompareNatively(v->begin, n, integersOnly)) return nativeReturn(slot, nothing);
  // The array stays reachable as an argument while the result is made.
  const char16_t* failure = nullptr;
  staticarray* sorted = allocStaticarrayOrFailure(slot, n, &failure);
  if (!sorted) return prim_dispatch_failure(slot, -1, failure);
  v = &as_object<vessa_array>(a)->elements;
  for (uint32_t p : keyOrder(v->begin, n, ascending, integersOnly)) *sorted->end++ = v->begin[p];
  return nativeReturn(slot, object_word(sorted));
}

// Records the road's groups as they stand, once: called by the core
// library's body when the last of them is defined.
void* array_sortvouch(vessa_thread** slot) {
  std::call_once(roadVouchOnce, [] {
    auto* road = new std::vector<Group>(kRoadCalls);
    for (size_t i = 0; i < kRoadCalls; ++i) {
      Group& g = (*road)[i];
      g.type = kRoad[i].type ? prim_gettag(kRoad[i].type) : nullptr;
      g.name = prim_gettag(kRoad[i].name);
      member_method* const* now = membersNow(g);
      if (!now || !*now) return;
      for (; *now; ++now) g.members.push_back(*now);
    }
    vouchedRoad.store(road, std::memory_order_release);
  });
  return nativeReturn(slot, object_word(global_void_proto));
}

}  // namespace

void array_sort_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"array_nativeSorted", array_nativesorted, {array_tag, boolean_tag}},
      {unbound_tag, u"array_sortVouch", array_sortvouch, {}},
  });
}
