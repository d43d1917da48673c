// The native walk of a map's nodes in key order.
#include "runtime/types/map_walk.h"

#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Looks up the map records' types and member offsets by name, then reads a map's tree through
// those raw offsets. findMapShape must have succeeded before mapEntries uses the shape, as
// memberAt checks nothing itself. The walk goes in key order without a stack, climbing the up
// links instead, and one step count shared by its loops ends it when links form a cycle.
bool memberOffset(const struct type* t, const tag* name, uint32_t& offset) {
  const data_member* m = dataMemberNamed(t, name);
  if (m) offset = m->offset;
  return m;
}

protean memberAt(protean object, uint32_t offset) {
  return *reinterpret_cast<const protean*>(static_cast<const char*>(vessa_unbox_object(object)) + offset);
}

}  // namespace

bool findMapShape(MapShape& s) {
  // Interned once: a tag lives as long as the process.
  static tag* const names[] = {prim_gettag(u"map"),   prim_gettag(u"map_node"), prim_gettag(u"tree_nullNode"),
                               prim_gettag(u"root"),  prim_gettag(u"size"),     prim_gettag(u"key"),
                               prim_gettag(u"value"), prim_gettag(u"left"),     prim_gettag(u"right"),
                               prim_gettag(u"up")};
  s.map = typeOfName(names[0]);
  s.node = typeOfName(names[1]);
  s.empty = typeOfName(names[2]);
  return s.map && s.node && s.empty && memberOffset(s.map, names[3], s.root) && memberOffset(s.map, names[4], s.size) &&
         memberOffset(s.node, names[5], s.key) && memberOffset(s.node, names[6], s.value) &&
         memberOffset(s.node, names[7], s.left) && memberOffset(s.node, names[8], s.right) &&
         memberOffset(s.node, names[9], s.up);
}

bool mapEntries(const MapShape& s, protean map, std::vector<protean>& out) {
  protean count = memberAt(map, s.size);
  if (!vessa_is_inline_int(count)) return false;
  int64_t left = vessa_unbox_int(count);
  size_t steps = 0;
  // In a well-linked tree a node costs at most three steps: one down to it, one up from it and one
  // to output it. A map of size 10 is allowed 104.
  const size_t stepLimit = 4 * static_cast<size_t>(left > 0 ? left : 0) + 64;
  auto isNode = [&](protean w) { return vessa_is_object(w) && object_type(w) == s.node; };
  auto isEmpty = [&](protean w) { return vessa_is_object(w) && object_type(w) == s.empty; };
  auto descendLeft = [&](protean n, protean& found) {
    while (isNode(n)) {
      protean next = memberAt(n, s.left);
      if (isEmpty(next)) break;
      if (++steps > stepLimit) return false;
      n = next;
    }
    found = n;
    return isNode(n) || isEmpty(n);
  };
  protean node = voidWord();
  bool first = true;
  while (left != 0) {
    if (first) {
      if (!descendLeft(memberAt(map, s.root), node)) return false;
      first = false;
    } else if (isEmpty(memberAt(node, s.right))) {
      // Without a right subtree, the next node is the first ancestor reached from its left side,
      // so the climb passes every parent whose right child is the current node.
      protean up = memberAt(node, s.up);
      while (isNode(up) && memberAt(up, s.right) == node) {
        if (++steps > stepLimit) return false;
        node = up;
        up = memberAt(up, s.up);
      }
      if (!isNode(up) && !isEmpty(up)) return false;
      node = up;
    } else if (!descendLeft(memberAt(node, s.right), node)) {
      return false;
    }
    // Reached for an empty tree or after climbing past the root, so the walk ends even if left is
    // not yet 0.
    if (isEmpty(node)) break;
    if (++steps > stepLimit) return false;
    out.push_back(memberAt(node, s.key));
    out.push_back(memberAt(node, s.value));
    --left;
  }
  return true;
}
