// The native half of the tree that map is built on: a key's search path
// walked natively while every call the script's descent would make on it
// runs a native or a data-member getter, and a map's whole insertion, the
// repair included, made natively while every call of the script's road is
// the core library's own, as are its lookups. Otherwise the script's road
// runs as written.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/calls/vessa9_creation_recipe.h"
#include "runtime/calls/vessa9_dispatch_method.h"
#include "runtime/registry/vessa9_accessors.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/bi_string.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/types/bi_integer.h"
#include "runtime/types/bi_null.h"
#include "runtime/types/bi_tree_base.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_link_epoch.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The script methods the core library defined for the descent, as its body
// vouched for them right after defining them: tree_base's compare and the
// isNotA every value takes from the any trait. A later definition of either
// has another entry, so the walk never mistakes it for these.
struct Vouched {
  vessa9_func compare = nullptr;
  vessa9_func isNotA = nullptr;
  tag* empty = nullptr;  // tree_nullNode
};
// Published once, complete, by tree_base_vouch; null until then.
std::atomic<const Vouched*> vouched{nullptr};
std::once_flag vouchOnce;

struct Names {
  tag* compare;
  tag* isNotA;
  tag* isA;
  tag* onCompare;
  tag* key;
  tag* left;
  tag* right;
};

const Names& names() {
  static const Names n{prim_gettag(u"compare"), prim_gettag(u"isnota"), prim_gettag(u"isa"),  prim_gettag(u"oncompare"),
                       prim_gettag(u"key"),     prim_gettag(u"left"),   prim_gettag(u"right")};
  return n;
}

// What t's calls in the descent answer, worked out once per dispatch
// generation: whether a value of t is an empty node, and for a real node
// the offsets of the members its key, left and right getters read.
struct NodeType {
  struct type* type = nullptr;
  bool walkable = false;
  bool empty = false;
  uint32_t key = 0, left = 0, right = 0;
};

enum class Pick { kNative, kOther, kUnbuilt };

// What the plan of t's group of name picks for a call with the one argument
// given. A group waiting for its plan gets it built here: the native roads
// make the calls it stands for, so no script call may ever come to build it.
// kUnbuilt only when a change on another thread sends the group back at once.
Pick picks(struct type* t, tag* name, protean argument, vessa9_func native) {
  methods_header* g = dispatchGroup(t, name);
  if (!g) return Pick::kOther;
  const MethodPlan* plan = readyMethodPlan(g, t->dispatch);
  if (!plan) return Pick::kUnbuilt;
  return methodPlanEntry(plan, &argument, 1) == native ? Pick::kNative : Pick::kOther;
}

// The offset of the data member the getter of name returns, when name's one
// member on t is that getter.
bool getterOffset(struct type* t, tag* name, uint32_t& offset) {
  for (uint32_t i = t->data_member_count; i-- > 0;) {
    if (t->data_members[i].name != name) continue;
    if (!groupRunsSole(t, name, vessa9_accessor_pair(i).getter)) return false;
    offset = t->data_members[i].offset;
    return true;
  }
  return false;
}

// Not kept (its type left null) while isA's plan waits to be built.
NodeType examine(struct type* t, const Vouched& v) {
  const Names& n = names();
  NodeType r;
  // isNotA(::tree_nullNode) asks isA, which must be the root type's test.
  Pick isA = picks(t, n.isA, object_word(v.empty), &null_isa);
  if (isA != Pick::kUnbuilt) r.type = t;
  if (!groupRunsSole(t, n.isNotA, v.isNotA) || isA != Pick::kNative) return r;
  r.empty = prim_typeisa(t, v.empty) != 0;
  r.walkable = r.empty ||
               (getterOffset(t, n.key, r.key) && getterOffset(t, n.left, r.left) && getterOffset(t, n.right, r.right));
  return r;
}

// Per script thread, so that no lock guards it; voided by a registry change.
struct Memo {
  uint64_t generation = 0;
  static constexpr int kTypes = 4;
  NodeType types[kTypes];
  int next = 0;
  struct type* tree = nullptr;  // a tree type whose compare is the vouched one
  uint32_t root = 0;            // the offset of that type's root member, 0 for none
  uint32_t size = 0;            // and of its size member, 0 for none
  bool strings = false;         // a string's onCompare(string) runs the native
  bool integers = false;        // an integer's onCompare(integer) runs the native
  // The map's insertion road, worked out on its first use in a generation.
  enum class Road : uint8_t { kUnknown, kOpen, kClosed };
  Road nodes = Road::kUnknown;       // the node types' calls are the core's
  struct type* inserting = nullptr;  // a tree type whose insertion calls are
  uint32_t insertRoot = 0, insertSize = 0;
  struct type* looking = nullptr;  // a tree type whose lookup calls are
  // A tree type every test above of the insertion's road (the keys' aside)
  // or of the lookups' holds for, as tree, inserting and looking name it:
  // each operation then asks one question. Voided with the member it needs.
  struct type* insertReady = nullptr;
  struct type* lookReady = nullptr;
  Road stringCopy = Road::kUnknown, integerCopy = Road::kUnknown;
  Road pairs = Road::kUnknown;  // a pair's first and second are the runtime's
};
// Initial-exec: the runtime is loaded with the program that runs it, never
// opened later, so the memo lies at a fixed offset from the thread pointer
// and is reached without the call a shared library's thread_local costs.
[[gnu::tls_model("initial-exec")]] thread_local Memo memo;

// The thread's memo, read once per operation, and voided out of line.
[[gnu::noinline]] void clearMemo(Memo& m, uint64_t generation) {
  m = Memo{};
  m.generation = generation;
}
[[gnu::always_inline]] inline Memo& refreshedMemo() {
  Memo& m = memo;
  uint64_t g = registryGeneration();
  if (g != m.generation) [[unlikely]]
    clearMemo(m, g);
  return m;
}

const NodeType& nodeType(Memo& m, struct type* t, const Vouched& v) {
  for (const NodeType& k : m.types)
    if (k.type == t) return k;
  NodeType& slot = m.types[m.next];
  slot = examine(t, v);
  if (slot.type) m.next = (m.next + 1) % Memo::kTypes;
  return slot;
}

bool isString(protean v) { return vessa_is_object(v) && object_type(v) == global_string_proto->type; }

// Whether w refers to an object, and at, when it does, that object's
// address, which comes with the test: stricter than vessa_is_object, which
// reads bits 62 to 50 only. An object's word is its tag and a 48-bit
// address, so a word that fails here only leaves the road.
[[gnu::always_inline]] inline bool objectAt(protean w, const char*& at) {
  const uint64_t address = w ^ VESSA_OBJECT_TAG;
  at = reinterpret_cast<const char*>(address);
  return !(address >> 48);
}
[[gnu::always_inline]] inline protean wordAt(const char* object, size_t offset) {
  return *reinterpret_cast<const protean*>(object + offset);
}
[[gnu::always_inline]] inline struct type* typeAt(const char* object) {
  return reinterpret_cast<const any*>(object)->type;
}

// The order of a string key against the keys of its kind, as the string's
// onCompare answers it; false for a key of another kind. A key that lies in
// its own room and is ASCII is held folded for the whole descent.
class StringKeyOrder {
 public:
  void hold(const StringText& text) { hold(text.data(), static_cast<int64_t>(text.size()), text.isLocal()); }
  // The same for size elements at text, local when a room's elements may be
  // read from text whatever the size.
  void hold(const int* text, int64_t size, bool local) {
    text_ = text;
    size_ = size;
    local_ = local;
    folded_ = local_ && room_.hold(text_, size_);
    stringType_ = global_string_proto->type;
  }

  bool folded() const { return folded_; }

  // Folded: the key is held folded in the room. Inline in every descent's
  // loop, which calls it at each level.
  template <bool Folded>
  [[gnu::always_inline]] bool order(protean rhs, int64_t& out) const {
    const char* at = nullptr;
    if (!objectAt(rhs, at) || typeAt(at) != stringType_) return false;
    const StringText& other = reinterpret_cast<const vessa_string*>(at)->text.str();
    const auto otherSize = static_cast<int64_t>(other.size());
    if (other.isLocal()) {
      if constexpr (Folded) {
        out = room_.order(other.data(), otherSize);
        return true;
      }
      if (local_) {
        out = compareInlineCodePoints(text_, size_, other.data(), otherSize);
        return true;
      }
    }
    if constexpr (Folded)
      out = compareCodePointsApart(text_, size_, other.data(), otherSize);
    else
      out = compareCodePoints<true>(text_, size_, other.data(), otherSize);
    return true;
  }

 private:
  FoldedRoom room_;
  // The key's text, as stringOrder reads it, and the type of the strings it
  // is ordered against.
  const int* text_ = nullptr;
  int64_t size_ = 0;
  bool local_ = false;  // the key's text lies in its own room
  bool folded_ = false;
  struct type* stringType_ = nullptr;
};

// A plain string key given by its text alone: size elements at text, from
// which a room's elements (FoldedRoom::kRoom) may be read whatever the size.
struct TextKey {
  const int* text;
  int64_t size;
};
static_assert(FoldedRoom::kRoom == 8, "the texts of keys given by their text hold eight readable elements");

// Whether a string's onCompare(string), asked with the string key, runs the
// native: the memo's answer in line, worked out out of line on the
// generation's first key.
[[gnu::noinline]] bool learnStrings(Memo& m, protean key) {
  return m.strings = picks(global_string_proto->type, names().onCompare, key, &string_oncompare) == Pick::kNative;
}
[[gnu::always_inline]] inline bool stringsCompareNatively(Memo& m, protean key) {
  return m.strings || learnStrings(m, key);
}

// compare(key, rhs) as the vouched method answers it, #key->onCompare(#rhs),
// for the keys a descent meets, worked out once per descent: a string or
// inline integer key whose onCompare with another of its kind runs the
// native is ordered natively against keys of that kind. A key given as its
// text (TextKey) stands for a plain string of that text, never made.
class KeyOrder {
 public:
  KeyOrder(Memo& m, protean key) : key_(key) {
    if (isString(key)) {
      if (stringsCompareNatively(m, key)) {
        strings_.hold(as_object<vessa_string>(key)->text.str());
        string_ = true;
      }
    } else if (vessa_is_inline_int(key)) {
      integer_ = m.integers || (m.integers = picks(global_integer_proto->type, names().onCompare, key,
                                                   &integer_oncompare) == Pick::kNative);
    }
  }

  [[gnu::always_inline]] KeyOrder(Memo& m, const TextKey& key) : key_(0) {
    if (stringsCompareNatively(m, object_word(global_string_proto))) {
      strings_.hold(key.text, key.size, key.size < FoldedRoom::kRoom);
      string_ = true;
    }
  }

  // Whether the key is ordered natively against keys of its kind.
  bool native() const { return string_ || integer_; }

  // false where #key->onCompare(#rhs) would run something else.
  [[gnu::always_inline]] bool operator()(protean rhs, int64_t& out) const {
    if (string_) return strings_.order<false>(rhs, out);
    if (!integer_ || !vessa_is_inline_int(rhs)) return false;
    out = vessa_unbox_int(key_) - vessa_unbox_int(rhs);
    return true;
  }

  // descent(o) for an order o, a word wide, called as this one is: the key
  // held folded when it can be, so that the descent's loop is built for
  // that order.
  template <class Descent>
  [[gnu::always_inline]] auto run(Descent descent) const {
    if (string_ && strings_.folded()) return descent(Folded{&strings_});
    if (integer_) return descent(Integers{vessa_unbox_int(key_)});
    return descent(General{this});
  }

 private:
  // Each says whether the keys it meets are read past their strings' own
  // rooms: a key held folded is short, and reads a longer key's text only
  // where the short one's room agrees with it all.
  struct Folded {
    static constexpr bool kReadsTexts = false;
    const StringKeyOrder* strings;
    [[gnu::always_inline]] bool operator()(protean rhs, int64_t& out) const {
      return strings->order<true>(rhs, out);
    }
  };
  // An integer key, held unboxed, against the integer keys it meets.
  struct Integers {
    static constexpr bool kReadsTexts = false;
    int64_t key;
    [[gnu::always_inline]] bool operator()(protean rhs, int64_t& out) const {
      if (!vessa_is_inline_int(rhs)) return false;
      out = key - vessa_unbox_int(rhs);
      return true;
    }
  };
  struct General {
    static constexpr bool kReadsTexts = true;
    const KeyOrder* order;
    [[gnu::always_inline]] bool operator()(protean rhs, int64_t& out) const { return (*order)(rhs, out); }
  };

  protean key_;
  StringKeyOrder strings_;
  bool string_ = false;
  bool integer_ = false;
};

protean& member(protean object, uint32_t offset) {
  return *reinterpret_cast<protean*>(reinterpret_cast<char*>(as_object<any>(object)) + offset);
}

// Where the map's insertion puts a key's copy that it makes beside the key's
// node: the copy's block, a string's with its text beside it, lies right
// after the block of the node, a map_node of tree_node's five members and
// its value, and the text from the string's own room on.
constexpr size_t kNodeSize = sizeof(any) + 6 * sizeof(protean);
constexpr size_t kCopyAfter = kNodeSize + sizeof(gc_pool_obj_header);
constexpr size_t kTextAfter = kCopyAfter + kStringRoomAt;
static_assert(kNodeSize % 8 == 0 && sizeof(vessa_string) % 8 == 0, "a node and a string fill their blocks");

// Starts loading a child's node and, with Copies, the key copy and, with
// Texts, its text that lie after it when they were made side by side (an
// order that reads no long keys' texts has no use for it), so that all are at
// hand when the comparison picks the child: otherwise the key's address is
// known only once the node has come, and its text's once the key has, and
// each level waits for misses in a row. The node's words from its type's
// to its last link's at offset last, its key's among them, may lie across
// two lines, and both are fetched; then one line where the copy's words and
// its text start: the text's line after, which only a long common prefix
// reaches, comes with them often enough. A prefetch never faults, whatever
// the link holds, and a node whose key lies elsewhere only wastes its
// fetches. The addresses are worked out on the word, never as a pointer: a
// link a script set to a small integer lies below them.
template <bool Copies, bool Texts>
[[gnu::always_inline]] inline void prefetchChild(protean link, size_t last) {
  const uint64_t child = link & VESSA_POINTER_MASK;
  __builtin_prefetch(reinterpret_cast<const void*>(child + offsetof(any, type)));
  __builtin_prefetch(reinterpret_cast<const void*>(child + last));
  if constexpr (Copies) __builtin_prefetch(reinterpret_cast<const void*>(child + kCopyAfter + offsetof(any, type)));
  if constexpr (Texts) __builtin_prefetch(reinterpret_cast<const void*>(child + kTextAfter));
}

// Starts loading both children of a node while its key is compared, so that
// the next level is at hand when the comparison picks it.
template <bool Copies, bool Texts>
[[gnu::always_inline]] inline void prefetchChildren(const char* node, size_t left, size_t right) {
  const size_t last = std::max(left, right);
  prefetchChild<Copies, Texts>(wordAt(node, left), last);
  prefetchChild<Copies, Texts>(wordAt(node, right), last);
}

// For a child that is a node of type t, fetched a level before: starts
// loading its children's nodes, whose links the next level reads, and the
// text of its key where the key's copy was not made beside it, so that they
// are at hand a level later. The children's copies and texts, which only
// the one taken needs, come when the level that compares them fetches its
// children. Each word is tested before it is read through, as the descent
// tests it; a prefetch never faults.
[[gnu::always_inline]] inline void prefetchAhead(protean link, struct type* t, struct type* strings, size_t key,
                                                 size_t left, size_t right) {
  const char* child = nullptr;
  if (!objectAt(link, child) || typeAt(child) != t) return;
  prefetchChildren<false, false>(child, left, right);
  const char* copy = nullptr;
  if (!objectAt(wordAt(child, key), copy) || copy == child + kCopyAfter || typeAt(copy) != strings) return;
  __builtin_prefetch(reinterpret_cast<const vessa_string*>(copy)->text.str().data());
}

// The child on the side the comparison picks, chosen by a branch and not a
// select: the child is then loaded on the predicted side before the key's
// comparison is done, and keys near each other, which share most of their
// path, have most levels predicted right. The empty statement keeps the
// compiler from turning the branch into a select.
[[gnu::always_inline]] inline protean childAt(const char* node, int64_t comp, size_t left, size_t right) {
  if (comp > 0) {
    asm volatile("");
    return wordAt(node, right);
  }
  return wordAt(node, left);
}

// Whether tree's type runs the vouched compare, noted in the memo with the
// offset of its root member: the memo's answer in line, the first look at a
// type out of line.
[[gnu::noinline]] bool vouchTree(Memo& m, const Vouched& v, struct type* t) {
  if (!groupRunsSole(t, names().compare, v.compare)) return false;
  m.tree = t;
  m.insertReady = m.lookReady = nullptr;
  static tag* const root = prim_gettag(u"root");
  static tag* const size = prim_gettag(u"size");
  const data_member* r = dataMemberNamed(t, root);
  const data_member* n = dataMemberNamed(t, size);
  m.root = r ? r->offset : 0;
  m.size = n ? n->offset : 0;
  return true;
}
[[gnu::always_inline]] inline bool vouchedTree(Memo& m, const Vouched& v, protean tree) {
  if (!vessa_is_object(tree)) return false;
  struct type* t = object_type(tree);
  return m.tree == t || vouchTree(m, v, t);
}

// Walks key's path from node while every step is vouched for, leaving node
// at the deepest real node reached (or the node the walk could not vouch
// for). Answers the descent's result, the node holding key or the empty node
// it fell off at, when the last step was vouched for too; otherwise 0. Kept
// out of line for each kind of order, so that its loop keeps the order and
// the node type's offsets in registers.
template <class Order>
[[gnu::noinline]] protean walkWith(Memo& m, const Vouched& v, protean& node, Order order) {
  const NodeType* t = &nodeType(m, object_type(node), v);
  if (!t->walkable) return 0;
  if (t->empty) return node;
  struct type* type = t->type;
  size_t key = t->key, left = t->left, right = t->right;
  // Every node the walk meets passed the test of objectAt, so its address
  // gives its word back.
  const char* at = static_cast<const char*>(vessa_unbox_object(node));
  protean found = 0;
  struct type* const strings = global_string_proto->type;
  for (;;) {
    // As the insertion's descent fetches ahead.
    prefetchChildren<true, Order::kReadsTexts>(at, left, right);
    if constexpr (Order::kReadsTexts) {
      prefetchAhead(wordAt(at, left), type, strings, key, left, right);
      prefetchAhead(wordAt(at, right), type, strings, key, left, right);
    }
    int64_t comp = 0;
    if (!order(wordAt(at, key), comp)) break;
    if (comp == 0) {
      found = object_word(at);
      break;
    }
    protean next = childAt(at, comp, left, right);
    const char* nextAt = nullptr;
    if (!objectAt(next, nextAt)) break;
    // A child of the node's own type is a real node the walk steps to; the
    // type of another is looked up in the memo, whose slots stay as they
    // are until a lookup.
    if (typeAt(nextAt) != type) [[unlikely]] {
      t = &nodeType(m, typeAt(nextAt), v);
      if (!t->walkable) break;
      if (t->empty) {
        found = next;
        break;
      }
      type = t->type;
      key = t->key;
      left = t->left;
      right = t->right;
    }
    at = nextAt;
  }
  node = object_word(at);
  return found;
}

template <class Key>
protean walk(Memo& m, const Vouched& v, protean& node, const Key& key) {
  const char* at = nullptr;
  if (!objectAt(node, at)) return 0;
  const KeyOrder order(m, key);
  return order.run([&](auto o) { return walkWith(m, v, node, o); });
}

// tree_base_pathEnd(tree, from, key): the node the descent for key from
// from would stop at, or the deepest real node before it (the one holding
// key, or the one whose empty child ends the search), or the first node
// whose step the walk cannot vouch for. From that node the script's loop
// makes the same calls it would have made there, so everything a script
// sees, the answer of the descent included, stays as it was.
void* tree_base_pathend(vessa_thread** slot) {
  protean node = nativeArg(slot, 1);
  const Vouched* v = vouched.load(std::memory_order_acquire);
  Memo& m = refreshedMemo();
  if (v && vouchedTree(m, *v, nativeArg(slot, 0))) walk(m, *v, node, nativeArg(slot, 2));
  return nativeReturn(slot, node);
}

// tree_base_search(tree, key): the whole descent from tree's root, the node
// holding key or the empty node where it fell off, when every call of it is
// vouched for; void otherwise, and the script's descent runs instead.
void* tree_base_search(vessa_thread** slot) {
  protean tree = nativeArg(slot, 0);
  const Vouched* v = vouched.load(std::memory_order_acquire);
  Memo& m = refreshedMemo();
  protean found = 0;
  if (v && vouchedTree(m, *v, tree) && m.root) {
    protean node = member(tree, m.root);
    found = walk(m, *v, node, nativeArg(slot, 1));
  }
  return nativeReturn(slot, found ? found : object_word(global_void_proto));
}

struct type* namedType(const char16_t* name) {
  tag* t = prim_gettag(name);
  any* proto = globalRuntime->prototype(t->type_index);
  return proto && proto->type->name == t ? proto->type : nullptr;
}

// Records the core library's own compare and isNotA, once: called by its
// body right after tree_base and the empty node are defined.
void* tree_base_vouch(vessa_thread** slot) {
  std::call_once(vouchOnce, [] {
    struct type* base = namedType(u"tree_base");
    struct type* empty = namedType(u"tree_nullNode");
    const member_method* compare = base ? soleGroupMember(base, names().compare) : nullptr;
    const member_method* isNotA = empty ? soleGroupMember(empty, names().isNotA) : nullptr;
    if (!compare || !isNotA) return;
    // Lives as long as the process, as the core library's code does.
    vouched.store(new Vouched{compare->entry, isNotA->entry, empty->name}, std::memory_order_release);
  });
  return nativeReturn(slot, object_word(global_void_proto));
}

// ---------------------------------------------------------------------------
// The map's insertion road

// Every call the script's insertion makes, as the core library defined it:
// on the tree's own type (checked per tree type), and on the node types the
// road makes and meets, whose data members it then reads and writes in place.
struct MapVouched {
  struct Expect {
    struct type* type;
    tag* name;
    vessa9_func entry;
  };
  struct type* node = nullptr;   // map_node
  struct type* empty = nullptr;  // tree_nullNode
  std::vector<Expect> onNodes;
  std::vector<Expect> onTree;  // their type is the map's, checked on the tree's
  // The lookups' calls: tree_base's get, which map's get and invoke ask for,
  // and getNode, checked on the tree's type.
  std::vector<Expect> lookup;
  std::vector<Expect> lookupOnTree;
  uint32_t key = 0, value = 0, left = 0, right = 0, up = 0, red = 0;
};
std::atomic<const MapVouched*> mapVouched{nullptr};
std::once_flag mapVouchOnce;

bool allRunSole(const std::vector<MapVouched::Expect>& list, struct type* on) {
  for (const MapVouched::Expect& e : list)
    if (!groupRunsSole(on ? on : e.type, e.name, e.entry)) return false;
  return true;
}

// The offset of t's data member of name, when the call of name (or of
// name=, for a setter) is that member's accessor.
bool accessorOffset(struct type* t, tag* name, bool setter, uint32_t& offset) {
  for (uint32_t i = t->data_member_count; i-- > 0;) {
    if (t->data_members[i].name != name) continue;
    AccessorPair pair = vessa9_accessor_pair(i);
    tag* call = setter ? prim_gettag((std::u16string(name->name) + u"=").c_str()) : name;
    if (!groupRunsSole(t, call, setter ? pair.setter : pair.getter)) return false;
    offset = t->data_members[i].offset;
    return true;
  }
  return false;
}

bool nodeMember(struct type* t, const char16_t* name, uint32_t& offset) {
  uint32_t setterOffset = 0;
  tag* n = prim_gettag(name);
  return accessorOffset(t, n, false, offset) && accessorOffset(t, n, true, setterOffset) && setterOffset == offset;
}

bool stillNamed(struct type* t) {
  any* proto = globalRuntime->prototype(t->name->type_index);
  return proto && proto->type == t;
}

// What the plans of the node types pick for the calls whose groups hold
// more than one member: isA(::tree_nullNode) on either kind of node, and a
// map_node's onCompare of either kind (==), which must be the root type's.
Pick nodePlans(const MapVouched& mv) {
  protean node = object_word(globalRuntime->prototype(mv.node->name->type_index));
  protean empty = object_word(globalRuntime->prototype(mv.empty->name->type_index));
  Pick picked[] = {picks(mv.node, names().isA, object_word(mv.empty->name), &null_isa),
                   picks(mv.empty, names().isA, object_word(mv.empty->name), &null_isa),
                   picks(mv.node, names().onCompare, node, &null_oncompare),
                   picks(mv.node, names().onCompare, empty, &null_oncompare)};
  Pick all = Pick::kNative;
  for (Pick p : picked) {
    if (p == Pick::kOther) return p;
    if (p == Pick::kUnbuilt) all = p;
  }
  return all;
}

// Whether the node types still run what the core library vouched for; asked
// again while a plan waits to be built.
[[gnu::always_inline]] inline bool nodesOpen(Memo& m, const MapVouched& mv) {
  if (m.nodes == Memo::Road::kUnknown) [[unlikely]] {
    if (!stillNamed(mv.node) || !stillNamed(mv.empty) || !allRunSole(mv.onNodes, nullptr)) {
      m.nodes = Memo::Road::kClosed;
    } else {
      Pick p = nodePlans(mv);
      if (p != Pick::kUnbuilt) m.nodes = p == Pick::kNative ? Memo::Road::kOpen : Memo::Road::kClosed;
    }
  }
  return m.nodes == Memo::Road::kOpen;
}

// Whether tree's type makes the core library's calls of the insertion, with
// the offsets of its root and size members noted in the memo: the memo's
// answer in line, the first look at a type out of line.
[[gnu::noinline]] bool insertTree(Memo& m, const MapVouched& mv, struct type* t) {
  static tag* const root = prim_gettag(u"root");
  static tag* const size = prim_gettag(u"size");
  uint32_t rootOffset = 0, sizeOffset = 0, rootSetter = 0;
  if (!allRunSole(mv.onTree, t) || !accessorOffset(t, root, false, rootOffset) ||
      !accessorOffset(t, root, true, rootSetter) || rootSetter != rootOffset ||
      !accessorOffset(t, size, true, sizeOffset))
    return false;
  m.inserting = t;
  m.insertReady = nullptr;
  m.insertRoot = rootOffset;
  m.insertSize = sizeOffset;
  return true;
}
[[gnu::always_inline]] inline bool insertingTree(Memo& m, const MapVouched& mv, struct type* t) {
  return m.inserting == t || insertTree(m, mv, t);
}

// Whether key->asCopy runs the root type's copy: for the two kinds of key
// the walk orders natively, a key given by its text standing for a string.
// Worked out out of line on the generation's first key of each kind.
[[gnu::noinline]] void learnCopies(Memo::Road& road, bool string) {
  static tag* const ascopy = prim_gettag(u"ascopy");
  struct type* t = string ? global_string_proto->type : global_integer_proto->type;
  road = groupRunsSole(t, ascopy, &null_ascopy) ? Memo::Road::kOpen : Memo::Road::kClosed;
}
[[gnu::always_inline]] inline bool copiesPlainly(Memo& m, bool string) {
  Memo::Road& road = string ? m.stringCopy : m.integerCopy;
  if (road == Memo::Road::kUnknown) [[unlikely]]
    learnCopies(road, string);
  return road == Memo::Road::kOpen;
}

// A rotation at the root of tree put child where root was (defined with the
// thread's finger, which keeps the root of the tree it trusts).
void rootRotated(protean tree, protean root, protean child);

// The links of a tree of map_nodes, read and written as the getters and
// setters would: an empty node answers itself for every link and false for
// red, as its methods do.
struct Links {
  const MapVouched& v;
  protean tree;
  uint32_t rootOffset;
  uint32_t sizeOffset;  // 0 for a tree type without a size member
  protean yes = object_word(global_true_proto), no = object_word(global_false_proto);

  protean& at(protean n, uint32_t offset) const { return member(n, offset); }
  bool empty(protean n) const { return object_type(n) == v.empty; }
  protean link(protean n, uint32_t offset) const { return empty(n) ? n : at(n, offset); }
  protean up(protean n) const { return link(n, v.up); }
  protean left(protean n) const { return link(n, v.left); }
  protean right(protean n) const { return link(n, v.right); }
  bool red(protean n) const {
    if (empty(n)) return false;
    protean colour = at(n, v.red);
    if (colour == yes) return true;
    return colour != no && vessa_truth(colour);
  }
  void paint(protean n, bool red) const { at(n, v.red) = red ? yes : no; }
  protean root() const { return at(tree, rootOffset); }
  protean size() const { return sizeOffset ? at(tree, sizeOffset) : 0; }

  // The script's rotations, step for step; node and its child are real, so
  // their links are read without the empty node's test, and so is the link
  // of node's parent when it is real.
  void rotate(protean node, bool toLeft) const {
    const uint32_t near = toLeft ? v.left : v.right, far = toLeft ? v.right : v.left, upAt = v.up;
    const protean child = at(node, far);
    const protean inner = at(child, near);
    at(node, far) = inner;
    if (!empty(inner)) at(inner, upAt) = node;
    const protean parent = at(node, upAt);
    at(child, upAt) = parent;
    if (!empty(parent)) {
      if (node == at(parent, near))
        at(parent, near) = child;
      else
        at(parent, far) = child;
    } else {
      rootRotated(tree, at(tree, rootOffset), child);
      at(tree, rootOffset) = child;
    }
    at(child, near) = node;
    at(node, upAt) = child;
  }

  // private_rebalanceForInsert, step for step, with == as identity (the
  // root type's onCompare, which map_node keeps). The parent and grandparent
  // a pass reads are read once, as no link changes before its rotations.
  // The node a pass starts from is real, as are a red node and a node found
  // to be real, so their links are read without the empty node's test: only
  // a parent and an uncle may be empty nodes. For a new node at level of
  // its path, answers how many levels from the root down keep their links
  // down as they were: those above the one whose child the last pass's
  // rotations change, or all of them.
  int rebalance(protean node, int level) const {
    const uint32_t upAt = v.up, leftAt = v.left, rightAt = v.right;
    int linked = level + 1;
    bool rotated = false;
    for (;;) {
      const protean parent = at(node, upAt);
      if (!red(parent)) break;
      const protean grand = at(parent, upAt);
      if (empty(grand)) break;
      const bool leftSide = parent == at(grand, leftAt);
      const protean uncle = at(grand, leftSide ? rightAt : leftAt);
      if (red(uncle)) {
        paint(parent, false);
        paint(uncle, false);
        node = at(uncle, upAt);
        paint(node, true);
        level -= 2;
        continue;
      }
      // A pass after rotations, which colours only a script set can
      // bring, leaves no level known.
      linked = rotated ? 0 : std::max(level - 2, 0);
      rotated = true;
      if (node == at(parent, leftSide ? rightAt : leftAt)) {
        node = parent;
        rotate(node, leftSide);
      }
      const protean above = at(node, upAt);
      paint(above, false);
      const protean top = at(above, upAt);
      paint(top, true);
      rotate(top, !leftSide);
    }
    paint(root(), false);
    return linked;
  }
};

constexpr int kMaxDepth = 128;

// Whether every node the repair can reach from this path is a map_node or an
// empty node, so that its reads and writes are a map_node's members. Its
// passes climb the path by the nodes' links up, two levels at a time past a
// red parent with a parent and a red uncle (colours the repair has not
// changed yet), painting the uncle's parent; the last pass rotates at most
// at the new node's parent and grandparent, meeting the children of the node
// it starts from, that node's sibling and the grandparent's parent. So the
// path's links up from two levels above that node's down to the leaf must
// be the path, each red uncle's link up its parent, and those children and
// that sibling nodes: the path above stays unread however it is linked, and
// so do the siblings along it, which a growing tree holds far from the cache.
bool repairable(const Links& l, const protean* path, int depth) {
  const MapVouched& v = l.v;
  struct type* const node = v.node;
  struct type* const empty = v.empty;
  const size_t up = v.up, left = v.left, right = v.right;
  auto nodeAt = [](protean n) { return static_cast<const char*>(vessa_unbox_object(n)); };
  auto typed = [=](protean w) {
    const char* c = nullptr;
    return objectAt(w, c) && (typeAt(c) == empty || typeAt(c) == node);
  };
  const char* at = nullptr;
  if (!objectAt(wordAt(nodeAt(path[0]), up), at) || typeAt(at) != empty) return false;
  // Below a black parent the repair ends before its first pass, having read
  // the new node's link up and the root alone.
  if (!l.red(path[depth - 1])) return true;
  int last = depth;
  while (last >= 2 && l.red(path[last - 1])) {
    const char* g = nodeAt(path[last - 2]);
    protean uncle = wordAt(g, left) == path[last - 1] ? wordAt(g, right) : wordAt(g, left);
    if (!typed(uncle)) return false;
    if (!l.red(uncle)) break;
    if (wordAt(nodeAt(uncle), up) != path[last - 2]) return false;
    last -= 2;
  }
  // The path's nodes are real nodes, as the descent met them; the new node,
  // linked to the last of them, is not linked from it yet.
  for (int k = std::max(last - 2, 1); k < depth; ++k)
    if (wordAt(nodeAt(path[k]), up) != path[k - 1]) return false;
  if (last < 2) return true;
  const char* parent = nodeAt(path[last - 1]);
  if (!typed(wordAt(parent, left)) || !typed(wordAt(parent, right))) return false;
  if (last == depth) return true;
  const char* start = nodeAt(path[last]);
  return typed(wordAt(start, left)) && typed(wordAt(start, right));
}

// The insertion's descent over map_nodes from curr, the node at level start
// of a path whose first start nodes, with their keys' words, path and keys
// hold already (the tree's root at level 0): answers the node holding key,
// or the empty node the descent fell off at, with the real nodes it passed
// in path, with Keys their keys' words in keys, and their number in depth,
// comp holding the last comparison; 0 at a step the road cannot vouch for.
// Kept out of line for each kind of order, as the walk is, with the results
// written once, so that its loop keeps the order and the offsets in
// registers.
template <bool Keys, class Order>
[[gnu::noinline]] protean descendWith(const Links& l, Order order, protean* path, protean* keys, int start,
                                      protean curr, int& depth, int64_t& comp) {
  const size_t key = l.v.key, left = l.v.left, right = l.v.right;
  struct type* const node = l.v.node;
  struct type* const strings = global_string_proto->type;
  protean* const full = path + kMaxDepth;
  protean* passed = path + start;
  protean* passedKeys = keys + start;
  int64_t last = 0;
  for (;;) {
    const char* at = nullptr;
    if (!objectAt(curr, at)) return 0;
    struct type* t = typeAt(at);
    if (t != node) [[unlikely]] {
      if (t != l.v.empty) return 0;
      break;
    }
    if (passed == full) return 0;
    // The copies and their texts with the nodes, as every key's copy that is
    // a string lies after its node with its text; for an order that reads
    // long keys' texts, from the children fetched a level ago their own
    // children's nodes too: in a tree grown past the cache a scrambled
    // insertion otherwise waits at each level for the node, then its key,
    // then the key's text, one miss after the other. A short key's order
    // would only pay for them.
    prefetchChildren<true, Order::kReadsTexts>(at, left, right);
    if constexpr (Order::kReadsTexts) {
      prefetchAhead(wordAt(at, left), node, strings, key, left, right);
      prefetchAhead(wordAt(at, right), node, strings, key, left, right);
    }
    const protean nodeKey = wordAt(at, key);
    if (!order(nodeKey, last)) return 0;
    if (last == 0) break;
    *passed++ = curr;
    if constexpr (Keys) *passedKeys++ = nodeKey;
    curr = childAt(at, last, left, right);
  }
  depth = static_cast<int>(passed - path);
  comp = last;
  return curr;
}

// The path of the thread's last descent in a tree, root first, to the node
// holding its key or the new node made for it, with each node's key word as
// the descent met it: the descents write their paths here. A key next to
// the last one (as keys taken in turn mostly are) shares all but the last
// levels of its path, and the descent may start where the path's keys bound
// it from both sides: in an ordered tree the comparisons above that node
// turn as they did for the last key. Only the levels whose turns are in
// order are kept, as a script may have linked or keyed nodes out of order:
// all of them in the tree the thread last saw filled natively from empty, as
// long as no node was stored into since and its root is the one the thread's
// insertions left, and otherwise those orderedLevels finds. Under the link
// epoch and tree size the path was kept at, nothing has changed it but this
// thread's own insertions, which keep it up; otherwise its words are only
// compared until each node is found linked from the tree's root again, so a
// node the pool has freed since is never read.
struct Finger {
  protean tree = 0;
  int depth = 0;        // the levels of path that hold the last path
  uint64_t serial = 0;  // counts the descents, whose paths overwrite path
  int skip = 0;         // descents left to start from the root, after a miss
  int backoff = 0;      // the number of them the last miss set, 0 after a hit
  int from = 0;         // the level the current descent started at
  uint64_t opened = 0;  // the link epoch the current descent started under
  uint64_t epoch = 0;   // the one the path was kept under
  protean size = 0;     // the tree's size then, 0 for none
  protean trusted = 0;  // the tree filled natively from empty
  protean trustedRoot = 0;
  uint64_t trustedStores = 0;  // the link stores when it was last found so
  protean path[kMaxDepth + 1] = {};
  protean keys[kMaxDepth + 1] = {};
};
[[gnu::tls_model("initial-exec")]] thread_local Finger finger;

// The level the descent for key in l's tree starts from, with curr set to
// its node, the levels above it holding their nodes in the finger still:
// the deepest level of the last path, still linked from the root as it
// was, whose bounds hold the key, climbing past a few bounds at most; a
// bound equal to the key is the node found, at its own level, and sets met.
// 0, with curr the root, otherwise. After a miss the next descents start from
// the root for a while, doubling with each miss, so that keys in no order pay
// little for the look.
template <class Order>
int fingerStart(const Links& l, const Order& order, protean& curr, bool& met) {
  Finger& f = finger;
  curr = l.root();
  if (f.skip > 0) {
    --f.skip;
    return 0;
  }
  if (f.tree != l.tree || f.depth < 4 || f.path[0] != curr) return 0;
  const size_t key = l.v.key, left = l.v.left, right = l.v.right;
  // Unchanged since it was kept, or else the levels still linked as they
  // were, each a map_node (a word once a node's may now be an empty node's)
  // and each above the last one holding the key it held.
  struct type* const node = l.v.node;
  int s = 0;
  if (f.epoch == f.opened && f.size && f.size == l.size()) s = f.depth - 1;
  else for (;;) {
    const char* at = static_cast<const char*>(vessa_unbox_object(f.path[s]));
    if (typeAt(at) != node) {
      if (s == 0) return 0;
      --s;
      break;
    }
    if (s + 1 == f.depth) break;
    const protean next = f.path[s + 1];
    if (wordAt(at, key) != f.keys[s] || (wordAt(at, right) != next && wordAt(at, left) != next)) break;
    ++s;
  }
  // The nearest level above s whose node bounds it from below (its right
  // child is on the path) or from above; -1 for none.
  auto bound = [&](int from, bool below) {
    for (int i = from - 1; i >= 0; --i)
      if ((wordAt(static_cast<const char*>(vessa_unbox_object(f.path[i])), right) == f.path[i + 1]) == below) return i;
    return -1;
  };
  auto startAt = [&](int level, bool holding = false) {
    curr = f.path[level];
    met = holding;
    f.backoff = 0;
    return level;
  };
  // Climbing, a failed side's bound moves to the next node above bounding
  // that side, and only that side is ordered again; a side that held holds
  // above too, where the bounds are looser.
  bool loHolds = false, hiHolds = false;
  for (int climbs = 0; s >= 1 && climbs < 4; ++climbs) {
    int64_t c = 0;
    if (!loHolds) {
      const int lo = bound(s, true);
      if (lo >= 0) {
        if (!order(f.keys[lo], c)) break;
        if (c == 0) return startAt(lo, true);
        if (c < 0) {
          s = lo;
          continue;
        }
      }
      loHolds = true;
    }
    if (!hiHolds) {
      const int hi = bound(s, false);
      if (hi >= 0) {
        if (!order(f.keys[hi], c)) break;
        if (c == 0) return startAt(hi, true);
        if (c > 0) {
          s = hi;
          continue;
        }
      }
      hiHolds = true;
    }
    return startAt(s);
  }
  f.backoff = f.backoff ? std::min(2 * f.backoff, 64) : 1;
  f.skip = f.backoff;
  return 0;
}

// Whether a lies before b in the order the descents give keys of their
// kind: two strings or two inline integers; false for any other pair.
bool before(protean a, protean b) {
  if (vessa_is_inline_int(a)) return vessa_is_inline_int(b) && vessa_unbox_int(a) < vessa_unbox_int(b);
  if (!isString(a) || !isString(b)) return false;
  return stringOrder(as_object<vessa_string>(a)->text.str(), as_object<vessa_string>(b)->text.str()) < 0;
}

// Whether l's tree is the thread's tree filled natively from empty (or found
// sound and in order while small), with no node stored into since and the
// root its last insertion left: every path of it is in order, and every
// link the insertions' repair reaches is one the native insertions made.
[[gnu::always_inline]] inline bool trusted(const Links& l) {
  const Finger& f = finger;
  return f.trusted == l.tree && f.trustedStores == vessa9_linkStores() && f.trustedRoot == l.root();
}
void trust(const Links& l) {
  Finger& f = finger;
  f.trusted = l.tree;
  f.trustedRoot = l.root();
  f.trustedStores = vessa9_linkStores();
}
void rootRotated(protean tree, protean root, protean child) {
  Finger& f = finger;
  if (f.trusted == tree && f.trustedRoot == root) f.trustedRoot = child;
}

// Whether the subtree at n, whose parent is parent (for the root, 0: any
// empty node), of at most levels levels, is sound and in order: each node a
// map_node linked up to its parent, whose children are map_nodes or empty
// nodes, its key after the last one met, at most size nodes in all.
bool soundFrom(const Links& l, protean n, protean parent, int levels, int64_t size, int64_t& met, protean& last) {
  if (!vessa_is_object(n)) return false;
  if (l.empty(n)) return true;
  if (!levels || object_type(n) != l.v.node) return false;
  const protean up = l.at(n, l.v.up);
  if (parent ? up != parent : !vessa_is_object(up) || !l.empty(up)) return false;
  if (!soundFrom(l, l.at(n, l.v.left), n, levels - 1, size, met, last)) return false;
  const protean key = l.at(n, l.v.key);
  if (++met > size || (met > 1 && !before(last, key))) return false;
  last = key;
  return soundFrom(l, l.at(n, l.v.right), n, levels - 1, size, met, last);
}

// Whether l's tree, of size nodes, at most kWalked, is sound and holds its
// keys in order, walked whole: as a tree the script's road began holds no
// more than its first few keys when the native road takes over.
constexpr int64_t kWalked = 4;
bool inOrder(const Links& l, int64_t size) {
  int64_t met = 0;
  protean last = 0;
  return soundFrom(l, l.root(), 0, static_cast<int>(kWalked), size, met, last) && met == size;
}

// How many levels of the finger's path, the node at depth the last, a
// descent may start from: those above the first level whose key does not lie
// after the key of the nearest level above that turns the same way, right
// turns rising and left turns falling, as in an ordered tree, so that a key
// within a level's nearest bounds turns at every level above it as the path
// does. The levels above from are in order already; each one below costs a
// comparison. Out of line, as a trusted tree's path never asks it.
[[gnu::noinline]] int orderedLevels(const Links& l, const Finger& f, int from, int depth) {
  const size_t right = l.v.right;
  auto turnsRight = [&](int i) {
    return wordAt(static_cast<const char*>(vessa_unbox_object(f.path[i])), right) == f.path[i + 1];
  };
  int lastRight = -1, lastLeft = -1;
  for (int i = from; i-- > 0 && (lastRight < 0 || lastLeft < 0);) {
    int& last = turnsRight(i) ? lastRight : lastLeft;
    if (last < 0) last = i;
  }
  for (int j = from; j < depth; ++j) {
    const bool toRight = turnsRight(j);
    int& last = toRight ? lastRight : lastLeft;
    if (last >= 0 && !(toRight ? before(f.keys[last], f.keys[j]) : before(f.keys[j], f.keys[last]))) return j + 1;
    last = j;
  }
  return depth + 1;
}

// Keeps the path the descent numbered serial wrote, depth levels down to
// node, which holds key, when no other descent has written the finger since
// and the next descent looks at it: one that starts from the root anyway
// has the descent write no keys. Inline, with the untrusted tree's look at
// its levels out of line, as a trusted tree's path costs a few stores.
[[gnu::always_inline]] inline void keptPath(const Links& l, int depth, protean node, protean key) {
  Finger& f = finger;
  f.tree = l.tree;
  f.path[depth] = node;
  f.keys[depth] = key;
  f.depth = trusted(l) ? depth + 1 : orderedLevels(l, f, std::min(f.from, depth), depth);
  f.epoch = f.opened;
  f.size = l.size();
}
[[gnu::always_inline]] inline void kept(const Links& l, uint64_t serial, int depth, protean node, protean key) {
  const Finger& f = finger;
  if (f.serial == serial && f.skip <= 0) keptPath(l, depth, node, key);
}

// After the insertion numbered serial rebalanced its tree: only the first
// linked levels of its path keep their links down.
void keptLinked(uint64_t serial, int linked) {
  Finger& f = finger;
  if (f.serial == serial && f.depth > linked) f.depth = linked;
}

// The descent for key, from the deepest level of the thread's last path
// that bounds it, its path written in the finger as descendWith writes it;
// the finger keeps it, with the node found, for the next key. An insertion
// adds the node it makes (kept). A bound of the path that holds the key is
// the node found: a descent from it would stop there at once, with the
// levels above it as its path.
protean descend(const Links& l, const KeyOrder& order, int& depth, int64_t& comp) {
  Finger& f = finger;
  ++f.serial;
  f.opened = vessa9_linkEpoch();
  return order.run([&](auto o) {
    protean curr = 0;
    bool met = false;
    const int start = fingerStart(l, o, curr, met);
    f.from = start;
    f.depth = 0;
    protean found = curr;
    if (met) {
      depth = start;
      comp = 0;
    } else {
      found = f.skip > 0 ? descendWith<false>(l, o, f.path, f.keys, start, curr, depth, comp)
                         : descendWith<true>(l, o, f.path, f.keys, start, curr, depth, comp);
    }
    if (found && !l.empty(found)) kept(l, f.serial, depth, found, l.at(found, l.v.key));
    return found;
  });
}

// A new node and a string's block of size bytes made in one step, the
// string's block right after the node's, where the descents look for a
// key's copy (kCopyAfter): for a map_node made whole from its recipe's
// image, while a span of the pool has room for both. The string's block,
// to be filled by the caller, and the node; null, having made nothing,
// otherwise. Nothing collects.
void* carvedAfterNode(gc_pool& pool, uint16_t stringConfig, uint32_t size, const creation_recipe* recipe,
                      protean& node) {
  if (recipe->fresh_count || recipe->image->size != kNodeSize) return nullptr;
  void* made = pool.alloc_adjacent(recipe->config, kNodeSize, stringConfig, size);
  if (!made) return nullptr;
  node = object_word(imageInto(made, recipe));
  return gc_pool::block_after(made);
}

uint16_t stringConfig() { return globalRuntime->objConfigOf(global_string_proto->type); }

// A new string of size code points at text, as the copy of a plain string
// of that text is, with its text beside it, and a new node made side by
// side, so that the node, the key's string and its text lie together where
// the descents look for them. False, having made nothing, when no span has
// room for both.
bool madeSideBySide(gc_pool& pool, const int* text, size_t size, const creation_recipe* recipe, protean& copy,
                    protean& node) {
  void* block = carvedAfterNode(pool, stringConfig(), stringBesideSize(size), recipe, node);
  if (!block) return false;
  copy = object_word(stringBesideInto(block, text, size));
  return true;
}

// The text of a key that is a plain string, which its copy holds as a new
// string of it; null for any other key.
const StringText* plainText(protean key) {
  const char* at = nullptr;
  if (!objectAt(key, at)) return nullptr;
  const any* source = reinterpret_cast<const any*>(at);
  if (!copiesAsInlineStringOf(source->type, source->size)) return nullptr;
  return &reinterpret_cast<const vessa_string*>(source)->text.str();
}

// The key's copy and a new node made side by side, for a key that is a plain
// string.
bool madeSideBySide(gc_pool& pool, protean key, const creation_recipe* recipe, protean& copy, protean& node) {
  const StringText* text = plainText(key);
  return text && madeSideBySide(pool, text->data(), text->size(), recipe, copy, node);
}

// The same for a key given by its text, which stands for a plain string.
bool madeSideBySide(gc_pool& pool, const TextKey& key, const creation_recipe* recipe, protean& copy,
                    protean& node) {
  return madeSideBySide(pool, key.text, static_cast<size_t>(key.size), recipe, copy, node);
}

// A new string of size code points at text with its text beside it, as the
// key's copy. May collect.
protean stringCopy(vessa_thread** slot, const int* text, size_t size) {
  return object_word(stringBesideInto(allocWholeBlock(slot, stringConfig(), stringBesideSize(size)), text, size));
}

// The key's copy made apart from its node: key->asCopy, which for a plain
// string is a new string of its text, or for a key given by its text a new
// string of it. May collect: the caller keeps the key reachable.
protean keyCopy(vessa_thread** slot, protean key) {
  const StringText* text = plainText(key);
  return text ? stringCopy(slot, text->data(), text->size()) : prim_ascopy(slot, key);
}
protean keyCopy(vessa_thread** slot, const TextKey& key) {
  return stringCopy(slot, key.text, static_cast<size_t>(key.size));
}

// The key's word, 0 for a key given by its text: no copy is ever that.
protean keyWord(protean key) { return key; }
protean keyWord(const TextKey&) { return 0; }

bool isStringKey(protean key) { return isString(key); }
bool isStringKey(const TextKey&) { return true; }

// Whether the pair type's first and second are the runtime's own, which the
// script's insertion reads its key and value with: worked out out of line
// on the generation's first insertion.
[[gnu::noinline]] void learnPairs(Memo& m) {
  struct type* t = global_pair_proto->type;
  static tag* const first = prim_gettag(u"first");
  static tag* const second = prim_gettag(u"second");
  m.pairs = typeMethodsAreOwn(t, first) && typeMethodsAreOwn(t, second) ? Memo::Road::kOpen : Memo::Road::kClosed;
}
[[gnu::always_inline]] inline bool pairsReadPlainly(Memo& m) {
  if (m.pairs == Memo::Road::kUnknown) [[unlikely]]
    learnPairs(m);
  return m.pairs == Memo::Road::kOpen;
}

// map_nativeInsert(map, element): the insertion of the pair element's key and
// value, answering true when it was made and false, having changed nothing,
// when element is not a plain pair or the insertion was declined.
void* map_nativeinsert(vessa_thread** slot) {
  protean element = nativeArg(slot, 1);
  bool made = vessa_is_object(element) && object_type(element) == global_pair_proto->type &&
              map_insertNatively(slot, nativeArg(slot, 0), as_object<pair>(element)->first,
                                 as_object<pair>(element)->second);
  return nativeReturn(slot, object_word(made ? global_true_proto : global_false_proto));
}

// ---------------------------------------------------------------------------
// The map's lookup road

// Whether tree's type makes the core library's calls of a lookup, beyond the
// descent's and the node types' own: getNode and tree_base's get, and a
// map_node's isA(::map_node), which find asks. Not kept while that plan
// waits to be built. The memo's answer in line, the first look at a type
// out of line.
[[gnu::noinline]] bool lookTree(Memo& m, const MapVouched& mv, struct type* t) {
  if (!allRunSole(mv.lookupOnTree, t) || !allRunSole(mv.lookup, nullptr) ||
      picks(mv.node, names().isA, object_word(mv.node->name), &null_isa) != Pick::kNative)
    return false;
  m.looking = t;
  m.lookReady = nullptr;
  return true;
}
[[gnu::always_inline]] inline bool lookingTree(Memo& m, const MapVouched& mv, struct type* t) {
  return m.looking == t || lookTree(m, mv, t);
}

// Whether tree's lookups are the core library's, as lookedUp asks, noted
// in the memo for its type: out of line, as the memo answers it after the
// generation's first lookup.
[[gnu::noinline]] bool readyToLook(Memo& m, protean tree) {
  const Vouched* v = vouched.load(std::memory_order_acquire);
  const MapVouched* mv = mapVouched.load(std::memory_order_acquire);
  if (!v || !mv || !vouchedTree(m, *v, tree) || !m.root || !nodesOpen(m, *mv) ||
      !lookingTree(m, *mv, object_type(tree)))
    return false;
  m.lookReady = object_type(tree);
  return true;
}

// The map_node holding key, when every call of the script's lookup road
// would be the core library's; 0 when key is missing or some call is not,
// and the script's road then runs, making every call it makes.
template <class Key>
protean lookedUp(protean tree, const Key& key) {
  Memo& m = refreshedMemo();
  if (!vessa_is_object(tree) || (m.lookReady != object_type(tree) && !readyToLook(m, tree))) return 0;
  // Both vouched and mapVouched are published, as the memo's answer holds.
  const MapVouched* mv = mapVouched.load(std::memory_order_acquire);
  // The map_nodes' descent, which keeps its path for the next key, and
  // the general walk for the trees it cannot vouch for.
  const KeyOrder order(m, key);
  int depth = 0;
  int64_t comp = 0;
  protean found = order.native() ? descend(Links{*mv, tree, m.root, m.size}, order, depth, comp) : 0;
  if (!found) {
    protean node = member(tree, m.root);
    found = walk(m, *vouched.load(std::memory_order_acquire), node, key);
  }
  return found && object_type(found) == mv->node ? found : 0;
}

// The value of the node found, when there is one and its value is true in a
// condition; 0 otherwise.
protean trueValueOf(protean node) {
  protean value = node ? member(node, mapVouched.load(std::memory_order_relaxed)->value) : 0;
  return value && vessa_truth(value) ? value : 0;
}

}  // namespace

// map_nativeValue(map, key): the value map holds under key, as get, invoke
// and find answer it, when the lookup road is the core library's and the
// value is true in a condition; false otherwise, for the script's road.
void* map_nativevalue(vessa_thread** slot) {
  protean value = trueValueOf(lookedUp(nativeArg(slot, 0), nativeArg(slot, 1)));
  return nativeReturn(slot, value ? value : object_word(global_false_proto));
}

protean map_valueOfText(protean tree, const int32_t* text, int64_t size) {
  return trueValueOf(lookedUp(tree, TextKey{text, size}));
}

namespace {

// map_nativeSet(map, key, value): get='s store of value in the node holding
// key, answering true, when the lookup road is the core library's; false,
// having changed nothing, otherwise.
void* map_nativeset(vessa_thread** slot) {
  protean node = lookedUp(nativeArg(slot, 0), nativeArg(slot, 1));
  if (node) member(node, mapVouched.load(std::memory_order_relaxed)->value) = nativeArg(slot, 2);
  return nativeReturn(slot, object_word(node ? global_true_proto : global_false_proto));
}

// Records the core library's own definitions of every call of the map's
// insertion and lookups, once: called by its body right after map is defined.
void* map_vouch(vessa_thread** slot) {
  std::call_once(mapVouchOnce, [] {
    struct type* map = namedType(u"map");
    struct type* treeNode = namedType(u"tree_node");
    struct type* base = namedType(u"tree_base");
    auto* mv = new MapVouched;
    mv->node = namedType(u"map_node");
    mv->empty = namedType(u"tree_nullNode");
    if (!map || !treeNode || !base || !mv->node || !mv->empty) return;
    bool complete = true;
    auto expect = [&](std::vector<MapVouched::Expect>& list, struct type* t, const char16_t* name) {
      tag* n = prim_gettag(name);
      const member_method* sole = soleGroupMember(t, n);
      if (sole)
        list.push_back({t, n, sole->entry});
      else
        complete = false;
    };
    for (const char16_t* name : {u"size", u"private_rebalanceForInsert", u"private_rotateLeft", u"private_rotateRight"})
      expect(mv->onTree, map, name);
    for (const char16_t* name : {u"onCreate", u"isNotA", u"key", u"key=", u"value", u"value=", u"left", u"left=",
                                 u"right", u"right=", u"up", u"up=", u"red", u"red="})
      expect(mv->onNodes, mv->node, name);
    expect(mv->onNodes, treeNode, u"onCreate");
    expect(mv->lookup, base, u"get");
    expect(mv->lookupOnTree, map, u"getNode");
    for (const char16_t* name : {u"onCreate", u"isNotA", u"left", u"right", u"up", u"red"})
      expect(mv->onNodes, mv->empty, name);
    complete = complete && nodeMember(mv->node, u"key", mv->key) && nodeMember(mv->node, u"value", mv->value) &&
               nodeMember(mv->node, u"left", mv->left) && nodeMember(mv->node, u"right", mv->right) &&
               nodeMember(mv->node, u"up", mv->up) && nodeMember(mv->node, u"red", mv->red);
    if (!complete) return;
    // The finger keeps the nodes' links and keys as it found them, while no
    // store into a node counts.
    mv->node->flags |= type_flag_counted_links;
    // Lives as long as the process, as the core library's code does.
    mapVouched.store(mv, std::memory_order_release);
  });
  return nativeReturn(slot, object_word(global_void_proto));
}

// Whether tree's insertions are the core library's, its keys aside, as
// insertedNatively asks, noted in the memo for its type: out of line, as the
// memo answers it after the generation's first insertion.
[[gnu::noinline]] bool readyToInsert(Memo& m, protean tree) {
  const Vouched* v = vouched.load(std::memory_order_acquire);
  const MapVouched* mv = mapVouched.load(std::memory_order_acquire);
  if (!v || !mv || !pairsReadPlainly(m) || !vouchedTree(m, *v, tree) || !nodesOpen(m, *mv) ||
      !insertingTree(m, *mv, object_type(tree)))
    return false;
  m.insertReady = object_type(tree);
  return true;
}

// The insertion of key and value into tree, the node the script would make
// and its colours included, as map->insert makes it for a pair of them;
// false, having changed nothing, when some call of the script's road is not
// the core library's or its keys are not ordered natively.
template <class Key>
bool insertedNatively(vessa_thread** slot, protean tree, const Key& key, protean value) {
  Memo& m = refreshedMemo();
  if (!vessa_is_object(tree) || (m.insertReady != object_type(tree) && !readyToInsert(m, tree))) return false;
  // Published, as the memo's answer holds.
  const MapVouched* mv = mapVouched.load(std::memory_order_acquire);
  const KeyOrder order(m, key);
  if (!order.native() || !copiesPlainly(m, isStringKey(key))) return false;
  const creation_recipe* nodeRecipe = creationRecipe(mv->node);
  protean size = member(tree, m.insertSize);
  if (!nodeRecipe || !vessa_is_inline_int(size) || !vessa_int_fits_inline(vessa_unbox_int(size) + 1))
    return false;
  Links l{*mv, tree, m.insertRoot, m.size};
  if (vessa_unbox_int(size) <= kWalked && !trusted(l) && inOrder(l, vessa_unbox_int(size))) trust(l);

  int depth = 0;
  int64_t comp = 0;
  protean curr = descend(l, order, depth, comp);
  const protean* path = finger.path;
  const uint64_t serial = finger.serial;
  if (!curr) return false;
  if (!l.empty(curr)) {
    l.at(curr, mv->value) = value;
    return true;
  }
  if (depth && !trusted(l) && !repairable(l, path, depth)) return false;
  // Read before anything is made: the finger, which holds the path, is the
  // thread's and not this insertion's.
  const protean up = depth ? path[depth - 1] : 0;

  // The copy stays pinned until the node holding it is made; the caller keeps
  // the tree, with the empty node curr through it, the key and the value
  // reachable.
  gc_pool& pool = (*slot)->pool;
  protean copy = 0, node = 0;
  if (!madeSideBySide(pool, key, nodeRecipe, copy, node)) {
    copy = keyCopy(slot, key);
    bool pinCopy = vessa_is_object(copy) && copy != keyWord(key);
    if (pinCopy) pool.push_pinned(vessa_unbox_object(copy));
    node = makeFromRecipe(slot, nodeRecipe);
    if (pinCopy) pool.pop_pinned();
  }
  // Where the script makes the node an empty node of its own, and the first
  // node of a map another for its parent, the empty node the descent fell
  // off at stands for them all: an empty node holds no state and is told
  // apart by type alone, and tree_nullNode's creator runs nothing.
  l.at(node, mv->up) = l.at(node, mv->right) = l.at(node, mv->left) = curr;

  l.at(node, mv->key) = copy;
  l.at(node, mv->value) = value;
  l.paint(node, true);
  member(tree, m.insertSize) = vessa_box_int(vessa_unbox_int(size) + 1);
  if (!depth) {
    l.at(tree, m.insertRoot) = node;
    trust(l);
    return true;
  }
  l.at(node, mv->up) = up;
  l.at(up, comp > 0 ? mv->right : mv->left) = node;
  kept(l, serial, depth, node, copy);
  keptLinked(serial, l.rebalance(node, depth));
  return true;
}

}  // namespace

bool map_insertNatively(vessa_thread** slot, protean tree, protean key, protean value) {
  return insertedNatively(slot, tree, key, value);
}

bool map_insertText(vessa_thread** slot, protean tree, const int32_t* text, int64_t size, protean value) {
  // The key's copy is made as a new string of the text, which is what the
  // copy of a string made of it would be while strings are plain.
  const any* proto = global_string_proto;
  return copiesAsInlineStringOf(proto->type, proto->size) && insertedNatively(slot, tree, TextKey{text, size}, value);
}

void tree_base_init_builtins() {
  tag* any = any_tag;
  vessa9_register_natives({
      {unbound_tag, u"tree_base_pathEnd", tree_base_pathend, {any, any, any}},
      {unbound_tag, u"tree_base_search", tree_base_search, {any, any}},
      {unbound_tag, u"tree_base_vouch", tree_base_vouch, {}},
      {unbound_tag, u"map_nativeInsert", map_nativeinsert, {any, any}},
      {unbound_tag, u"map_nativeValue", map_nativevalue, {any, any}},
      {unbound_tag, u"map_nativeSet", map_nativeset, {any, any, any}},
      {unbound_tag, u"map_vouch", map_vouch, {}},
  });
}
