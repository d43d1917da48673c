// The shallow and deep copies of values, rule by built-in kind, into the pool
// of a target thread or outside the pools.
#include "runtime/value/vessa9_copy.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/small_vector.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_link_epoch.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

// ---------------------------------------------------------------------------
// The identity map

void copy_map::reserve(size_t entries) {
  size_t size = 16;
  while (size < entries * 2) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<entry> old = std::move(slots_);
  slots_.assign(size, entry{nullptr, 0});
  shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(size));
  used_ = 0;
  for (const entry& e : old)
    if (e.source) emplace(e.source, e.copy);
}

// Linear probing from the top bits of a multiplicative hash of the address,
// which spread the evenly spaced addresses of a pool well; objects are at
// least 8-byte aligned, so the low bits carry nothing.
size_t copy_map::indexOf(const any* source) const {
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>((reinterpret_cast<uintptr_t>(source) >> 3) * 0x9E3779B97F4A7C15ull >> shift_);
  while (slots_[i].source && slots_[i].source != source) i = (i + 1) & mask;
  return i;
}

protean copy_map::find(const any* source) const {
  if (slots_.empty()) return 0;
  return slots_[indexOf(source)].copy;
}

void copy_map::emplace(const any* source, protean copy) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  entry& e = slots_[indexOf(source)];
  if (e.source) return;
  e = {source, copy};
  ++used_;
}

void copy_map::grow() { reserve(slots_.empty() ? 8 : slots_.size()); }

namespace {

constexpr size_t kDeepCopyMapSize = 100;

// Native data that copies of an opaque value without a copy callback share,
// with the number of its holders beyond the one that will finalise it.
// Holders live in any thread's pool, so the table takes a lock; the count
// lets the finalisers of unshared data skip it.
std::mutex sharedOpaqueLock;
std::unordered_map<void*, uint32_t> sharedOpaqueHolders;
std::atomic<size_t> sharedOpaqueEntries{0};

void shareOpaqueData(void* data) {
  std::lock_guard<std::mutex> hold(sharedOpaqueLock);
  if (sharedOpaqueHolders[data]++ == 0) sharedOpaqueEntries.fetch_add(1, std::memory_order_release);
}

// Keeps a partly filled copy alive while the allocations that fill it may
// collect the target pool. Copies made outside the pools need nothing.
class PinnedCopy {
 public:
  PinnedCopy(vessa_thread** slot, void* copy) : thread_(slot ? *slot : nullptr) {
    if (thread_) thread_->pool.push_pinned(copy);
  }
  ~PinnedCopy() {
    if (thread_) thread_->pool.pop_pinned();
  }
  PinnedCopy(const PinnedCopy&) = delete;
  PinnedCopy& operator=(const PinnedCopy&) = delete;

 private:
  vessa_thread* thread_;
};

bool neverCopied(const struct type* t) {
  if (t->flags & (type_flag_shared | type_flag_trait)) return true;
  const tag* name = t->name;
  return name == null_tag || name == void_tag || name == boolean_tag || name == tag_tag;
}

// The kinds whose objects hold no other objects, so that a deep copy of one
// of them alone needs no identity map.
bool needsMap(const any* source) {
  const tag* name = source->type->name;
  if (name == staticarray_tag) {
    auto* a = reinterpret_cast<const staticarray*>(source);
    return a->begin != a->end;
  }
  return name != signature_tag && name != bytes_tag && name != string_tag && name != integer_tag &&
         name != decimal_tag && name != sourcefile_tag && name != opaque_tag;
}

// The kinds the deep copy rebuilds; every other kind is deep-copied as the
// shallow copy makes it.
bool hasDeepRule(const tag* kind) {
  return kind == pair_tag || kind == array_tag || kind == keyword_tag || kind == memberstream_tag ||
         kind == capture_tag || kind == dsinfo_tag || kind == sourcefile_tag;
}

// Zero-filled, with the source's size and type.
any* allocateLike(vessa_thread** slot, const any* source) {
  const uint32_t size = source->size;
  auto* copy = static_cast<any*>(allocConfiguredHead(slot, globalRuntime->objConfigOf(source->type), size, size));
  copy->type = source->type;
  return copy;
}

// A block of the source's size and type holding the source's bytes, which
// cover all of it but the rest of a last, partial word: only that is zeroed.
// Inline, so that a caller that knows the size gets the copy folded to it.
__attribute__((always_inline)) inline any* rawCopyOf(vessa_thread** slot, const any* source) {
  const uint32_t size = source->size;
  void* copy = allocWholeBlock(slot, globalRuntime->objConfigOf(source->type), size);
  if (size % 8) static_cast<uint64_t*>(copy)[size / 8] = 0;
  auto* made = static_cast<any*>(std::memcpy(copy, source, size));
  // The header's padding, where a cell of the pool keeps its tag: the copy
  // lies in a block of its own, and is no cell.
  std::memset(reinterpret_cast<char*>(made) + sizeof made->size, 0, offsetof(any, type) - sizeof made->size);
  return made;
}

void record(copy_map* map, const any* source, protean copy) {
  if (map) map->emplace(source, copy);
}

// The answer when no new object is needed: the value itself (a number, an
// object never copied) or the copy the map already holds.
std::optional<protean> withoutNewCopy(protean value, const copy_map* map) {
  if (!vessa_is_object(value)) return value;
  auto* source = as_object<const any>(value);
  if (neverCopied(source->type)) return value;
  if (map)
    if (protean recorded = map->find(source)) return recorded;
  return std::nullopt;
}

// A recorded staticarray with room for exactly the source's values, its end
// already past them; the caller fills the slots, which are zero (decimals)
// until then.
staticarray* staticarrayLike(vessa_thread** slot, const staticarray* from, copy_map* map) {
  auto n = static_cast<uint32_t>(from->end - from->begin);
  staticarray* a = prim_alloc_staticarray(slot, n);
  a->end = a->begin + n;
  record(map, &from->hdr, object_word(a));
  return a;
}

protean& memberOf(any* object, const data_member& m) {
  return *reinterpret_cast<protean*>(reinterpret_cast<char*>(object) + m.offset);
}

unistring_t* nonpoolPathCopy(const unistring_t* path) {
  return path ? new (gc_pool::alloc_nonpool(sizeof(unistring_t))) unistring_t(*path) : nullptr;
}

// A copy of a counted block keeps what the block keeps: it is counted into
// the same count, in the copy's pool.
void countCopiedBlock(vessa_thread** slot, capture* copy, const capture* source) {
  if (!(source->flags & capture_flag_counted)) return;
  copy->flags &= ~capture_flag_counted;
  prim_count_block(slot, copy, reinterpret_cast<void*>(source->escape_mark));
}

// Gives a raw copy of a built-in object its own native parts. The copy's
// bytes already equal the source's; each case replaces the members that
// must not be shared; a copy of a counted block is counted in the copy's
// pool.
void ownBuiltinParts(vessa_thread** slot, struct type* builtin, any* copy, const any* source) {
  tag* kind = builtin->name;
  if (kind == integer_tag) {
    copyIntegerValue(reinterpret_cast<vessa_integer*>(copy), reinterpret_cast<const vessa_integer*>(source));
  } else if (kind == string_tag) {
    auto* s = reinterpret_cast<vessa_string*>(copy);
    new (&s->text) unistring_t(reinterpret_cast<const vessa_string*>(source)->text);
    holdStringText(s);
  } else if (kind == bytes_tag) {
    countBytesBuffer(slot, *new (&reinterpret_cast<vessa_bytes*>(copy)->buffer)
                                 std::string(reinterpret_cast<const vessa_bytes*>(source)->buffer));
  } else if (kind == array_tag) {
    auto& from = reinterpret_cast<const vessa_array*>(source)->elements;
    auto& to = reinterpret_cast<vessa_array*>(copy)->elements;
    size_t n = from.end - from.begin;
    to = {};
    if (n) {
      to.begin = static_cast<protean*>(std::malloc(n * sizeof(protean)));
      if (!to.begin) throw std::bad_alloc();
      std::memcpy(to.begin, from.begin, n * sizeof(protean));
      to.end = to.cap = to.begin + n;
      (*slot)->pool.count_outside_later(n * sizeof(protean));
    }
  } else if (kind == sourcefile_tag) {
    auto* s = reinterpret_cast<sourcefile*>(copy);
    s->path = nonpoolPathCopy(s->path);
  } else if (kind == dsinfo_tag) {
    // A copy makes its own connection and prepared statement: sharing the
    // source's handles, closing either left the other a freed one.
    auto* d = new (copy) dsinfo(*reinterpret_cast<const dsinfo*>(source));
    d->connection = d->prepared = 0;
  } else if (kind == opaque_tag) {
    auto* o = reinterpret_cast<opaque_lt*>(copy);
    if (o->data && o->copy) {
      o->data = o->copy(o->data);
    } else if (o->data && o->finalizer) {
      shareOpaqueData(o->data);
    }
  } else if (kind == capture_tag) {
    countCopiedBlock(slot, reinterpret_cast<capture*>(copy), reinterpret_cast<const capture*>(source));
  }
}

// A raw copy's pointers into its own source object (a staticarray's slots, a
// capture's operand stack) must point into the copy.
void rebaseInnerPointers(struct type* builtin, any* copy, const any* source) {
  auto rebase = [&](protean*& p) {
    auto* at = reinterpret_cast<const char*>(p);
    auto* from = reinterpret_cast<const char*>(source);
    if (at >= from && at <= from + source->size)
      p = reinterpret_cast<protean*>(reinterpret_cast<char*>(copy) + (at - from));
  };
  tag* kind = builtin->name;
  if (kind == staticarray_tag) {
    auto* a = reinterpret_cast<staticarray*>(copy);
    rebase(a->begin);
    rebase(a->end);
    rebase(a->limit);
  } else if (kind == capture_tag) {
    auto* c = reinterpret_cast<capture*>(copy);
    if (c->stack_base) {
      rebase(c->stack_base);
      rebase(c->stack_top);
    }
  }
}

// A place in a copy that waits for the copy of a source value: a value slot,
// or a field that holds a staticarray by pointer.
struct PendingValue {
  void* place;
  protean source;
  bool staticarrayField;
};

// The deep copy's walk. Every object is copied by copyOne, which allocates
// it, records it and queues its children, and is stored in its place before
// anything else allocates: what the walk has made so far stays reachable
// from the first copy, which the caller pins. A queue longer than a few
// entries moves to the native heap, so a graph's depth costs memory, never
// native stack.
class DeepCopier {
 public:
  DeepCopier(vessa_thread** slot, copy_map* map) : slot_(slot), map_(map) {}

  // The place must hold a value the collector can trace until it is filled.
  void queue(protean* place, protean source) {
    // Numbers need no copy: store them at once rather than queue them.
    if (vessa_is_object(source)) {
      work_.push_back({place, source, false});
    } else {
      *place = source;
    }
  }
  void queueStaticarray(staticarray** place, staticarray* source) {
    if (source) work_.push_back({place, object_word(source), true});
  }

  // Copies every queued value and what it reaches, in the order queued.
  void drain() {
    std::reverse(work_.begin(), work_.end());
    while (!work_.empty()) {
      PendingValue pending = work_.back();
      work_.pop_back();
      size_t mark = work_.size();
      protean copy = copyOne(pending.source);
      if (pending.staticarrayField) {
        *static_cast<staticarray**>(pending.place) = as_object<staticarray>(copy);
      } else {
        *static_cast<protean*>(pending.place) = copy;
      }
      // Children come off the queue first to last, so objects are made in
      // the order a recursive walk would make them.
      std::reverse(work_.begin() + mark, work_.end());
    }
  }

  // The copy of one value; its children are queued, not yet copied.
  protean copyOne(protean value) {
    if (auto same = withoutNewCopy(value, map_)) return *same;
    auto* source = as_object<any>(value);
    struct type* t = source->type;
    if (t->name == staticarray_tag) {
      auto* from = reinterpret_cast<const staticarray*>(source);
      staticarray* a = staticarrayLike(slot_, from, map_);
      for (ptrdiff_t i = 0; i < from->end - from->begin; ++i) queue(&a->begin[i], from->begin[i]);
      return object_word(a);
    }

    bool user = t->flags & type_flag_user;
    if (!user && !hasDeepRule(t->name)) return _prim_ascopy(slot_, value, map_);

    any* copy = allocateLike(slot_, source);
    protean word = object_word(copy);
    record(map_, source, word);
    if (!user) {
      queueBuiltinPart(t, copy, source, source->size);
      return word;
    }
    vessa9_noteMemberStore(t);
    for (uint32_t i = 0; i < t->data_member_count; ++i) {
      const data_member& m = t->data_members[i];
      queue(&memberOf(copy, m), memberOf(source, m));
    }
    // A user type whose nearest built-in ancestor is null has no built-in part.
    if (struct type* builtin = type_first_builtin_ancestor(t))
      queueBuiltinPart(builtin, copy, source, globalRuntime->builtinPrototype(builtin->name->type_index)->size);
    return word;
  }

 private:
  // Fills the built-in part of a zero-filled, recorded copy whose kind is
  // builtin, queueing the values it holds. For a user-type object the part
  // ends at end, where the data members begin.
  void queueBuiltinPart(struct type* builtin, any* copy, const any* source, uint32_t end) {
    tag* kind = builtin->name;
    if (kind == pair_tag) {
      auto* from = reinterpret_cast<const pair*>(source);
      auto* to = reinterpret_cast<pair*>(copy);
      queue(&to->first, from->first);
      queue(&to->second, from->second);
    } else if (kind == array_tag) {
      auto& from = reinterpret_cast<const vessa_array*>(source)->elements;
      auto& to = reinterpret_cast<vessa_array*>(copy)->elements;
      size_t n = from.end - from.begin;
      if (!n) return;
      to.begin = static_cast<protean*>(std::calloc(n, sizeof(protean)));
      if (!to.begin) throw std::bad_alloc();
      to.end = to.cap = to.begin + n;
      for (size_t i = 0; i < n; ++i) queue(&to.begin[i], from.begin[i]);
    } else if (kind == keyword_tag) {
      auto* from = reinterpret_cast<const keyword*>(source);
      auto* to = reinterpret_cast<keyword*>(copy);
      to->name = from->name;
      queue(&to->value, from->value);
    } else if (kind == memberstream_tag) {
      auto* from = reinterpret_cast<const memberstream*>(source);
      auto* to = reinterpret_cast<memberstream*>(copy);
      to->flags = from->flags;
      to->name = from->name;
      to->caller = from->caller;
      queue(&to->target, from->target);
    } else if (kind == capture_tag) {
      auto* from = reinterpret_cast<const capture*>(source);
      auto* to = reinterpret_cast<capture*>(copy);
      to->source_file = from->source_file;
      to->line = from->line;
      to->column = from->column;
      to->entry = from->entry;
      to->restart = from->restart;
      to->called_name = from->called_name;
      // A copy is never in a call chain of its own making.
      to->flags = from->flags & ~(capture_flag_recyclable | capture_flag_counted);
      countCopiedBlock(slot_, to, from);
      to->autocollect_local = from->autocollect_local;
      queue(&to->self, from->self);
      queue(&to->given_block, from->given_block);
      queue(&to->returned, from->returned);
      queueStaticarray(&to->locals, from->locals);
      // The operand stack sits inside the capture's own allocation, at the
      // same offset in the copy.
      if (from->stack_base) {
        auto offset = reinterpret_cast<const char*>(from->stack_base) - reinterpret_cast<const char*>(source);
        to->stack_base = reinterpret_cast<protean*>(reinterpret_cast<char*>(copy) + offset);
        to->stack_top = to->stack_base + (from->stack_top - from->stack_base);
        for (ptrdiff_t i = 0; i < from->stack_top - from->stack_base; ++i)
          queue(&to->stack_base[i], from->stack_base[i]);
      }
    } else if (kind == dsinfo_tag) {
      auto* from = reinterpret_cast<const dsinfo*>(source);
      auto* to = new (copy) dsinfo(*from);
      // The copied record shares the source's objects: empty those fields
      // before anything allocates, then fill them with deep copies. As
      // every copy, it makes its own connection and prepared statement.
      to->connection = to->prepared = 0;
      to->refObj = to->forcedRowID = 0;
      to->inputColumns = to->keyColumns = to->sortColumns = to->returnColumns = nullptr;
      for (auto& set : to->resultSets)
        for (staticarray*& row : set.rows) row = nullptr;
      queue(&to->refObj, from->refObj);
      queue(&to->forcedRowID, from->forcedRowID);
      queueStaticarray(&to->inputColumns, from->inputColumns);
      queueStaticarray(&to->keyColumns, from->keyColumns);
      queueStaticarray(&to->sortColumns, from->sortColumns);
      queueStaticarray(&to->returnColumns, from->returnColumns);
      for (size_t s = 0; s < from->resultSets.size(); ++s)
        for (size_t r = 0; r < from->resultSets[s].rows.size(); ++r)
          queueStaticarray(&to->resultSets[s].rows[r], from->resultSets[s].rows[r]);
    } else if (kind == sourcefile_tag) {
      auto* from = reinterpret_cast<const sourcefile*>(source);
      auto* to = reinterpret_cast<sourcefile*>(copy);
      to->entry = from->entry;
      to->function = from->function;
      to->path = nonpoolPathCopy(from->path);
    } else {
      std::memcpy(reinterpret_cast<char*>(copy) + sizeof(any), reinterpret_cast<const char*>(source) + sizeof(any),
                  end - sizeof(any));
      ownBuiltinParts(slot_, builtin, copy, source);
      rebaseInnerPointers(builtin, copy, source);
    }
  }

  vessa_thread** slot_;
  copy_map* map_;
  SmallVector<PendingValue, 16> work_;
};

bool membersNeedMap(const any* source, const struct type* t) {
  uint32_t objects = 0;
  for (uint32_t i = 0; i < t->data_member_count; ++i) {
    protean v = memberOf(source, t->data_members[i]);
    if (withoutNewCopy(v, nullptr)) continue;  // numbers, null, void, tags, shared kinds
    if (++objects > 1 || needsMap(as_object<any>(v))) return true;
  }
  return false;
}

// Replaces the raw data members of a fresh copy of a user-type object with
// deep copies of the source's. The slots are emptied first: a collection
// during the copy must not trace the source's objects, which may live in
// another thread's pool.
void deepCopyDataMembers(vessa_thread** slot, any* copy, const any* source, copy_map* map) {
  struct type* t = copy->type;
  for (uint32_t i = 0; i < t->data_member_count; ++i) memberOf(copy, t->data_members[i]) = 0;
  // Every instance made from a prototype comes through here, so the map is
  // made only where sharing or a cycle can occur: a container among the
  // members, or two members that may hold one object.
  copy_map own;
  if (!map && membersNeedMap(source, t)) {
    own.reserve(kDeepCopyMapSize);
    map = &own;
  }
  record(map, source, object_word(copy));
  PinnedCopy pin(slot, copy);
  DeepCopier copier(slot, map);
  for (uint32_t i = 0; i < t->data_member_count; ++i) {
    const data_member& m = t->data_members[i];
    copier.queue(&memberOf(copy, m), memberOf(source, m));
  }
  copier.drain();
}

}  // namespace

bool copiesAsInlineStringOf(const struct type* t, uint32_t size) {
  return t->name == string_tag && !(t->flags & (type_flag_user | type_flag_shared | type_flag_trait)) &&
         size == sizeof(vessa_string);
}

bool copiesAsInlineString(const any* source) {
  return copiesAsInlineStringOf(source->type, source->size) &&
         reinterpret_cast<const vessa_string*>(source)->text.str().isLocal();
}

protean inlineStringCopyInto(void* block, const any* source) {
  auto* copy = static_cast<vessa_string*>(std::memcpy(block, source, sizeof(vessa_string)));
  copy->text.str().rehomeCopiedRoom();
  holdStringText(copy);
  return object_word(&copy->hdr);
}

bool copyIsFlat(protean value) {
  if (!vessa_is_object(value)) return true;
  const struct type* t = as_object<const any>(value)->type;
  const tag* name = t->name;
  return neverCopied(t) || name == string_tag || name == bytes_tag || name == integer_tag || name == decimal_tag;
}

protean _prim_ascopy(vessa_thread** slot, protean value, copy_map* map) {
  if (auto same = withoutNewCopy(value, map)) return *same;
  auto* source = as_object<any>(value);
  struct type* t = source->type;
  if (t->name == staticarray_tag) {
    auto* from = reinterpret_cast<const staticarray*>(source);
    staticarray* a = staticarrayLike(slot, from, map);
    std::copy(from->begin, from->end, a->begin);
    return object_word(a);
  }

  any* copy = rawCopyOf(slot, source);
  protean word = object_word(copy);
  record(map, source, word);
  bool user = t->flags & type_flag_user;
  if (struct type* builtin = user ? type_first_builtin_ancestor(t) : t) {
    ownBuiltinParts(slot, builtin, copy, source);
    rebaseInnerPointers(builtin, copy, source);
  }
  if (user && t->data_member_count) deepCopyDataMembers(slot, copy, source, map);
  return word;
}

protean _prim_ascopydeep(vessa_thread** slot, protean value, copy_map* map) {
  if (auto same = withoutNewCopy(value, map)) return *same;
  copy_map own;
  if (!map && needsMap(as_object<any>(value))) {
    own.reserve(kDeepCopyMapSize);
    map = &own;
  }
  DeepCopier copier(slot, map);
  protean copy = copier.copyOne(value);
  PinnedCopy pin(slot, vessa_unbox_object(copy));
  copier.drain();
  return copy;
}

bool opaque_release_data(void* data) {
  if (sharedOpaqueEntries.load(std::memory_order_acquire) == 0) return true;
  std::lock_guard<std::mutex> hold(sharedOpaqueLock);
  auto it = sharedOpaqueHolders.find(data);
  if (it == sharedOpaqueHolders.end()) return true;
  if (--it->second == 0) {
    sharedOpaqueHolders.erase(it);
    sharedOpaqueEntries.fetch_sub(1, std::memory_order_release);
  }
  return false;
}

extern "C" protean prim_ascopy(vessa_thread** slot, protean value) {
  if (vessa_is_object(value)) {
    const any* source = as_object<const any>(value);
    if (copiesAsInlineString(source))
      return inlineStringCopyInto(allocWholeBlock(slot, globalRuntime->objConfigOf(source->type), sizeof(vessa_string)),
                                  source);
  }
  return _prim_ascopy(slot, value, nullptr);
}

extern "C" protean prim_ascopydeep(vessa_thread** slot, protean value) {
  return _prim_ascopydeep(slot, value, nullptr);
}
