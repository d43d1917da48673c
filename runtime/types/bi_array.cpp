// Natives of the array type: growable sequences of values whose positions
// count from 1, held in one native-heap buffer that the array owns.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/types/bi_integer.h"
#include "runtime/text/vessa9_ascii.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"

namespace {

// Raised when a buffer for the grown array cannot be had; the array keeps
// its old buffer and elements.
const char16_t kCannotGrow[] = u"The array could not grow: not enough memory";

// The most elements a buffer may hold while its byte size stays a valid
// object size.
constexpr int64_t kMaxElements = PTRDIFF_MAX / sizeof(protean);

// A borrowed run of values: another array's or a staticarray's elements.
struct ValueRun {
  const protean* begin;
  int64_t count;
};

// The array natives run only on arrays (or objects of types derived from
// array, which start with the same record); self stays reachable through
// the thread while they allocate.
value_vector& elements(vessa_thread** slot) { return as_object<vessa_array>((*slot)->self)->elements; }

int64_t length(const value_vector& v) { return v.end - v.begin; }

void* positionOutOfRange(vessa_thread** slot, protean position, int64_t size) {
  std::string text = "Position was out of range: " + integerText(position) + " max is " + std::to_string(size);
  return prim_dispatch_failure(slot, -1, asciiU16(text).c_str());
}

// The capacity of a buffer for `needed` elements: the present one when it
// suffices, else twice the elements (at least 1, at least `needed`).
int64_t capacityFor(const value_vector& v, int64_t needed) {
  if (needed <= v.cap - v.begin) return v.cap - v.begin;
  int64_t n = length(v);
  return std::max({n <= kMaxElements / 2 ? 2 * n : kMaxElements, needed, int64_t{1}});
}

// A new buffer for `needed` elements by the growth rule, or, when that much
// is not to be had, of exactly `needed`; null when neither is.
protean* allocBuffer(const value_vector& v, int64_t needed, int64_t* capacity) {
  *capacity = capacityFor(v, needed);
  if (auto* buffer = static_cast<protean*>(std::malloc(*capacity * sizeof(protean)))) return buffer;
  *capacity = std::max(needed, int64_t{1});
  return static_cast<protean*>(std::malloc(*capacity * sizeof(protean)));
}

// The buffer of an array that has just grown from `before` elements of room
// counts its new room toward the array's pool's next collection: a dropped
// array's buffer goes only with a collection.
void countGrowth(value_vector& v, int64_t before) {
  if (const int64_t grown = (v.cap - v.begin) - before; grown > 0)
    gc_pool::count_outside_later_of(reinterpret_cast<char*>(&v) - offsetof(vessa_array, elements),
                                    static_cast<uint64_t>(grown) * sizeof(protean));
}

// Gives the buffer room for `extra` more elements at the end, by the growth
// rule or, when that much is not to be had, exactly. realloc keeps the
// elements, and moves a large buffer by remapping its pages instead of
// copying them into fresh ones. False, and the array untouched, when the
// room cannot be had.
[[gnu::noinline]] bool growBy(value_vector& v, int64_t extra) {
  int64_t n = length(v);
  if (extra > kMaxElements - n) return false;
  int64_t capacity = capacityFor(v, n + extra);
  auto* buffer = static_cast<protean*>(std::realloc(v.begin, capacity * sizeof(protean)));
  if (!buffer) {
    capacity = std::max(n + extra, int64_t{1});
    buffer = static_cast<protean*>(std::realloc(v.begin, capacity * sizeof(protean)));
  }
  if (!buffer) return false;
  const int64_t before = v.cap - v.begin;
  v = {buffer, buffer + n, buffer + capacity};
  countGrowth(v, before);
  return true;
}

// Room for `extra` more elements at the end, growing the buffer when the
// present one is full; the test alone inline, so that an append into room
// costs no call.
inline bool makeRoom(value_vector& v, int64_t extra) { return extra <= v.cap - v.end || growBy(v, extra); }

// Inserts the run before index (0 ≤ index ≤ size). The new sequence is
// built in a new buffer before the old one goes, so the run may lie in the
// array's own buffer.
bool spliceIn(value_vector& v, int64_t index, ValueRun run) {
  int64_t n = length(v);
  if (run.count > kMaxElements - n) return false;
  int64_t capacity = 0;
  protean* buffer = allocBuffer(v, n + run.count, &capacity);
  if (!buffer) return false;
  std::copy(v.begin, v.begin + index, buffer);
  std::copy(run.begin, run.begin + run.count, buffer + index);
  std::copy(v.begin + index, v.end, buffer + index + run.count);
  const int64_t before = v.cap - v.begin;
  std::free(v.begin);
  v = {buffer, buffer + n + run.count, buffer + capacity};
  countGrowth(v, before);
  return true;
}

// ---------------------------------------------------------------------------
// Natives

// oncreate(...rest): array(a, b, ...) makes a new array of the arguments;
// on an existing array the arguments are appended.
void* array_oncreate(vessa_thread** slot) {
  if (void* next = prim_oncreate_prelude(slot, &array_oncreate)) return next;
  value_vector& v = elements(slot);
  staticarray* params = (*slot)->dispatch_params;
  int64_t count = params->end - params->begin;
  if (!makeRoom(v, count)) return prim_dispatch_failure(slot, -1, kCannotGrow);
  std::copy(params->begin, params->end, v.end);
  v.end += count;
  return nativeReturn(slot, (*slot)->self);
}

void* array_get(vessa_thread** slot) {
  const value_vector& v = elements(slot);
  protean position = nativeArg(slot, 0);
  int64_t p = GetIntParamSaturated(position);
  if (p < 1 || p > length(v)) return positionOutOfRange(slot, position, length(v));
  return nativeReturn(slot, v.begin[p - 1]);
}

void* array_set(vessa_thread** slot) {
  value_vector& v = elements(slot);
  protean value = nativeArg(slot, 0);
  protean position = nativeArg(slot, 1);
  int64_t p = GetIntParamSaturated(position);
  if (p < 1 || p > length(v)) return positionOutOfRange(slot, position, length(v));
  v.begin[p - 1] = value;
  return nativeReturn(slot, value);
}

void* array_size(vessa_thread** slot) { return nativeReturn(slot, vessa_box_int(length(elements(slot)))); }

void* array_asstaticarray(vessa_thread** slot) {
  int64_t n = length(elements(slot));
  const char16_t* failure = nullptr;
  staticarray* a = allocStaticarrayOrFailure(slot, static_cast<uint64_t>(n), &failure);
  if (!a) return prim_dispatch_failure(slot, -1, failure);
  // The allocation may have collected the pool, never moved the array.
  const value_vector& v = elements(slot);
  a->end = std::copy(v.begin, v.end, a->begin);
  return nativeReturn(slot, object_word(a));
}

void* array_append(vessa_thread** slot) {
  value_vector& v = elements(slot);
  if (!makeRoom(v, 1)) return prim_dispatch_failure(slot, -1, kCannotGrow);
  *v.end++ = nativeArg(slot, 0);
  return nativeReturn(slot, voidWord());
}

void* array_insert(vessa_thread** slot) {
  value_vector& v = elements(slot);
  protean value = nativeArg(slot, 0);
  int64_t p = GetIntParamSaturated(nativeArg(slot, 1));
  if (p < 1) return prim_dispatch_failure(slot, -1, u"The insert position was invalid");
  int64_t index = std::min(p - 1, length(v));
  if (!makeRoom(v, 1)) return prim_dispatch_failure(slot, -1, kCannotGrow);
  std::copy_backward(v.begin + index, v.end, v.end + 1);
  v.begin[index] = value;
  ++v.end;
  return nativeReturn(slot, voidWord());
}

// merge(other, position, otherPosition, count) from either kind of source.
void* merge(vessa_thread** slot, ValueRun other) {
  value_vector& v = elements(slot);
  int64_t position = GetIntParamSaturated(nativeArg(slot, 1));
  int64_t otherPosition = GetIntParamSaturated(nativeArg(slot, 2));
  int64_t count = GetIntParamSaturated(nativeArg(slot, 3));
  if (position < 1 || otherPosition < 1 || count < 0)
    return prim_dispatch_failure(slot, -1, u"Invalid position or count");
  int64_t index = std::min(position - 1, length(v));
  if (otherPosition > other.count) return nativeReturn(slot, voidWord());
  ValueRun taken{other.begin + (otherPosition - 1), std::min(count, other.count - (otherPosition - 1))};
  if (taken.count && !spliceIn(v, index, taken)) return prim_dispatch_failure(slot, -1, kCannotGrow);
  return nativeReturn(slot, voidWord());
}

void* array_merge_array(vessa_thread** slot) {
  const value_vector& o = as_object<vessa_array>(nativeArg(slot, 0))->elements;
  return merge(slot, {o.begin, length(o)});
}

void* array_merge_staticarray(vessa_thread** slot) {
  auto* o = as_object<staticarray>(nativeArg(slot, 0));
  return merge(slot, {o->begin, o->end - o->begin});
}

// On an empty array there is no last element and nothing happens.
void* array_remove_last(vessa_thread** slot) {
  value_vector& v = elements(slot);
  if (v.end > v.begin) --v.end;
  return nativeReturn(slot, voidWord());
}

void* array_remove(vessa_thread** slot) {
  value_vector& v = elements(slot);
  int64_t position = GetIntParamSaturated(nativeArg(slot, 0));
  int64_t count = GetIntParamSaturated(nativeArg(slot, 1));
  int64_t n = length(v);
  if (position < 1 || position > n || count < 0 || count > n - (position - 1))
    return prim_dispatch_failure(slot, -1, u"Parameters were out of range");
  protean* from = v.begin + (position - 1);
  v.end = std::copy(from + count, v.end, from);
  return nativeReturn(slot, voidWord());
}

void* array_removeall(vessa_thread** slot) {
  value_vector& v = elements(slot);
  v.end = v.begin;
  return nativeReturn(slot, voidWord());
}

void* array_reserve(vessa_thread** slot) { return nativeReturn(slot, object_word(global_false_proto)); }

// Whether array's group of insert holds the two natives registered below and
// nothing else, so that a call with one argument that is no keyword runs
// array_append. Out of line, so that the kept answer's test saves no
// registers.
[[gnu::noinline]] bool insertGroupIsNative() {
  methods_header* group = dispatchGroup(global_array_proto->type, prim_gettag(u"insert"));
  member_method** members = group ? __atomic_load_n(&group->members, __ATOMIC_ACQUIRE) : nullptr;
  if (!members || !*members) return false;
  for (member_method** m = members; *m; ++m)
    if ((*m)->entry != &array_append && (*m)->entry != &array_insert) return false;
  return true;
}

RegistryFact insertFact;

// The append of prim_array_insert where the buffer is full or the group's
// answer is not yet known in this generation: out of line, so that the
// common append saves no registers.
[[gnu::noinline]] protean appendAfterChecks(value_vector& v, protean element) {
  if (!insertFact.holds(insertGroupIsNative) || !makeRoom(v, 1)) return 0;
  *v.end++ = element;
  return voidWord();
}

}  // namespace

// The element appended as array_append would, in the caller's frame. Growing
// allocates no object, so no collection runs.
extern "C" protean prim_array_insert(protean array, protean element) {
  if (!vessa_is_object(array) || object_type(array) != global_array_proto->type || isKeywordWord(element)) return 0;
  value_vector& v = as_object<vessa_array>(array)->elements;
  if (v.end == v.cap || !insertFact.knownYes()) return appendAfterChecks(v, element);
  *v.end++ = element;
  return voidWord();
}

void array_init_builtins() {
  tag* any = any_tag;
  tag* integer = integer_tag;
  tag* ar = array_tag;
  vessa9_register_natives({
      {ar, u"oncreate", array_oncreate, {}, rest_tag},
      {ar, u"get", array_get, {integer}},
      {ar, u"get=", array_set, {any, integer}},
      {ar, u"size", array_size, {}},
      {ar, u"asstaticarray", array_asstaticarray, {}},
      {ar, u"insert", array_append, {any}},
      {ar, u"insert", array_insert, {any, integer}},
      {ar, u"merge", array_merge_array, {ar, integer, integer, integer}},
      {ar, u"merge", array_merge_staticarray, {staticarray_tag, integer, integer, integer}},
      {ar, u"remove", array_remove_last, {}},
      {ar, u"remove", array_remove, {integer, integer}},
      {ar, u"removeall", array_removeall, {}},
      {ar, u"reserve", array_reserve, {integer}},
  });
}
