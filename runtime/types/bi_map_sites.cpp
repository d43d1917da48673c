// A map's insert and get made at their call site: while map's groups of
// the name and the native its core method starts with are the core
// library's and the runtime's own, that native runs in the caller's frame
// instead of the method's, and an answer that the native did not do it
// leaves the call to be dispatched as written.
#include <algorithm>
#include <atomic>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/types/bi_tree_base.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// A road's map type and its native, worked out once per dispatch generation
// and kept for every thread: both null while the road does not hold. One
// thread at a time writes them, between two changes of the word, so a
// reader that finds the word the same before and after reading them has
// read a pair of its generation.
class SiteRoad {
 public:
  constexpr SiteRoad(const char16_t* road, const char16_t* native) : road_(road), native_(native) {}

  struct Calls {
    struct type* map;
    vessa9_func native;
  };

  Calls now() {
    const uint64_t word = registryGeneration() << 1 | 1;
    if (word_.load(std::memory_order_acquire) == word) {
      Calls known{map_.load(std::memory_order_relaxed), entry_.load(std::memory_order_relaxed)};
      std::atomic_thread_fence(std::memory_order_acquire);
      if (word_.load(std::memory_order_relaxed) == word) return known;
    }
    return refreshed(word);
  }

 private:
  static constexpr uint64_t kWriting = 2;  // even, so never a generation's word

  // Out of line, so that the test above saves no registers.
  [[gnu::noinline]] Calls refreshed(uint64_t word) {
    Calls fresh = workedOut();
    uint64_t seen = word_.load(std::memory_order_relaxed);
    if (seen != kWriting && word_.compare_exchange_strong(seen, kWriting, std::memory_order_acquire)) {
      map_.store(fresh.map, std::memory_order_relaxed);
      entry_.store(fresh.native, std::memory_order_relaxed);
      word_.store(word, std::memory_order_release);
    }
    return fresh;
  }

  Calls workedOut() {
    static tag* const map = prim_gettag(u"map");
    struct type* t = typeOfName(map);
    if (!t || !road_.holds()) return {};
    // The road holds only while the native's group holds the runtime's own.
    tag* name = prim_gettag(native_);
    member_method** members = name->unbound_group ? globalRuntime->unboundGroup(name->unbound_group) : nullptr;
    if (!members || !members[0] || members[1]) return {};
    return {t, members[0]->entry};
  }

  CoreRoad road_;
  const char16_t* native_;
  std::atomic<uint64_t> word_{0};
  std::atomic<struct type*> map_{nullptr};
  std::atomic<vessa9_func> entry_{nullptr};
};

// The road's calls when it holds and the receiver is a map; the native is
// null otherwise. Inline in every site's entry, as it is asked on each call.
[[gnu::always_inline]] inline SiteRoad::Calls onMap(SiteRoad& road, protean receiver) {
  if (!vessa_is_object(receiver)) return {};
  SiteRoad::Calls calls = road.now();
  return calls.map && object_type(receiver) == calls.map ? calls : SiteRoad::Calls{};
}

// The pending call's parameters set to first and second, which keeps both
// reachable while a native runs.
void holdPending(vessa_thread** slot, protean first, protean second) {
  staticarray* params = (*slot)->dispatch_params;
  params->begin[0] = first;
  params->begin[1] = second;
  params->end = params->begin + 2;
}

// The answer of the native that the core's method starts with, called as
// that method calls it, (receiver, argument), when the receiver is a map
// and the road holds; 0 otherwise. The pending call's parameters hold both
// values while the native runs, which keeps them reachable.
protean coreNative(vessa_thread** slot, SiteRoad& road, protean receiver, protean argument) {
  SiteRoad::Calls calls = onMap(road, receiver);
  if (!calls.native) return 0;
  holdPending(slot, receiver, argument);
  calls.native(slot);
  return (*slot)->current->returned;
}

SiteRoad& insertRoad() {
  static SiteRoad road(u"map_insert", u"map_nativeInsert");
  return road;
}

SiteRoad& getRoad() {
  static SiteRoad road(u"map_get", u"map_nativeValue");
  return road;
}

// The longest joined key a site makes without its string; a longer one is
// made and handed to the call as written.
constexpr size_t kJoinedKeyRoom = 32;

// The text of 'literal' + other written on the stack, its size -1 where the
// join is the general call's to make or passes the room. A short key's room
// is read whole, past its text too; the rest is read only where the text is
// written.
struct JoinedKey {
  JoinedKey(const int32_t* literal, uint32_t count, protean other) {
    std::fill_n(text, FoldedRoom::kRoom, 0);
    size = literalJoinText(literal, count, other, text, kJoinedKeyRoom);
  }
  alignas(16) int32_t text[kJoinedKeyRoom];
  int64_t size;
};

// Whether insert(pair(key, value)) on map is made without the pair: the map's
// insert road and pair_of hold, and value is no keyword (a key of the
// caller's to test likewise).
[[gnu::always_inline]] inline bool pairInsertable(protean map, protean value) {
  static CoreRoad pairs(u"pair_of");
  return onMap(insertRoad(), map).native && pairs.holds() && !isKeywordWord(value);
}

}  // namespace

// insert(element::pair) leaves on its native's true.
extern "C" protean prim_map_insert(vessa_thread** slot, protean map, protean element) {
  return coreNative(slot, insertRoad(), map, element) == object_word(global_true_proto) ? voidWord() : 0;
}

// insert(pair(key, value)), the pending call's parameters holding key and
// value, made without the pair while pair(key, value) would make a plain
// pair (the road pair_of, and neither value a keyword) and the insertion
// of such a pair is the core's native; the caller keeps map reachable.
extern "C" protean prim_map_insert_pair(vessa_thread** slot, protean map) {
  protean key = nativeArg(slot, 0), value = nativeArg(slot, 1);
  if (!pairInsertable(map, value) || isKeywordWord(key)) return 0;
  return map_insertNatively(slot, map, key, value) ? voidWord() : 0;
}

// insert(pair('literal' + other, value)), made without the joined string and
// the pair while both roads of prim_map_insert_pair hold and the join is the
// core's native one fitting a key's room here; 0, having changed nothing,
// otherwise. The pending call's parameters hold map and value while the key's
// copy and node are made.
extern "C" protean prim_map_insert_joined(vessa_thread** slot, protean map, const int32_t* text, uint32_t count,
                                          protean other, protean value) {
  if (!pairInsertable(map, value)) return 0;
  const JoinedKey key(text, count, other);
  if (key.size < 0) return 0;
  holdPending(slot, map, value);
  return map_insertText(slot, map, key.text, key.size, value) ? voidWord() : 0;
}

// get(key::any) answers its native's value when that is true in a condition;
// the native answers false for every other outcome.
extern "C" protean prim_map_get(vessa_thread** slot, protean map, protean key) {
  protean value = coreNative(slot, getRoad(), map, key);
  return value == object_word(global_false_proto) ? 0 : value;
}

// get('literal' + other) answers as get would with the joined string, which
// is never made, while the join is the core's native one, its text fits a
// key's room here and get's native is the runtime's own; 0 otherwise, and
// the site then makes the join and asks again.
extern "C" protean prim_map_get_joined(protean map, const int32_t* text, uint32_t count, protean other) {
  if (onMap(getRoad(), map).native != &map_nativevalue) return 0;
  const JoinedKey key(text, count, other);
  return key.size < 0 ? 0 : map_valueOfText(map, key.text, key.size);
}
