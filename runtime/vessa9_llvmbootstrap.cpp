// Allocation primitives: objects, staticarrays, copies of prototypes and
// boxed integers.
#include "runtime/vessa9_llvmbootstrap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/bi_sourcefile.h"
#include "runtime/gc_pool.h"
#include "runtime/vessa9_dsinfo.h"
#include "runtime/vessa9_globals.h"
#include "runtime/vessa9_pool_mark_funcs.h"
#include "runtime/vessa9_runtime.h"
#include "runtime/vessa9_tag.h"
#include "runtime/vessa9_text.h"
#include "runtime/vessa9_thread.h"
#include "runtime/vessa9_type.h"

namespace {

// Allocates objects and makes shallow copies of them. Script objects get their memory from
// allocate, which records the size in the header; prim_ascopy relies on that size for its raw byte
// copy. The copy is then repaired in two steps: native parts such as integer limbs and string
// buffers are duplicated, and pointers into the source's own body are moved into the copy.
// Creating by type name copies the prototype, and integers too large for the inline form start
// that way too.
void* allocate(vessa_thread** slot, uint16_t config, uint32_t size) {
  void* p = (slot && *slot) ? (*slot)->pool.alloc(config, size) : gc_pool::alloc_nonpool(size);
  static_cast<any*>(p)->size = size;
  return p;
}

// Gives a raw copy of a built-in object its own native parts. The copy's
// bytes already equal the source's; each case replaces the members that
// must not be shared.
void ownBuiltinParts(struct type* builtin, any* copy, const any* source) {
  tag* kind = builtin->name;
  if (kind == integer_tag) {
    // After the byte copy both objects point at the same limbs, so the copy is initialised afresh;
    // assigning to it would write into the source's storage. Strings and bytes are constructed in
    // place for the same reason.
    mpz_init_set(reinterpret_cast<vessa_integer*>(copy)->value, reinterpret_cast<const vessa_integer*>(source)->value);
  } else if (kind == string_tag) {
    new (&reinterpret_cast<vessa_string*>(copy)->text) unistring_t(reinterpret_cast<const vessa_string*>(source)->text);
  } else if (kind == bytes_tag) {
    new (&reinterpret_cast<vessa_bytes*>(copy)->buffer) std::string(reinterpret_cast<const vessa_bytes*>(source)->buffer);
  } else if (kind == array_tag) {
    auto& from = reinterpret_cast<const vessa_array*>(source)->elements;
    auto& to = reinterpret_cast<vessa_array*>(copy)->elements;
    size_t n = from.end - from.begin;
    // Drops the source's buffer before allocating, so an empty array ends with null pointers.
    // Otherwise the new buffer fits exactly: 3 elements with room for 8 become 3 with room for 3.
    // The elements themselves stay shared.
    to = {};
    if (n) {
      to.begin = static_cast<protean*>(std::malloc(n * sizeof(protean)));
      if (!to.begin) throw std::bad_alloc();
      std::memcpy(to.begin, from.begin, n * sizeof(protean));
      to.end = to.cap = to.begin + n;
    }
  } else if (kind == sourcefile_tag) {
    auto* s = reinterpret_cast<sourcefile*>(copy);
    if (s->path) s->path = new (gc_pool::alloc_nonpool(sizeof(unistring_t))) unistring_t(*s->path);
  } else if (kind == dsinfo_tag) {
    new (copy) dsinfo(*reinterpret_cast<const dsinfo*>(source));
  } else if (kind == opaque_tag) {
    auto* o = reinterpret_cast<opaque_lt*>(copy);
    // Only the callback knows how to duplicate the data; without one, the copy keeps the source's
    // pointer.
    if (o->data && o->copy) o->data = o->copy(o->data);
  }
}

// The built-in type whose record an object of type t starts with.
struct type* builtinPartOf(struct type* t) {
  // A user type's own name matches none of the built-in cases, so its ancestor decides which
  // native parts need care.
  if (!(t->flags & type_flag_user)) return t;
  return type_first_builtin_ancestor(t);
}

extern "C" void* prim_alloc_object(vessa_thread** slot, tag* typeTag, uint32_t size) {
  return allocate(slot, typeTag ? static_cast<uint16_t>(typeTag->type_index) : 0, size);
}

extern "C" staticarray* prim_alloc_staticarray(vessa_thread** slot, uint32_t n) {
  uint32_t size = static_cast<uint32_t>(sizeof(staticarray) + n * sizeof(protean));
  auto* a = static_cast<staticarray*>(prim_alloc_object(slot, staticarray_tag, size));
  // The allocator fills in only the size, so the type is set here. The array starts empty, with
  // begin and end equal and limit n slots further on.
  a->hdr.type = global_staticarray_proto->type;
  a->begin = a->end = a->slots;
  a->limit = a->slots + n;
  return a;
}

// A raw copy's pointers into its own source object (a staticarray's slots, a
// capture's operand stack) must point into the copy.
void rebaseInnerPointers(struct type* builtin, any* copy, const any* source) {
  auto rebase = [&](protean*& p) {
    auto* at = reinterpret_cast<const char*>(p);
    auto* from = reinterpret_cast<const char*>(source);
    // The upper bound is inclusive because limit points just past the last slot. With a 64-byte
    // source at 1000 and its copy at 5000, 1040 becomes 5040 and 1064 becomes 5064. Pointers
    // outside the source are left alone.
    if (at >= from && at <= from + source->size) p = reinterpret_cast<protean*>(reinterpret_cast<char*>(copy) + (at - from));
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

}  // namespace

extern "C" protean prim_ascopy(vessa_thread** slot, protean value) {
  if (!vessa_is_object(value)) return value;
  auto* source = as_object<any>(value);
  struct type* t = source->type;
  if (t->flags & (type_flag_shared | type_flag_trait)) return value;
  auto* copy = static_cast<any*>(allocate(slot, static_cast<uint16_t>(t->name->type_index), source->size));
  std::memcpy(copy, source, source->size);
  // Both repairs need the byte copy in place, as they start from the source's pointers found in
  // the copy.
  if (struct type* builtin = builtinPartOf(t)) {
    ownBuiltinParts(builtin, copy, source);
    rebaseInnerPointers(builtin, copy, source);
  }
  copy->size = source->size;
  return object_word(copy);
}

extern "C" protean prim_ascopy_name(vessa_thread** slot, tag* typeTag) {
  // Booleans are told apart by address, so these answer the shared objects and never a copy.
  if (typeTag == true_tag) return object_word(global_true_proto);
  if (typeTag == false_tag) return object_word(global_false_proto);
  return prim_ascopy(slot, object_word(globalRuntime->prototype(typeTag->type_index)));
}

protean MakeIntProtean(vessa_thread** slot, int64_t value) {
  if (vessa_int_fits_inline(value)) return vessa_box_int(value);
  protean word = prim_ascopy_name(slot, integer_tag);
  mpz_ptr z = as_object<vessa_integer>(word)->value;
  // Negating as unsigned keeps the lowest int64_t valid: its magnitude, 2^63, does not fit the
  // signed type. mpz_import reads an unsigned word, so the sign is put back afterwards.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  mpz_import(z, 1, 1, sizeof magnitude, 0, 0, &magnitude);
  if (value < 0) mpz_neg(z, z);
  return word;
}

extern "C" vessa_thread* prim_alloc_object_pool(uint32_t n) {
  uint32_t capacity = n * static_cast<uint32_t>(globalRuntime->threadHeapSize());
  auto* t = new (gc_pool::alloc_nonpool(sizeof(vessa_thread))) vessa_thread(capacity);
  // The thread record lives outside the pools and is registered as the root of its own pool, with
  // the function that marks it.
  t->pool.set_root_obj(&gc_vessa_thread_mark_func, t);
  return t;
}

extern "C" uint8_t* prim_bytes_getptr(vessa_bytes* bytes, uint32_t* length) {
  if (length) *length = static_cast<uint32_t>(bytes->buffer.size());
  // The pointer leads into the object's own buffer, so it is good only while the object lives and
  // its buffer is not changed. Pass null when the length is not needed.
  return reinterpret_cast<uint8_t*>(bytes->buffer.data());
}
