// The native half of the tree that map is built on: a key's search path
// walked natively while every call the script's descent would make on it
// runs a native or a data-member getter, so that the script's own loop takes
// only the last step, from the deepest real node it was handed.
#include <atomic>
#include <mutex>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/calls/vessa9_dispatch_method.h"
#include "runtime/registry/vessa9_accessors.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/bi_string.h"
#include "runtime/types/bi_integer.h"
#include "runtime/types/bi_null.h"
#include "runtime/value/vessa9_globals.h"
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

// The one member of t's group of name, when t dispatches by its groups.
const member_method* soleMember(struct type* t, tag* name) {
  if (!t->dispatch || (t->flags & (type_flag_proxy | type_flag_placeholder))) return nullptr;
  methods_header* g = t->dispatch->findGroup(name);
  if (!g || __atomic_load_n(&g->count, __ATOMIC_ACQUIRE) != 1) return nullptr;
  return __atomic_load_n(&g->members, __ATOMIC_ACQUIRE)[0];
}

bool runsSole(struct type* t, tag* name, vessa9_func entry) {
  const member_method* m = soleMember(t, name);
  return m && entry && m->entry == entry;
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
// given; a group waiting for its plan is built by its next script call.
Pick picks(struct type* t, tag* name, protean argument, vessa9_func native) {
  if (!t->dispatch || (t->flags & (type_flag_proxy | type_flag_placeholder))) return Pick::kOther;
  methods_header* g = t->dispatch->findGroup(name);
  if (!g) return Pick::kOther;
  const MethodPlan* plan = builtMethodPlan(g);
  if (!plan) return Pick::kUnbuilt;
  return methodPlanEntry(plan, &argument, 1) == native ? Pick::kNative : Pick::kOther;
}

// The offset of the data member the getter of name returns, when name's one
// member on t is that getter.
bool getterOffset(struct type* t, tag* name, uint32_t& offset) {
  for (uint32_t i = t->data_member_count; i-- > 0;) {
    if (t->data_members[i].name != name) continue;
    if (!runsSole(t, name, vessa9_accessor_pair(i).getter)) return false;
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
  if (!runsSole(t, n.isNotA, v.isNotA) || isA != Pick::kNative) return r;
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
  bool strings = false;         // a string's onCompare(string) runs the native
  bool integers = false;        // an integer's onCompare(integer) runs the native
};
thread_local Memo memo;

// The thread's memo, read once per walk: each access to a thread_local of
// a shared library is a call.
Memo& refreshedMemo() {
  Memo& m = memo;
  uint64_t g = __atomic_load_n(&vessa9_dispatch_generation, __ATOMIC_ACQUIRE);
  if (g == m.generation) return m;
  m = Memo{};
  m.generation = g;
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

// compare(lhs, rhs) as the vouched method answers it, #lhs->onCompare(#rhs),
// where that call runs a native; false where it would run something else.
bool order(Memo& m, protean lhs, protean rhs, int64_t& out) {
  if (isString(lhs) && isString(rhs)) {
    if (!m.strings &&
        !(m.strings = picks(global_string_proto->type, names().onCompare, rhs, &string_oncompare) == Pick::kNative))
      return false;
    out = stringOrder(as_object<vessa_string>(lhs)->text.str(), as_object<vessa_string>(rhs)->text.str());
    return true;
  }
  if (vessa_is_inline_int(lhs) && vessa_is_inline_int(rhs)) {
    if (!m.integers &&
        !(m.integers = picks(global_integer_proto->type, names().onCompare, rhs, &integer_oncompare) == Pick::kNative))
      return false;
    out = vessa_unbox_int(lhs) - vessa_unbox_int(rhs);
    return true;
  }
  return false;
}

protean member(protean node, uint32_t offset) {
  return *reinterpret_cast<const protean*>(reinterpret_cast<const char*>(as_object<any>(node)) + offset);
}

// tree_base_pathEnd(tree, from, key): the node the descent for key from
// from would stop at, or the deepest real node before it (the one holding
// key, or the one whose empty child ends the search), or the first node
// whose step the walk cannot vouch for. From that node the script's loop
// makes the same calls it would have made there, so everything a script
// sees, the answer of the descent included, stays as it was.
void* tree_base_pathend(vessa_thread** slot) {
  protean tree = nativeArg(slot, 0);
  protean node = nativeArg(slot, 1);
  protean key = nativeArg(slot, 2);
  const Vouched* v = vouched.load(std::memory_order_acquire);
  if (!v || !vessa_is_object(tree)) return nativeReturn(slot, node);
  Memo& m = refreshedMemo();
  struct type* treeType = object_type(tree);
  if (m.tree != treeType) {
    if (!runsSole(treeType, names().compare, v->compare)) return nativeReturn(slot, node);
    m.tree = treeType;
  }
  while (vessa_is_object(node)) {
    const NodeType& t = nodeType(m, object_type(node), *v);
    if (!t.walkable || t.empty) break;
    int64_t comp = 0;
    if (!order(m, key, member(node, t.key), comp) || comp == 0) break;
    protean next = member(node, comp > 0 ? t.right : t.left);
    if (!vessa_is_object(next)) break;
    const NodeType& n = nodeType(m, object_type(next), *v);
    if (!n.walkable || n.empty) break;
    node = next;
  }
  return nativeReturn(slot, node);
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
    const member_method* compare = base ? soleMember(base, names().compare) : nullptr;
    const member_method* isNotA = empty ? soleMember(empty, names().isNotA) : nullptr;
    if (!compare || !isNotA) return;
    // Lives as long as the process, as the core library's code does.
    vouched.store(new Vouched{compare->entry, isNotA->entry, empty->name}, std::memory_order_release);
  });
  return nativeReturn(slot, object_word(global_void_proto));
}

}  // namespace

void tree_base_init_builtins() {
  tag* any = any_tag;
  vessa9_register_natives({
      {unbound_tag, u"tree_base_pathEnd", tree_base_pathend, {any, any, any}},
      {unbound_tag, u"tree_base_vouch", tree_base_vouch, {}},
  });
}
