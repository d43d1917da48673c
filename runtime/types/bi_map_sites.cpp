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
// null otherwise.
SiteRoad::Calls onMap(SiteRoad& road, protean receiver) {
  if (!vessa_is_object(receiver)) return {};
  SiteRoad::Calls calls = road.now();
  return calls.map && object_type(receiver) == calls.map ? calls : SiteRoad::Calls{};
}

// The answer of the native that the core's method starts with, called as
// that method calls it, (receiver, argument), when the receiver is a map
// and the road holds; 0 otherwise. The pending call's parameters hold both
// values while the native runs, which keeps them reachable.
protean coreNative(vessa_thread** slot, SiteRoad& road, protean receiver, protean argument) {
  SiteRoad::Calls calls = onMap(road, receiver);
  if (!calls.native) return 0;
  staticarray* params = (*slot)->dispatch_params;
  params->begin[0] = receiver;
  params->begin[1] = argument;
  params->end = params->begin + 2;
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

// The longest joined key a lookup makes without its string; a longer one
// is made and looked up as get's argument.
constexpr size_t kJoinedKeyRoom = 32;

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
  static CoreRoad pairs(u"pair_of");
  if (!onMap(insertRoad(), map).native || !pairs.holds()) return 0;
  protean key = nativeArg(slot, 0), value = nativeArg(slot, 1);
  if (isKeywordWord(key) || isKeywordWord(value)) return 0;
  return map_insertNatively(slot, map, key, value) ? voidWord() : 0;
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
  // A short key's room is read whole, past its text too; the rest is
  // read only where the text is written.
  alignas(16) int32_t key[kJoinedKeyRoom];
  std::fill_n(key, FoldedRoom::kRoom, 0);
  const int64_t size = literalJoinText(text, count, other, key, kJoinedKeyRoom);
  return size < 0 ? 0 : map_valueOfText(map, key, size);
}
