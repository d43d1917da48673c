// What the pools trace and release for each built-in object kind.
#include "runtime/value/vessa9_pool_mark_funcs.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "runtime/calls/vessa9_failure_frames.h"
#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/vessa9_bytes_pages.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_call_depth.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Gives the pools their per-kind knowledge of objects: which words lead to other objects, and
// which native memory must be released when one dies. Mark functions report what an object holds
// through gc_mark_value or add_live_object, while destructors release native parts and leave the
// object's block itself alone. An object of a user type is handled in two layers, its data members
// and then the part laid out by a built-in ancestor, whose functions are found by type index. The
// thread's mark function supplies roots from its record. Answers learnt about a type are kept in
// the pool, so later objects skip the work.
void markRange(gc_pool* pool, const protean* begin, const protean* end) {
  for (const protean* p = begin; p < end; ++p) gc_mark_value(pool, *p);
}

}  // namespace

void gc_staticarray_mark_func(gc_pool* pool, uint16_t, void* object) {
  auto* a = static_cast<staticarray*>(object);
  markRange(pool, a->begin, a->end);
}

void gc_capture_mark_func(gc_pool* pool, uint16_t, void* object) {
  auto* c = static_cast<capture*>(object);
  pool->add_live_object(c->continuation);
  pool->add_live_object(c->home);
  gc_mark_value(pool, c->self);
  gc_mark_value(pool, c->given_block);
  gc_mark_value(pool, c->returned);
  // Locals inside the frame's own block are traced with it; marking them as
  // an object would only mark the frame again.
  auto* at = reinterpret_cast<const char*>(c->locals);
  // Both bounds are strict, as the record itself starts the block. With a frame at 1000 and a size
  // of 400, locals at 1200 are inside and their values are marked here; locals at 5000 are a
  // separate object.
  if (at > reinterpret_cast<const char*>(c) && at < reinterpret_cast<const char*>(c) + c->hdr.size)
    markRange(pool, c->locals->begin, c->locals->end);
  else
    pool->add_live_object(c->locals);
  // Only the slots below stack_top are live. Those above it may hold leftovers and are not traced.
  if (c->stack_base) markRange(pool, c->stack_base, c->stack_top);
}

void gc_pair_mark_func(gc_pool* pool, uint16_t, void* object) {
  auto* p = static_cast<pair*>(object);
  gc_mark_value(pool, p->first);
  gc_mark_value(pool, p->second);
}

void gc_keyword_mark_func(gc_pool* pool, uint16_t, void* object) {
  gc_mark_value(pool, static_cast<keyword*>(object)->value);
}

void gc_memberstream_mark_func(gc_pool* pool, uint16_t, void* object) {
  gc_mark_value(pool, static_cast<memberstream*>(object)->target);
}

void gc_array_mark_func(gc_pool* pool, uint16_t, void* object) {
  auto& v = static_cast<vessa_array*>(object)->elements;
  // The elements lie in a native-heap buffer that the object's own size does not include, so their
  // bytes are reported separately: 10 elements add 80.
  pool->add_traced_bytes((v.end - v.begin) * sizeof(protean));
  markRange(pool, v.begin, v.end);
}

void gc_opaque_mark_func(gc_pool* pool, uint16_t config, void* object) {
  auto* o = static_cast<opaque_lt*>(object);
  // The data's layout is known only to whoever wrapped it, so tracing is left to its callback.
  // Without one, objects reachable only through the data are not kept alive by this object.
  if (o->mark && o->data) o->mark(pool, config, o->data);
}

void gc_dsinfo_mark_func(gc_pool* pool, uint16_t, void* object) {
  auto* d = static_cast<dsinfo*>(object);
  gc_mark_value(pool, d->refObj);
  pool->add_live_object(d->inputColumns);
  pool->add_live_object(d->keyColumns);
  pool->add_live_object(d->sortColumns);
  pool->add_live_object(d->returnColumns);
  gc_mark_value(pool, d->forcedRowID);
  for (auto& set : d->resultSets)
    for (staticarray* row : set.rows) pool->add_live_object(row);
}

void gc_custom_mark_func(gc_pool* pool, uint16_t, void* object) {
  struct type* t = static_cast<any*>(object)->type;
  // Allocation writes only the header's size, so a collection may meet an object whose type is not
  // yet set; it has no member table to follow.
  if (!t) return;
  auto* bytes = static_cast<char*>(object);
  for (const data_member *m = t->data_members, *end = m + t->data_member_count; m < end; ++m)
    gc_mark_value(pool, *reinterpret_cast<protean*>(bytes + m->offset));
  // The built-in part of an object of a user type is traced by the built-in
  // type's own mark function; most types have none to run.
  if (pool->known_without_builtin_part(t)) return;
  bool traced = false;
  // The walk ends at a root, which is null or its own parent. User ancestors are passed over
  // because the member table of the object's own type was used above.
  for (struct type* a = t->parent; a && a != a->parent; a = a->parent) {
    if (a->flags & type_flag_user) continue;
    uint16_t config = static_cast<uint16_t>(a->name->type_index);
    gc_mark_func mark = gc_pool::obj_config(config)->mark;
    // Running this same function again for an ancestor would trace the data members twice and
    // start the same walk anew.
    if (!mark || mark == &gc_custom_mark_func) continue;
    traced = true;
    mark(pool, config, object);
  }
  // Remembered only when no ancestor had a mark function to run; a type with a built-in part must
  // make the walk for each of its objects.
  if (!traced) pool->learn_without_builtin_part(t);
}

void gc_vessa_thread_mark_func(gc_pool* pool, uint16_t, void* object) {
  auto* t = static_cast<vessa_thread*>(object);
  // Marking also changes the thread: the spares and failure frames are dropped before any root is
  // reported.
  t->spare_count = 0;
  forgetFailureFrames(t);
  t_boundCallDepth(t);
  pool->add_live_object(t->failure_params);
  for (external_pool_root* r = t->external_roots; r; r = r->next) gc_mark_value(pool, r->value);
  if (t->threadvars) t->threadvars->forEach([pool](tag*, protean value) { gc_mark_value(pool, value); });
  gc_mark_value(pool, t->self);
  gc_mark_value(pool, t->given_block);
  pool->add_live_object(t->dispatch_params);
  pool->add_live_object(t->current);
  pool->add_live_object(t->debugger);
}

// ---------------------------------------------------------------------------
// Destructors

void gc_integer_dtor_func(void* object) { mpz_clear(static_cast<vessa_integer*>(object)->value); }

void gc_string_dtor_func(void* object) { static_cast<vessa_string*>(object)->text.~unistring_t(); }

void gc_bytes_dtor_func(void* object) {
  using std::string;
  // The pages are offered for keeping while the buffer is still a live string; after the
  // destructor it could no longer be read.
  std::string& buffer = static_cast<vessa_bytes*>(object)->buffer;
  keepBytesPages(buffer);
  buffer.~string();
}

gc_pool_obj_config gc_string_obj_config(uint16_t id) {
  constexpr auto at = static_cast<int32_t>(offsetof(vessa_string, text));
  return {id, nullptr, gc_string_dtor_func, at, at + static_cast<int32_t>(unistring_t::inlineRoomAt()), true};
}

gc_pool_obj_config gc_integer_obj_config(uint16_t id) {
  constexpr auto value = static_cast<int32_t>(offsetof(vessa_integer, value));
  // The pool is given the place of the limb pointer, not of the mpz_t. On a usual 64-bit build the
  // header takes 16 bytes and the pointer lies 8 into the mpz_t, so limbs is 24 and room is 32.
  constexpr auto limbs = value + static_cast<int32_t>(offsetof(__mpz_struct, _mp_d));
  return {id, nullptr, gc_integer_dtor_func, limbs, static_cast<int32_t>(offsetof(vessa_integer, room)), true};
}

gc_pool_obj_config gc_bytes_obj_config(uint16_t id) {
  gc_pool_obj_config config{id, nullptr, gc_bytes_dtor_func};
  // An empty buffer's characters are inline: its first word shows where.
  const std::string empty;
  uintptr_t first;
  std::memcpy(&first, &empty, sizeof first);
  // A string that keeps short text inline points into itself, so the difference is the room's
  // offset. With libstdc++ on 64 bits it is 16 in a string of 32 bytes, which passes the test
  // below. A first word that is no such pointer gives a difference outside the range, wrapped
  // round if negative, and the places stay unset.
  const uintptr_t room = first - reinterpret_cast<uintptr_t>(&empty);
  if (room >= sizeof first && room < sizeof empty) {
    config.inline_text_at = static_cast<int32_t>(offsetof(vessa_bytes, buffer));
    config.inline_room_at = config.inline_text_at + static_cast<int32_t>(room);
  }
  return config;
}

void gc_array_dtor_func(void* object) {
  auto& v = static_cast<vessa_array*>(object)->elements;
  std::free(v.begin);
  // Emptying the vector leaves no pointer to the freed buffer, so running this again frees null,
  // which does nothing.
  v = {};
}

void gc_sourcefile_dtor_func(void* object) {
  auto* s = static_cast<sourcefile*>(object);
  if (!s->path) return;
  // The path was constructed in a block from outside the pools, so it is destroyed and its block
  // freed in two steps; delete would not match that allocation.
  s->path->~unistring_t();
  gc_pool::free_nonpool(s->path);
  s->path = nullptr;
}

void gc_opaque_dtor_func(void* object) {
  auto* o = static_cast<opaque_lt*>(object);
  // The order of the tests matters: opaque_release_data is asked only when there is a finaliser
  // and data, and its answer decides whether the finaliser runs.
  if (o->finalizer && o->data && opaque_release_data(o->data)) o->finalizer(o->data);
}

void gc_dsinfo_dtor_func(void* object) {
  // Must come first, while the record's members are still constructed.
  vcapiRecordFinalized(static_cast<dsinfo*>(object));
  static_cast<dsinfo*>(object)->~dsinfo();
}

void gc_custom_dtor_func(void* object) {
  // Data members are plain value words and need no release, so only the nearest built-in
  // ancestor's native parts are destroyed. With no such ancestor there is nothing to do.
  if (struct type* a = type_first_builtin_ancestor(static_cast<any*>(object)->type))
    gc_pool::dtor_obj_as(object, static_cast<uint16_t>(a->name->type_index));
}

bool gc_not_gc_obj_func(gc_pool* pool, void* object) {
  struct type* t = static_cast<any*>(object)->type;
  // An object without a type yet gets no answer stored, since the answer belongs to the type.
  if (!t) return false;
  if (const bool* known = pool->known_not_gc(t)) return *known;
  tag* name = t->name;
  // The same kinds that copying hands back unchanged (neverCopied in vessa9_copy.cpp). The answer
  // is learnt once per type and pool, so it relies on a type's flags and name staying as they were
  // when first asked.
  bool answer = (t->flags & (type_flag_trait | type_flag_shared)) || name == null_tag || name == void_tag ||
                name == boolean_tag || name == tag_tag;
  pool->learn_not_gc(t, answer);
  return answer;
}
