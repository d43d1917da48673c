// The string forms the core library gives arrays, staticarrays, pairs and
// maps, written natively into one text in a single walk: each container's
// script form makes its own string and copies its elements' forms into it,
// which costs time and memory quadratic in the nesting.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/types/map_walk.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Containers open at once, past which the form fails rather than grow
// without bound.
constexpr size_t kMaxNesting = 1000000;

// Nesting past which the walk keeps the open containers in a set, so that
// one that holds itself fails as it opens again rather than at kMaxNesting,
// after copying its elements once per level. Shallower walks, the common
// ones, pay nothing for it.
constexpr size_t kCycleWatchDepth = 64;

const char16_t kTooDeep[] = u"Nesting was too deep";

// A value whose form is its own asString's, which the script puts at its
// place in the text: at, in code points.
struct Hole {
  size_t at;
  protean value;
};

class FormWriter {
 public:
  enum class Result { kDone, kDeclined, kTooDeep };

  explicit FormWriter(unistring_t& out) : out_(out) {}

  const std::vector<Hole>& holes() const { return holes_; }

  Result run(protean value) {
    if (Result r = append(value); r != Result::kDone) return r;
    // A value of another kind at the top (a subtype of one of these types)
    // takes the script's road, whose asString would come back here.
    if (!holes_.empty()) return Result::kDeclined;
    while (!open_.empty()) {
      Open& top = open_.back();
      if (top.next == top.count) {
        out_.appendC(")");
        items_.resize(top.base);
        if (watching_) openObjects_.erase(top.object);
        open_.pop_back();
        continue;
      }
      if (top.next) out_.appendC(top.pairs && top.next % 2 ? " = " : ", ");
      protean child = items_[top.base + top.next++];
      if (Result r = append(child); r != Result::kDone) return r;  // may push, which moves top
    }
    return Result::kDone;
  }

 private:
  // An open container: its elements lie in items_ from base on; pairs says
  // they alternate key and value, joined by " = ".
  struct Open {
    const void* object;
    size_t base, count, next;
    bool pairs;
  };

  // Whether o may open now: not while it is open already, which only a
  // container holding itself, directly or further down, comes to.
  bool mayOpen(const void* o) {
    if (open_.size() == kMaxNesting) return false;
    if (!watching_) {
      if (open_.size() < kCycleWatchDepth) return true;
      watching_ = true;
      for (const Open& c : open_) openObjects_.insert(c.object);
    }
    return openObjects_.insert(o).second;
  }

  Result append(protean value) {
    if (vessa_is_inline_int(value)) return appendDecimal(out_, vessa_unbox_int(value)), Result::kDone;
    if (vessa_is_decimal(value)) return appendDecimalValue(out_, vessa_unbox_decimal(value)), Result::kDone;
    const any* o = as_object<const any>(value);
    if (appendPlainText(out_, o)) return Result::kDone;
    const tag* kind = o->type->name;
    if (kind == array_tag) {
      auto& v = reinterpret_cast<const vessa_array*>(o)->elements;
      return openContainer(o, "array(", v.begin, v.end, false);
    } else if (kind == staticarray_tag) {
      auto* a = reinterpret_cast<const staticarray*>(o);
      return openContainer(o, "staticarray(", a->begin, a->end, false);
    } else if (kind == pair_tag) {
      auto* p = reinterpret_cast<const pair*>(o);
      const protean both[2] = {p->first, p->second};
      return openContainer(o, "(", both, both + 2, true);
    } else if (mapShapeKnown() && o->type == shape_.map) {
      return openMap(value);
    } else {
      holes_.push_back({out_.str().size(), value});
    }
    return Result::kDone;
  }

  Result openContainer(const void* o, const char* opening, const protean* begin, const protean* end, bool pairs) {
    if (!mayOpen(o)) return Result::kTooDeep;
    out_.appendC(opening);
    open_.push_back({o, items_.size(), static_cast<size_t>(end - begin), 0, pairs});
    items_.insert(items_.end(), begin, end);
    return Result::kDone;
  }

  // The map's nodes in the order its forEachNode hands them on; a link that
  // holds anything but a node or an empty one leaves the form to the script.
  Result openMap(protean map) {
    const void* self = vessa_unbox_object(map);
    if (!mayOpen(self)) return Result::kTooDeep;
    size_t base = items_.size();
    if (!mapEntries(shape_, map, items_)) return Result::kDeclined;
    out_.appendC("map(");
    open_.push_back({self, base, items_.size() - base, 0, true});
    return Result::kDone;
  }

  bool mapShapeKnown() {
    if (mapState_ == 0) mapState_ = findMapShape(shape_) ? 1 : -1;
    return mapState_ > 0;
  }

  unistring_t& out_;
  std::vector<Open> open_;
  // The elements of the open containers, one run per container, innermost
  // last. Nothing is allocated in a pool during the walk, so no collection
  // moves or frees what these words refer to.
  std::vector<protean> items_;
  std::vector<Hole> holes_;
  // The open containers once the walk is past kCycleWatchDepth.
  std::unordered_set<const void*> openObjects_;
  bool watching_ = false;
  MapShape shape_;
  int mapState_ = 0;  // 1 once shape_ is found, -1 when it cannot be
};

vessa_string* textPiece(vessa_thread** slot, const StringText& text, size_t from, size_t to) {
  vessa_string* s = newStringOfLength(slot, to - from);
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(to),
            s->text.str().data());
  return s;
}

// The text cut at its holes, the holes' values between the pieces: text,
// value, text, ..., text. The argument, which every value is reached from,
// and the staticarray are pinned while the pieces are made.
void* returnPieces(vessa_thread** slot, const StringText& text, const std::vector<Hole>& holes) {
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(vessa_unbox_object(nativeArg(slot, 0)));
  staticarray* pieces = prim_alloc_staticarray(slot, static_cast<uint32_t>(2 * holes.size() + 1));
  pool.push_pinned(pieces);
  size_t from = 0;
  for (const Hole& h : holes) {
    *pieces->end++ = object_word(textPiece(slot, text, from, h.at));
    *pieces->end++ = h.value;
    from = h.at;
  }
  *pieces->end++ = object_word(textPiece(slot, text, from, text.size()));
  pool.pop_pinned();
  pool.pop_pinned();
  return nativeReturn(slot, object_word(pieces));
}

// string_nativeForm(value): the string form that asString of an array,
// staticarray, pair or map answers on the core library's road, made in one
// walk while every method of that road (the road string_form that
// core/staticarray.vessa vouches for) is the core's or the runtime's own.
// A value whose form the road does not give (a type of the script's own,
// bytes, a keyword) is a hole: the answer is then a staticarray of the
// text's pieces with those values between them, in order, for the script
// to put each value's asString in its place. Void where the map's links are
// not the tree's, and the script's road runs. Fails past kMaxNesting
// containers open at once.
void* string_nativeform(vessa_thread** slot) {
  static CoreRoad road(u"string_form");
  if (!road.holds()) return returnVoid(slot);
  unistring_t text;
  FormWriter writer(text);
  switch (writer.run(nativeArg(slot, 0))) {
    case FormWriter::Result::kDeclined:
      return returnVoid(slot);
    case FormWriter::Result::kTooDeep:
      return prim_dispatch_failure(slot, -1, kTooDeep);
    case FormWriter::Result::kDone:
      break;
  }
  if (!writer.holes().empty()) return returnPieces(slot, text.str(), writer.holes());
  // The value is not needed past this point, so the allocation may collect it.
  vessa_string* result = newString(slot);
  result->text.str().swap(text.str());
  return nativeReturn(slot, object_word(result));
}

}  // namespace

void string_form_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"string_nativeForm", string_nativeform, {any_tag}},
  });
}
