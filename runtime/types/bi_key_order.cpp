// The key order of the core's sorts done natively: the comparisons
// onCompare's natives make between core numbers and strings, the stable
// merge of positions by keys that queriable_mergeOrder makes in script, and
// queriable_nativeOrder, the query sort's road through them.
#include "runtime/types/bi_key_order.h"

#include <algorithm>
#include <numeric>

#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/bi_string.h"
#include "runtime/types/bi_decimal.h"
#include "runtime/types/bi_integer.h"
#include "runtime/types/fcmp.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

enum class KeyKind { kInteger, kDecimal, kString, kOther };

KeyKind keyKind(protean v) {
  if (vessa_is_inline_int(v)) return KeyKind::kInteger;
  if (vessa_is_decimal(v)) return KeyKind::kDecimal;
  struct type* t = object_type(v);
  if (t == global_integer_proto->type) return KeyKind::kInteger;
  if (t == global_string_proto->type) return KeyKind::kString;
  return KeyKind::kOther;
}

int integerSign(protean lhs, protean rhs) {
  if (vessa_is_inline_int(lhs) && vessa_is_inline_int(rhs)) {
    int64_t l = vessa_unbox_int(lhs), r = vessa_unbox_int(rhs);
    return (l > r) - (l < r);
  }
  return compareIntegers(lhs, rhs);
}

double keyDecimal(protean v) { return vessa_is_decimal(v) ? vessa_unbox_decimal(v) : integerToDouble(v); }

// The sign of lhs->onCompare(rhs); both are numbers, or both strings.
int keySign(protean lhs, protean rhs) {
  if (vessa_is_object(lhs) && object_type(lhs) == global_string_proto->type)
    return static_cast<int>(std::clamp<int64_t>(
        stringOrder(as_object<vessa_string>(lhs)->text.str(), as_object<vessa_string>(rhs)->text.str()), -1, 1));
  if (!vessa_is_decimal(lhs) && !vessa_is_decimal(rhs)) return integerSign(lhs, rhs);
  return fcmp(keyDecimal(lhs), keyDecimal(rhs), kFcmpEpsilon);
}

// Integers are a total order, under which every stable sort gives the one
// stable order there is; a sort on machine words gives it fastest. False
// when an integer lies beyond a machine word.
bool integerOrder(const protean* keys, size_t n, bool ascending, std::vector<uint32_t>& positions) {
  struct Keyed {
    int64_t key;
    uint32_t position;
  };
  std::vector<Keyed> keyed(n);
  for (size_t i = 0; i < n; ++i) {
    if (!int64ValueOf(keys[i], &keyed[i].key)) return false;
    keyed[i].position = static_cast<uint32_t>(i);
  }
  if (ascending)
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  else
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
  for (size_t i = 0; i < n; ++i) positions[i] = keyed[i].position;
  return true;
}

// queriable_mergeOrder's merge, step for step: runs of width 1, 2, 4...
// merged pairwise, the later run's element first only where the comparison
// of its key with the earlier one's answers below 0; two runs longer than
// one element already in order (the later run's first key not before the
// earlier run's last) stay as they stand after that one comparison. A merge
// sets the earlier run aside and merges it back with the later one in place.
void mergeOrder(const protean* keys, size_t n, bool ascending, std::vector<uint32_t>& positions) {
  auto before = [keys, ascending](uint32_t later, uint32_t earlier) {
    return (ascending ? keySign(keys[later], keys[earlier]) : keySign(keys[earlier], keys[later])) < 0;
  };
  std::vector<uint32_t>& at = positions;
  std::vector<uint32_t> earlier;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo + width < n; lo += 2 * width) {
      size_t mid = lo + width, hi = std::min(mid + width, n);
      if (width > 1 && !before(at[mid], at[mid - 1])) continue;
      earlier.assign(at.begin() + lo, at.begin() + mid);
      size_t i = 0, j = mid, out = lo;
      while (i < width && j < hi) at[out++] = before(at[j], earlier[i]) ? at[j++] : earlier[i++];
      std::copy(earlier.begin() + i, earlier.end(), at.begin() + out);
    }
  }
}

// The names of the two comparisons the native road knows.
tag* defaultCompareName() {
  static tag* const name = prim_gettag(u"queriable_defaultCompare");
  return name;
}

tag* reverseCompareName() {
  static tag* const name = prim_gettag(u"queriable_reverseCompare");
  return name;
}

// Every call queriable_mergeOrder makes with either comparison, vouched for
// by the core library's query source.
CoreRoad keyOrderRoad(u"queriable_keyOrder");

// queriable_nativeOrder(src, keys, cmp): a new staticarray of src's elements
// in the order queriable_mergeOrder(src, keys, cmp) gives them, or void when
// the native cannot vouch for that order: cmp is not the escaped name of one
// of the two comparisons, a call of the merge was redefined, or a key
// compares through anything but onCompare's natives.
void* queriable_nativeorder(vessa_thread** slot) {
  protean nothing = voidWord();
  protean cmp = nativeArg(slot, 2);
  if (!vessa_is_object(cmp) || object_type(cmp) != global_memberstream_proto->type) return nativeReturn(slot, nothing);
  const auto* stream = as_object<memberstream>(cmp);
  if (!(stream->flags & memberstream_flag_unbound)) return nativeReturn(slot, nothing);
  bool ascending = stream->name == defaultCompareName();
  if (!ascending && stream->name != reverseCompareName()) return nativeReturn(slot, nothing);
  const auto* src = as_object<staticarray>(nativeArg(slot, 0));
  const auto* keys = as_object<staticarray>(nativeArg(slot, 1));
  size_t n = src->end - src->begin;
  if (static_cast<size_t>(keys->end - keys->begin) != n || !keyOrderRoad.holds()) return nativeReturn(slot, nothing);
  bool integersOnly = false;
  if (!keysCompareNatively(keys->begin, n, integersOnly)) return nativeReturn(slot, nothing);
  // The arguments stay reachable while the result is made.
  const char16_t* failure = nullptr;
  staticarray* sorted = allocStaticarrayOrFailure(slot, n, &failure);
  if (!sorted) return prim_dispatch_failure(slot, -1, failure);
  src = as_object<staticarray>(nativeArg(slot, 0));
  keys = as_object<staticarray>(nativeArg(slot, 1));
  std::vector<uint32_t> positions = keyOrder(keys->begin, n, ascending, integersOnly);
  for (uint32_t p : positions) *sorted->end++ = src->begin[p];
  return nativeReturn(slot, object_word(sorted));
}

}  // namespace

bool keysCompareNatively(const protean* keys, size_t n, bool& integersOnly) {
  integersOnly = n >= 2;
  if (n < 2) return true;
  bool strings = keyKind(keys[0]) == KeyKind::kString;
  for (size_t i = 0; i < n; ++i) {
    KeyKind k = keyKind(keys[i]);
    if (k == KeyKind::kOther || (k == KeyKind::kString) != strings) return false;
    integersOnly = integersOnly && k == KeyKind::kInteger;
  }
  return true;
}

std::vector<uint32_t> keyOrder(const protean* keys, size_t n, bool ascending, bool integersOnly) {
  std::vector<uint32_t> positions(n);
  if (integersOnly && integerOrder(keys, n, ascending, positions)) return positions;
  std::iota(positions.begin(), positions.end(), 0u);
  mergeOrder(keys, n, ascending, positions);
  return positions;
}

void key_order_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"queriable_nativeOrder", queriable_nativeorder, {staticarray_tag, staticarray_tag, any_tag}},
  });
}
