// The shallow and deep copies of values, rule by built-in kind, into the pool
// of a target thread or outside the pools.
#include "runtime/vessa9_copy.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/bi_sourcefile.h"
#include "runtime/gc_pool.h"
#include "runtime/vessa9_dsinfo.h"
#include "runtime/vessa9_entry_points.h"
#include "runtime/vessa9_globals.h"
#include "runtime/vessa9_llvmbootstrap.h"
#include "runtime/vessa9_runtime.h"
#include "runtime/vessa9_tag.h"
#include "runtime/vessa9_text.h"
#include "runtime/vessa9_thread.h"
#include "runtime/vessa9_type.h"

namespace {

constexpr size_t kDeepCopyMapSize = 100;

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
  auto* copy = static_cast<any*>(prim_alloc_object(slot, source->type->name, source->size));
  copy->type = source->type;
  return copy;
}

void record(copy_map* map, const any* source, protean copy) {
  if (map) map->emplace(source, copy);
}

protean& memberOf(any* object, const data_member& m) {
  return *reinterpret_cast<protean*>(reinterpret_cast<char*>(object) + m.offset);
}

protean memberOf(const any* object, const data_member& m) {
  return *reinterpret_cast<const protean*>(reinterpret_cast<const char*>(object) + m.offset);
}

unistring_t* nonpoolPathCopy(const unistring_t* path) {
  return path ? new (gc_pool::alloc_nonpool(sizeof(unistring_t))) unistring_t(*path) : nullptr;
}

// Gives a raw copy of a built-in object its own native parts. The copy's
// bytes already equal the source's; each case replaces the members that
// must not be shared.
void ownBuiltinParts(struct type* builtin, any* copy, const any* source) {
  tag* kind = builtin->name;
  if (kind == integer_tag) {
    mpz_init_set(reinterpret_cast<vessa_integer*>(copy)->value, reinterpret_cast<const vessa_integer*>(source)->value);
  } else if (kind == string_tag) {
    new (&reinterpret_cast<vessa_string*>(copy)->text) unistring_t(reinterpret_cast<const vessa_string*>(source)->text);
  } else if (kind == bytes_tag) {
    new (&reinterpret_cast<vessa_bytes*>(copy)->buffer)
        std::string(reinterpret_cast<const vessa_bytes*>(source)->buffer);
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
    }
  } else if (kind == sourcefile_tag) {
    auto* s = reinterpret_cast<sourcefile*>(copy);
    s->path = nonpoolPathCopy(s->path);
  } else if (kind == dsinfo_tag) {
    new (copy) dsinfo(*reinterpret_cast<const dsinfo*>(source));
  } else if (kind == opaque_tag) {
    auto* o = reinterpret_cast<opaque_lt*>(copy);
    if (o->data && o->copy) o->data = o->copy(o->data);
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

// Replaces the raw data members of a fresh copy of a user-type object with
// deep copies of the source's. The slots are emptied first: a collection
// during the copy must not trace the source's objects, which may live in
// another thread's pool.
void deepCopyDataMembers(vessa_thread** slot, any* copy, const any* source, copy_map* map) {
  struct type* t = copy->type;
  for (uint32_t i = 0; i < t->data_member_count; ++i) memberOf(copy, t->data_members[i]) = 0;
  copy_map own;
  if (!map) {
    own.reserve(kDeepCopyMapSize);
    map = &own;
  }
  record(map, source, object_word(copy));
  PinnedCopy pin(slot, copy);
  for (uint32_t i = 0; i < t->data_member_count; ++i) {
    const data_member& m = t->data_members[i];
    protean value = _prim_ascopydeep(slot, memberOf(source, m), map);
    memberOf(copy, m) = value;
  }
}

// The deep copy of a staticarray value that may be absent.
staticarray* deepCopyArray(vessa_thread** slot, staticarray* source, copy_map* map) {
  if (!source) return nullptr;
  return as_object<staticarray>(_prim_ascopydeep(slot, object_word(source), map));
}

// Fills the built-in part of a zero-filled, pinned and recorded copy whose
// kind is builtin. For a user-type object the part ends at end, where the
// data members begin.
void deepCopyBuiltinPart(vessa_thread** slot, struct type* builtin, any* copy, const any* source, uint32_t end,
                         copy_map* map) {
  auto deep = [&](protean value) { return _prim_ascopydeep(slot, value, map); };
  tag* kind = builtin->name;
  if (kind == pair_tag) {
    auto* from = reinterpret_cast<const pair*>(source);
    auto* to = reinterpret_cast<pair*>(copy);
    protean first = deep(from->first);
    to->first = first;
    protean second = deep(from->second);
    to->second = second;
  } else if (kind == array_tag) {
    auto& from = reinterpret_cast<const vessa_array*>(source)->elements;
    auto& to = reinterpret_cast<vessa_array*>(copy)->elements;
    size_t n = from.end - from.begin;
    if (!n) return;
    to.begin = static_cast<protean*>(std::malloc(n * sizeof(protean)));
    if (!to.begin) throw std::bad_alloc();
    to.end = to.begin;
    to.cap = to.begin + n;
    for (size_t i = 0; i < n; ++i) {
      protean value = deep(from.begin[i]);
      *to.end++ = value;
    }
  } else if (kind == keyword_tag) {
    auto* from = reinterpret_cast<const keyword*>(source);
    auto* to = reinterpret_cast<keyword*>(copy);
    to->name = from->name;
    protean value = deep(from->value);
    to->value = value;
  } else if (kind == memberstream_tag) {
    auto* from = reinterpret_cast<const memberstream*>(source);
    auto* to = reinterpret_cast<memberstream*>(copy);
    to->flags = from->flags;
    to->name = from->name;
    protean target = deep(from->target);
    to->target = target;
  } else if (kind == capture_tag) {
    auto* from = reinterpret_cast<const capture*>(source);
    auto* to = reinterpret_cast<capture*>(copy);
    to->source_file = from->source_file;
    to->line = from->line;
    to->column = from->column;
    to->entry = from->entry;
    to->restart = from->restart;
    to->called_name = from->called_name;
    to->flags = from->flags;
    to->autocollect_local = from->autocollect_local;
    protean self = deep(from->self);
    to->self = self;
    protean block = deep(from->given_block);
    to->given_block = block;
    protean returned = deep(from->returned);
    to->returned = returned;
    staticarray* locals = deepCopyArray(slot, from->locals, map);
    to->locals = locals;
    // The operand stack sits inside the capture's own allocation, at the
    // same offset in the copy.
    if (from->stack_base) {
      auto offset = reinterpret_cast<const char*>(from->stack_base) - reinterpret_cast<const char*>(source);
      to->stack_base = to->stack_top = reinterpret_cast<protean*>(reinterpret_cast<char*>(copy) + offset);
      for (const protean* p = from->stack_base; p != from->stack_top; ++p) {
        protean value = deep(*p);
        *to->stack_top++ = value;
      }
    }
  } else if (kind == dsinfo_tag) {
    auto* from = reinterpret_cast<const dsinfo*>(source);
    auto* to = new (copy) dsinfo(*from);
    // The copied record shares the source's objects: empty those fields
    // before anything allocates, then fill them with deep copies.
    to->refObj = to->forcedRowID = 0;
    to->inputColumns = to->keyColumns = to->sortColumns = to->returnColumns = nullptr;
    for (auto& set : to->resultSets)
      for (staticarray*& row : set.rows) row = nullptr;
    protean refObj = deep(from->refObj);
    to->refObj = refObj;
    protean rowID = deep(from->forcedRowID);
    to->forcedRowID = rowID;
    auto copyList = [&](staticarray*& field, staticarray* list) {
      staticarray* copied = deepCopyArray(slot, list, map);
      field = copied;
    };
    copyList(to->inputColumns, from->inputColumns);
    copyList(to->keyColumns, from->keyColumns);
    copyList(to->sortColumns, from->sortColumns);
    copyList(to->returnColumns, from->returnColumns);
    for (size_t s = 0; s < from->resultSets.size(); ++s)
      for (size_t r = 0; r < from->resultSets[s].rows.size(); ++r) {
        staticarray* row = deepCopyArray(slot, from->resultSets[s].rows[r], map);
        to->resultSets[s].rows[r] = row;
      }
  } else if (kind == sourcefile_tag) {
    auto* from = reinterpret_cast<const sourcefile*>(source);
    auto* to = reinterpret_cast<sourcefile*>(copy);
    to->entry = from->entry;
    to->function = from->function;
    to->path = nonpoolPathCopy(from->path);
  } else {
    std::memcpy(reinterpret_cast<char*>(copy) + sizeof(any), reinterpret_cast<const char*>(source) + sizeof(any),
                end - sizeof(any));
    ownBuiltinParts(builtin, copy, source);
    rebaseInnerPointers(builtin, copy, source);
  }
}

}  // namespace

protean _prim_ascopy(vessa_thread** slot, protean value, copy_map* map) {
  if (!vessa_is_object(value)) return value;
  auto* source = as_object<any>(value);
  struct type* t = source->type;
  if (neverCopied(t)) return value;
  if (map)
    if (auto it = map->find(source); it != map->end()) return it->second;

  if (t->name == staticarray_tag) {
    auto* from = reinterpret_cast<const staticarray*>(source);
    auto n = static_cast<uint32_t>(from->end - from->begin);
    staticarray* a = prim_alloc_staticarray(slot, n);
    std::memcpy(a->begin, from->begin, n * sizeof(protean));
    a->end = a->begin + n;
    record(map, source, object_word(a));
    return object_word(a);
  }

  any* copy = allocateLike(slot, source);
  std::memcpy(copy, source, source->size);
  protean word = object_word(copy);
  record(map, source, word);
  bool user = t->flags & type_flag_user;
  if (struct type* builtin = user ? type_first_builtin_ancestor(t) : t) {
    ownBuiltinParts(builtin, copy, source);
    rebaseInnerPointers(builtin, copy, source);
  }
  if (user && t->data_member_count) deepCopyDataMembers(slot, copy, source, map);
  return word;
}

protean _prim_ascopydeep(vessa_thread** slot, protean value, copy_map* map) {
  if (!vessa_is_object(value)) return value;
  auto* source = as_object<any>(value);
  struct type* t = source->type;
  if (neverCopied(t)) return value;
  copy_map own;
  if (map) {
    if (auto it = map->find(source); it != map->end()) return it->second;
  } else if (needsMap(source)) {
    own.reserve(kDeepCopyMapSize);
    map = &own;
  }

  if (t->name == staticarray_tag) {
    auto* from = reinterpret_cast<const staticarray*>(source);
    auto n = static_cast<uint32_t>(from->end - from->begin);
    staticarray* a = prim_alloc_staticarray(slot, n);
    record(map, source, object_word(a));
    PinnedCopy pin(slot, a);
    for (uint32_t i = 0; i < n; ++i) {
      protean copied = _prim_ascopydeep(slot, from->begin[i], map);
      *a->end++ = copied;
    }
    return object_word(a);
  }

  bool user = t->flags & type_flag_user;
  if (!user && !hasDeepRule(t->name)) return _prim_ascopy(slot, value, map);

  any* copy = allocateLike(slot, source);
  protean word = object_word(copy);
  record(map, source, word);
  PinnedCopy pin(slot, copy);
  if (!user) {
    deepCopyBuiltinPart(slot, t, copy, source, source->size, map);
    return word;
  }
  for (uint32_t i = 0; i < t->data_member_count; ++i) {
    const data_member& m = t->data_members[i];
    protean copied = _prim_ascopydeep(slot, memberOf(source, m), map);
    memberOf(copy, m) = copied;
  }
  // A user type whose nearest built-in ancestor is null has no built-in part.
  if (struct type* builtin = type_first_builtin_ancestor(t))
    deepCopyBuiltinPart(slot, builtin, copy, source, globalRuntime->prototype(builtin->name->type_index)->size, map);
  return word;
}

extern "C" protean prim_ascopy(vessa_thread** slot, protean value) { return _prim_ascopy(slot, value, nullptr); }

extern "C" protean prim_ascopydeep(vessa_thread** slot, protean value) {
  return _prim_ascopydeep(slot, value, nullptr);
}
