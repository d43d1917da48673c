// The array's sort done natively: the elements put in the very order the
// core library's script sort gives them, while every call that sort would
// make is still the one the core library defined and every comparison it
// would make runs an onCompare native of integer, decimal or string.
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
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/types/bi_decimal.h"
#include "runtime/types/bi_integer.h"
#include "runtime/types/fcmp.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The calls the script sort makes, from array->sort(ascending) down: the
// query stage and its walk, the quicksort with its partitions, the key and
// comparison blocks and the comparisons themselves. A row without a type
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

// ---------------------------------------------------------------------------
// The comparison: what lhs->onCompare(rhs) answers through the natives the
// road's groups select, as a sign.

enum class Kind { kInteger, kDecimal, kString, kOther };

Kind orderKind(protean v) {
  if (vessa_is_inline_int(v)) return Kind::kInteger;
  if (vessa_is_decimal(v)) return Kind::kDecimal;
  struct type* t = object_type(v);
  if (t == global_integer_proto->type) return Kind::kInteger;
  if (t == global_string_proto->type) return Kind::kString;
  return Kind::kOther;
}

int integerOrder(protean lhs, protean rhs) {
  bool lhsInline = vessa_is_inline_int(lhs), rhsInline = vessa_is_inline_int(rhs);
  if (lhsInline && rhsInline) {
    int64_t l = vessa_unbox_int(lhs), r = vessa_unbox_int(rhs);
    return (l > r) - (l < r);
  }
  if (int64_t l, r; int64ValueOf(lhs, &l) && int64ValueOf(rhs, &r)) return (l > r) - (l < r);
  if (!lhsInline && !rhsInline) return mpz_cmp(heapValue(lhs), heapValue(rhs));
  return lhsInline ? -mpz_cmp_si(heapValue(rhs), vessa_unbox_int(lhs))
                   : mpz_cmp_si(heapValue(lhs), vessa_unbox_int(rhs));
}

double decimalOf(protean v) { return vessa_is_decimal(v) ? vessa_unbox_decimal(v) : integerToDouble(v); }

// Both are numbers, or both strings.
int order(protean lhs, protean rhs) {
  if (vessa_is_object(lhs) && object_type(lhs) == global_string_proto->type)
    return static_cast<int>(std::clamp<int64_t>(
        stringOrder(as_object<vessa_string>(lhs)->text.str(), as_object<vessa_string>(rhs)->text.str()), -1, 1));
  if (!vessa_is_decimal(lhs) && !vessa_is_decimal(rhs)) return integerOrder(lhs, rhs);
  return fcmp(decimalOf(lhs), decimalOf(rhs), kFcmpEpsilon);
}

// ---------------------------------------------------------------------------
// The sorts

// The script's quicksort, step for step: each run is split, in position
// order, into the elements below, beside and above the one at position
// n / 2 as cmp(element, pivot) answers, and the runs below and above are
// sorted the same way. The order of the runs' turns changes nothing, since
// the comparisons have no effects. False where the script's sort fails: a
// pass that leaves every element on one side.
bool quicksort(protean* elements, size_t n, bool ascending) {
  struct Run {
    size_t from, count;
  };
  std::vector<Run> runs{{0, n}};
  std::vector<protean> lows, mids, highs;
  while (!runs.empty()) {
    Run r = runs.back();
    runs.pop_back();
    if (r.count < 2) continue;
    protean* run = elements + r.from;
    protean pivot = run[r.count / 2 - 1];
    lows.clear();
    mids.clear();
    highs.clear();
    for (size_t i = 0; i < r.count; ++i) {
      int c = ascending ? order(run[i], pivot) : order(pivot, run[i]);
      (c == 0 ? mids : c < 0 ? lows : highs).push_back(run[i]);
    }
    if (lows.size() == r.count || highs.size() == r.count) return false;
    protean* out = std::copy(lows.begin(), lows.end(), run);
    out = std::copy(mids.begin(), mids.end(), out);
    std::copy(highs.begin(), highs.end(), out);
    runs.push_back({r.from, lows.size()});
    runs.push_back({r.from + lows.size() + mids.size(), highs.size()});
  }
  return true;
}

// Integers alone compare as a total order, under which the quicksort, which
// keeps the elements of each side in position order, gives the one stable
// order there is; a stable sort on machine keys gives it too, faster. False
// when an integer lies beyond a machine word.
bool integerSort(protean* elements, size_t n, bool ascending) {
  struct Keyed {
    int64_t key;
    protean element;
  };
  std::vector<Keyed> keyed(n);
  for (size_t i = 0; i < n; ++i) {
    protean e = elements[i];
    if (!int64ValueOf(e, &keyed[i].key)) return false;
    keyed[i].element = e;
  }
  if (ascending)
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  else
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
  for (size_t i = 0; i < n; ++i) elements[i] = keyed[i].element;
  return true;
}

// Whether every comparison the sort makes runs one of the road's natives:
// numbers of the core's own types compare with one another, strings with
// strings. With fewer than two elements the sort compares nothing.
bool comparable(const protean* elements, size_t n, bool& integersOnly) {
  integersOnly = n >= 2;
  if (n < 2) return true;
  bool strings = orderKind(elements[0]) == Kind::kString;
  for (size_t i = 0; i < n; ++i) {
    Kind k = orderKind(elements[i]);
    if (k == Kind::kOther || (k == Kind::kString) != strings) return false;
    integersOnly = integersOnly && k == Kind::kInteger;
  }
  return true;
}

// array_nativeSorted(a, ascending): a new staticarray of a's elements in the
// order a->sort(ascending) would leave them, or void when the native road
// cannot vouch for that order: a is of a subtype, a call of the road was
// redefined, an element compares through anything but the road's natives,
// or the script's sort would fail (its own run then fails as it does).
void* array_nativesorted(vessa_thread** slot) {
  protean a = nativeArg(slot, 0);
  bool ascending = nativeArg(slot, 1) == object_word(global_true_proto);
  protean nothing = object_word(global_void_proto);
  if (object_type(a) != global_array_proto->type || !roadIsCore()) return nativeReturn(slot, nothing);
  const value_vector* v = &as_object<vessa_array>(a)->elements;
  size_t n = v->end - v->begin;
  bool integersOnly = false;
  if (!comparable(v->begin, n, integersOnly)) return nativeReturn(slot, nothing);
  // The array stays reachable as an argument while the result is made.
  staticarray* sorted = allocStaticarrayChecked(slot, n);
  if (!sorted) return prim_dispatch_failure(slot, -1, kStaticarrayTooLarge);
  v = &as_object<vessa_array>(a)->elements;
  sorted->end = std::copy(v->begin, v->end, sorted->begin);
  bool done = (integersOnly && integerSort(sorted->begin, n, ascending)) || quicksort(sorted->begin, n, ascending);
  return nativeReturn(slot, done ? object_word(sorted) : nothing);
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
