// Natives of the staticarray type: fixed-capacity arrays whose positions
// count from 1.
#include <string>

#include "runtime/calls/vessa9_creators.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/vessa9_ascii.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/types/bi_integer.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Counts the elements filled so far rather than the capacity: builders here append through end, so
// a new array grows by one with each *end++.
int64_t length(const staticarray* a) { return a->end - a->begin; }

// Takes the position as text, so a caller can show an integer too large for int64_t exactly as it
// was given.
void* positionOutOfRange(vessa_thread** slot, const std::string& position, int64_t size) {
  std::string text = "Position was out of range: " + position + " max is " + std::to_string(size);
  return prim_dispatch_failure(slot, -1, asciiU16(text).c_str());
}

// A new staticarray holding a's elements and room for extra more, or null
// with *failure the text to raise. A null a stands for no elements: only
// pool objects may be pinned across the allocation.
staticarray* copyWithRoom(vessa_thread** slot, staticarray* a, int64_t extra, const char16_t** failure) {
  if (!a) return allocStaticarrayOrFailure(slot, static_cast<uint64_t>(extra), failure);
  (*slot)->pool.push_pinned(a);
  // The pin covers just this allocation, which may collect the pool. Nothing allocates between the
  // pop and the copy loop, so a is still good to read there.
  staticarray* b = allocStaticarrayOrFailure(slot, static_cast<uint64_t>(length(a) + extra), failure);
  (*slot)->pool.pop_pinned();
  if (b)
    for (protean* p = a->begin; p < a->end; ++p) *b->end++ = *p;
  return b;
}

// Shared by both filling joins: a's elements followed by count copies of value, or just the copies
// when a is null. An object value is not cloned, so all the new slots refer to the same object.
void* fill(vessa_thread** slot, staticarray* a, int64_t count, protean value) {
  int64_t held = a ? length(a) : 0;
  if (count < 0) return prim_dispatch_failure(slot, -1, u"Fill size must be greater than or equal to zero");
  // Compares by subtraction because held + count could overflow when count is near the int64_t
  // maximum. The negative check has to come first, as a negative count would pass this one.
  if (count > static_cast<int64_t>(kMaxStaticarraySlots) - held) return prim_dispatch_failure(slot, -1, kStaticarrayTooLarge);
  // An inline value has no pool object to pin, so the push and the pop both hang on this flag to
  // stay balanced.
  bool pinValue = vessa_is_object(value);
  if (pinValue) (*slot)->pool.push_pinned(vessa_unbox_object(value));
  const char16_t* failure = nullptr;
  staticarray* b = copyWithRoom(slot, a, count, &failure);
  if (pinValue) (*slot)->pool.pop_pinned();
  if (!b) return prim_dispatch_failure(slot, -1, failure);
  for (int64_t i = 0; i < count; ++i) *b->end++ = value;
  return nativeReturn(slot, object_word(b));
}

void* staticarray_get(vessa_thread** slot) {
  staticarray* a = selfAs<staticarray>(slot);
  // Positions and counts judge the whole integer, never its low bits.
  int64_t position = GetIntParamSaturated(nativeArg(slot, 0));
  if (position < 1 || position > length(a)) return positionOutOfRange(slot, integerText(nativeArg(slot, 0)), length(a));
  return nativeReturn(slot, a->begin[position - 1]);
}

// The value is argument 0 and the position argument 1, matching the {any, integer} registration of
// get=.
void* staticarray_set(vessa_thread** slot) {
  staticarray* a = selfAs<staticarray>(slot);
  protean value = nativeArg(slot, 0);
  int64_t position = GetIntParamSaturated(nativeArg(slot, 1));
  if (position < 1 || position > length(a)) return prim_dispatch_failure(slot, -1, u"The key was out of range");
  a->begin[position - 1] = value;
  return nativeReturn(slot, object_word(global_void_proto));
}

void* staticarray_size(vessa_thread** slot) {
  return nativeReturn(slot, vessa_box_int(length(selfAs<staticarray>(slot))));
}

void* staticarray_sub(vessa_thread** slot) {
  staticarray* a = selfAs<staticarray>(slot);
  int64_t position = GetIntParamSaturated(nativeArg(slot, 0));
  int64_t count = GetIntParamSaturated(nativeArg(slot, 1));
  // Position may be one past the end, but then only with a count of 0. With 5 elements, (4, 2)
  // passes since 5 - 3 = 2, (4, 3) fails, and (6, 0) gives an empty array. Position is bounded
  // first, which keeps the subtraction from overflowing.
  if (position < 1 || count < 0 || position > length(a) + 1 || count > length(a) - (position - 1))
    return prim_dispatch_failure(slot, -1, u"Parameter was out of range");
  (*slot)->pool.push_pinned(a);
  const char16_t* failure = nullptr;
  staticarray* b = allocStaticarrayOrFailure(slot, static_cast<uint64_t>(count), &failure);
  (*slot)->pool.pop_pinned();
  if (!b) return prim_dispatch_failure(slot, -1, failure);
  for (int64_t i = 0; i < count; ++i) *b->end++ = a->begin[position - 1 + i];
  return nativeReturn(slot, object_word(b));
}

void* staticarray_join_fill(vessa_thread** slot) {
  return fill(slot, selfAs<staticarray>(slot), GetIntParamSaturated(nativeArg(slot, 0)), nativeArg(slot, 1));
}

// Pins only other, since copyWithRoom pins the receiver itself. Its push and pop nest inside this
// pair, so the pop here removes other. Joining an array to itself works, as the elements go into a
// new array.
void* staticarray_join(vessa_thread** slot) {
  staticarray* a = selfAs<staticarray>(slot);
  auto* other = as_object<staticarray>(nativeArg(slot, 0));
  (*slot)->pool.push_pinned(other);
  const char16_t* failure = nullptr;
  staticarray* b = copyWithRoom(slot, a, length(other), &failure);
  (*slot)->pool.pop_pinned();
  if (!b) return prim_dispatch_failure(slot, -1, failure);
  for (protean* p = other->begin; p < other->end; ++p) *b->end++ = *p;
  return nativeReturn(slot, object_word(b));
}

void* staticarray_unbound_join(vessa_thread** slot) {
  return fill(slot, nullptr, GetIntParamSaturated(nativeArg(slot, 0)), nativeArg(slot, 1));
}

// get1, GET2, Get10: element accessors that answer void out of range.
void* staticarray_unknowntag(vessa_thread** slot) {
  const char16_t* name = (*slot)->call_tag->name;
  std::u16string text = name;
  // Setting bit 0x20 folds ASCII capitals to lower case, and the size test demands at least one
  // character after the prefix.
  bool accessor = text.size() > 3 && (text[0] | 0x20) == u'g' && (text[1] | 0x20) == u'e' && (text[2] | 0x20) == u't';
  int64_t n = 0;
  // Stops accumulating once n exceeds the length, so a long run of digits cannot overflow yet
  // stays out of range. With 5 elements, get123 stops at n = 12 and answers void, while get03
  // reads the third element.
  for (size_t i = 3; accessor && i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') accessor = false;
    else if (n <= length(selfAs<staticarray>(slot))) n = n * 10 + (text[i] - u'0');
  }
  if (!accessor) return prim_error_tagnotfound(slot);
  staticarray* a = selfAs<staticarray>(slot);
  return nativeReturn(slot, n >= 1 && n <= length(a) ? a->begin[n - 1] : object_word(global_void_proto));
}

}  // namespace

// For callers that already hold the position as an int64_t; it raises the same text as
// staticarray_get.
extern "C" void* prim_staticarray_position_failure(vessa_thread** slot, int64_t position, int64_t size) {
  return positionOutOfRange(slot, std::to_string(position), size);
}

void staticarray_init_builtins() {
  tag* any = any_tag;
  tag* integer = integer_tag;
  tag* sa = staticarray_tag;
  // The two join entries differ in their parameter types, which pick between filling and
  // concatenating. The natives read their arguments without checking types themselves, so these
  // lists must agree with what each one reads.
  vessa9_register_natives({
      {sa, u"get", staticarray_get, {integer}},
      {sa, u"get=", staticarray_set, {any, integer}},
      {sa, u"size", staticarray_size, {}},
      {sa, u"sub", staticarray_sub, {integer, integer}},
      {sa, u"join", staticarray_join_fill, {integer, any}},
      {sa, u"join", staticarray_join, {sa}},
      {sa, u"_unknowntag", staticarray_unknowntag, {}},
      {unbound_tag, u"staticarray_join", staticarray_unbound_join, {integer, any}},
  });
}
