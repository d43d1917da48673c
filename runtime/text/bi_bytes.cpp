// The bytes type's registration, its shared native rules (new results, the
// size bound) and the natives that inspect and edit the buffer: size,
// resizing, appends, repetition, ranges, search, comparison, trimming and
// byte swaps.
#include "runtime/text/bi_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/vessa9_bytes_pages.h"
#include "runtime/text/vessa9_entities.h"
#include "runtime/text/vessa9_text_length.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

void* bytesTooLong(vessa_thread** slot) { return textTooLong(slot, u"bytes", kMaxBytesLength); }

// A copy of the built-in prototype, made here as the generic copy makes it
// (the block, the header, the buffer copied), without its walk through the
// kinds: the request reader alone makes several per request.
vessa_bytes* newBytes(vessa_thread** slot) {
  const auto* proto = reinterpret_cast<const vessa_bytes*>(globalRuntime->builtinPrototype(bytes_tag->type_index));
  if (proto->hdr.size != sizeof(vessa_bytes) || (proto->hdr.type->flags & type_flag_user))
    return as_object<vessa_bytes>(ascopyBuiltin(slot, bytes_tag));
  auto* made = static_cast<vessa_bytes*>(
      allocWholeBlock(slot, globalRuntime->objConfigOf(proto->hdr.type), sizeof(vessa_bytes)));
  made->hdr = proto->hdr;
  new (&made->buffer) std::string(proto->buffer);
  made->marker = proto->marker;
  return made;
}

std::string newBytesBuffer(vessa_thread** slot, size_t capacity) {
  std::string buffer;
  if (capacity >= kBytesPagesLeast && slot && *slot) (*slot)->pool.count_outside_bytes(capacity);
  buffer.reserve(capacity);
  warmBytesSpare(buffer);
  return buffer;
}

void countBytesBuffer(vessa_thread** slot, const std::string& buffer) {
  // A buffer within the string's own room owns no storage.
  if (buffer.capacity() > std::string().capacity()) (*slot)->pool.count_outside_later(buffer.capacity() + 1);
}

void countBytesGrowth(vessa_bytes* b, size_t before) {
  before = std::max(before, std::string().capacity());
  if (b->buffer.capacity() > before) gc_pool::count_outside_later_of(b, b->buffer.capacity() - before);
}

vessa_bytes* newBytesOf(vessa_thread** slot, std::string_view content) {
  vessa_bytes* made = newBytes(slot);
  made->buffer.assign(content);
  countBytesBuffer(slot, made->buffer);
  return made;
}

void* returnNewBytes(vessa_thread** slot, std::string&& content) {
  if (content.size() > kMaxBytesLength) return bytesTooLong(slot);
  vessa_bytes* result = newBytes(slot);
  result->buffer = std::move(content);
  countBytesBuffer(slot, result->buffer);
  return nativeReturn(slot, object_word(result));
}

namespace {

// The magnitude of the argument's low 32 bits taken as a signed value.
uint64_t low32Magnitude(int64_t value) {
  const int64_t low = static_cast<int32_t>(value);
  return static_cast<uint64_t>(low < 0 ? -low : low);
}

void* bytes_Size(vessa_thread** slot) {
  return nativeReturn(slot, vessa_box_int(static_cast<int64_t>(selfBytes(slot)->buffer.size())));
}

void* bytes_SetSize(vessa_thread** slot) {
  const uint64_t size = low32Magnitude(bytesIntArg(slot, 0));
  if (size > kMaxBytesLength) return bytesTooLong(slot);
  if (void* failed = growOrFail(slot, u"bytes", [&] { selfBytes(slot)->buffer.resize(size, '\0'); })) return failed;
  return bytesVoid(slot);
}

void* bytes_reserve(vessa_thread** slot) {
  const uint64_t size = low32Magnitude(bytesIntArg(slot, 0));
  if (size > kMaxBytesLength) return bytesTooLong(slot);
  if (void* failed = growOrFail(slot, u"bytes", [&] { selfBytes(slot)->buffer.reserve(size); })) return failed;
  return bytesVoid(slot);
}

// Room for size bytes, judged whole (the creator's reserve takes only a
// hint): a size past the bound fails at once, before a padding walk appends
// its first piece. A size of 0 or less reserves nothing.
void* bytes_private_reserve(vessa_thread** slot) {
  const int64_t size = GetIntParamSaturated(nativeArg(slot, 0));
  if (size <= 0) return bytesVoid(slot);
  if (static_cast<uint64_t>(size) > kMaxBytesLength) return bytesTooLong(slot);
  if (void* failed = growOrFail(slot, u"bytes", [&] { selfBytes(slot)->buffer.reserve(static_cast<size_t>(size)); }))
    return failed;
  return bytesVoid(slot);
}

// Other may be self: std::string's append of itself reads the old content.
void* bytes_Append(vessa_thread** slot) {
  std::string& buffer = selfBytes(slot)->buffer;
  const std::string& other = bytesArg(slot, 0)->buffer;
  if (!bytesCanGrow(buffer.size(), other.size())) return bytesTooLong(slot);
  growBytesBuffer(buffer, other.size());
  buffer.append(other);
  return bytesVoid(slot);
}

// A new bytes of self repeated: the count is judged whole before any byte
// is copied, so a huge count fails at once and an empty self answers at once.
void* bytes_private_repeat(vessa_thread** slot) {
  const std::optional<size_t> length =
      repeatedLength(selfBytes(slot)->buffer.size(), GetIntParamSaturated(nativeArg(slot, 0)), kMaxBytesLength);
  if (!length) return bytesTooLong(slot);
  vessa_bytes* result = newBytes(slot);
  if (void* failed = growOrFail(slot, u"bytes", [&] { appendRepeated(result->buffer, selfBytes(slot)->buffer, *length); }))
    return failed;
  countBytesBuffer(slot, result->buffer);
  return nativeReturn(slot, object_word(result));
}

void* bytes_removeall(vessa_thread** slot) {
  selfBytes(slot)->buffer.clear();
  return bytesVoid(slot);
}

void* bytes_Remove(vessa_thread** slot) {
  std::string& buffer = selfBytes(slot)->buffer;
  const int64_t position = bytesIntArg(slot, 0);
  const int64_t count = bytesIntArg(slot, 1);
  const int64_t size = static_cast<int64_t>(buffer.size());
  if (position < 1 || count < 1 || position > size) {
    return prim_dispatch_failure(slot, -1, u"Parameters are out of range");
  }
  buffer.erase(static_cast<size_t>(position - 1), static_cast<size_t>(std::min(count, size - position + 1)));
  return bytesVoid(slot);
}

void* bytes_Getrange(vessa_thread** slot) {
  const std::string& buffer = selfBytes(slot)->buffer;
  const int64_t size = static_cast<int64_t>(buffer.size());
  const int64_t offset = static_cast<int64_t>(static_cast<int32_t>(bytesIntArg(slot, 0))) - 1;
  if (offset < 0 || offset > size) return prim_dispatch_failure(slot, -1, u"Offset was out of range");
  const int64_t length = static_cast<int32_t>(bytesIntArg(slot, 1));
  if (length < 0) return prim_dispatch_failure(slot, -1, u"Length was out of range");
  return returnNewBytes(slot, buffer.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
}

// Positions are the arguments' low 32 bits less one, compared unsigned, so
// that 0 and negative positions are far out of range and a negative length
// takes the rest of what.
void* bytes_Setrange(vessa_thread** slot) {
  std::string& buffer = selfBytes(slot)->buffer;
  const std::string& what = bytesArg(slot, 0)->buffer;
  const uint32_t at = static_cast<uint32_t>(bytesIntArg(slot, 1)) - 1u;
  const uint32_t start = static_cast<uint32_t>(bytesIntArg(slot, 2)) - 1u;
  const uint32_t wanted = static_cast<uint32_t>(bytesIntArg(slot, 3));
  if (start > what.size() || at > buffer.size()) {
    return prim_dispatch_failure(slot, -1, u"A position was out of range");
  }
  const size_t count = std::min<size_t>(wanted, what.size() - start);
  if (!bytesCanGrow(buffer.size(), count)) return prim_dispatch_failure(slot, -1, u"A position was out of range");
  // Inserting part of self into self must read the range before it moves.
  const std::string piece = what.substr(start, count);
  buffer.insert(at, piece);
  return bytesVoid(slot);
}

// A pattern range running past the end of find is cut at that end, and a
// searched length beyond self's size is cut at self's end; an empty pattern
// matches nowhere.
void* bytes_find(vessa_thread** slot) {
  const std::string& self = selfBytes(slot)->buffer;
  if (self.empty()) return nativeReturn(slot, vessa_box_int(0));
  const std::string& find = bytesArg(slot, 0)->buffer;
  const int64_t position = bytesIntArg(slot, 1);
  const int64_t length = bytesIntArg(slot, 2);
  const int64_t patPosition = bytesIntArg(slot, 3);
  const int64_t patWanted = bytesIntArg(slot, 4);
  const int64_t selfSize = static_cast<int64_t>(self.size());
  const int64_t findSize = static_cast<int64_t>(find.size());
  // The positions are checked before they become offsets, so that the
  // smallest 64-bit number is refused rather than stepped below.
  if (patPosition < 1 || patPosition > findSize) {
    return prim_dispatch_failure(slot, -1, u"Self start position was out of range");
  }
  if (position < 1 || position > selfSize + 1) {
    return prim_dispatch_failure(slot, -1, u"Find start position was out of range");
  }
  const int64_t from = position - 1;
  const int64_t patStart = patPosition - 1;
  const int64_t patLength = std::min(patWanted, findSize - patStart);
  const int64_t end = std::clamp<int64_t>(length, 0, selfSize);
  if (patLength < 1) return nativeReturn(slot, vessa_box_int(0));
  const char* pattern = find.data() + patStart;
  const char* data = self.data();
  for (int64_t i = from; i < end - patLength + 1; ++i) {
    if (data[i] == pattern[0] && std::memcmp(data + i + 1, pattern + 1, static_cast<size_t>(patLength - 1)) == 0) {
      return nativeReturn(slot, vessa_box_int(i + 1));
    }
  }
  return nativeReturn(slot, vessa_box_int(0));
}

// Every match of find, from the left and never overlapping, becomes with;
// the search resumes behind each match, so with is never searched. The
// content is built once and self takes it at the end: a growth past the
// bound fails as setrange's does, with self as it was, and find or with may
// be self.
void* bytes_private_replace(vessa_thread** slot) {
  std::string& buffer = selfBytes(slot)->buffer;
  const std::string& find = bytesArg(slot, 0)->buffer;
  const std::string& with = bytesArg(slot, 1)->buffer;
  if (find.empty()) return bytesVoid(slot);
  size_t at = buffer.find(find);
  if (at == std::string::npos) return bytesVoid(slot);
  std::string result;
  size_t from = 0;  // the first byte of buffer not yet in result
  for (; at != std::string::npos; at = buffer.find(find, from)) {
    // The whole content once this match is replaced, less the replacement.
    if (!bytesCanGrow(result.size() + (buffer.size() - from - find.size()), with.size()))
      return prim_dispatch_failure(slot, -1, u"A position was out of range");
    result.append(buffer, from, at - from);
    result.append(with);
    from = at + find.size();
  }
  result.append(buffer, from);
  buffer = std::move(result);
  return bytesVoid(slot);
}

bool isByteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void* bytes_Trim(vessa_thread** slot) {
  std::string& buffer = selfBytes(slot)->buffer;
  size_t end = buffer.size();
  while (end > 0 && isByteSpace(buffer[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && isByteSpace(buffer[begin])) ++begin;
  buffer.erase(end);
  buffer.erase(0, begin);
  return bytesVoid(slot);
}

void* bytes_SwapBytes(vessa_thread** slot) {
  std::string& buffer = selfBytes(slot)->buffer;
  if (buffer.size() % 2) return prim_dispatch_failure(slot, -1, u"Can not swap an odd number of bytes");
  for (size_t i = 0; i < buffer.size(); i += 2) std::swap(buffer[i], buffer[i + 1]);
  return bytesVoid(slot);
}

void* bytes_oncompare(vessa_thread** slot) {
  const std::string& self = selfBytes(slot)->buffer;
  const std::string& other = bytesArg(slot, 0)->buffer;
  // memcmp compares as unsigned bytes.
  const int order = std::memcmp(self.data(), other.data(), std::min(self.size(), other.size()));
  int64_t result = order < 0 ? -1 : order > 0 ? 1 : 0;
  if (result == 0 && self.size() != other.size()) result = self.size() < other.size() ? -1 : 1;
  return nativeReturn(slot, vessa_box_int(result));
}

// An edit that may grow self's buffer in place, its growth counted.
template <vessa9_func Edit>
void* growing(vessa_thread** slot) {
  vessa_bytes* self = selfBytes(slot);
  const size_t before = self->buffer.capacity();
  void* next = Edit(slot);
  countBytesGrowth(self, before);
  return next;
}

}  // namespace

void bytes_init_builtins() {
  VPEncodingInit();
  tag* b = bytes_tag;
  tag* s = string_tag;
  tag* integer = integer_tag;
  tag* boolean = boolean_tag;
  vessa9_register_natives({
      {b, u"oncompare", bytes_oncompare, {b}},
      {b, u"setsize", growing<bytes_SetSize>, {integer}},
      {b, u"append", growing<bytes_Append>, {b}},
      {b, u"private_repeat", bytes_private_repeat, {integer}},
      {b, u"private_find", bytes_find, {b, integer, integer, integer, integer}},
      {b, u"private_replace", growing<bytes_private_replace>, {b, b}},
      {b, u"reserve", growing<bytes_reserve>, {integer}},
      {b, u"private_reserve", growing<bytes_private_reserve>, {integer}},
      {b, u"getrange", bytes_Getrange, {integer, integer}},
      {b, u"sub", bytes_Getrange, {integer, integer}},
      {b, u"private_setrange", growing<bytes_Setrange>, {b, integer, integer, integer}},
      {b, u"importas", growing<bytes_ImportAs>, {s, s}},
      {b, u"import8bits", growing<bytes_Import8bits>, {integer}},
      {b, u"import32bits", growing<bytes_Import32Bits>, {integer}},
      {b, u"import64bits", growing<bytes_Import64Bits>, {integer}},
      {b, u"import16bits", growing<bytes_Import16Bits>, {integer}},
      {b, u"importbytes", growing<bytes_Append>, {b}},
      {b, u"importpointer", growing<bytes_importpointer>, {integer, integer}},
      {b, u"export8bits", bytes_Export8bits, {}},
      {b, u"export16bits", bytes_Export16Bits, {}},
      {b, u"export32bits", bytes_Export32Bits, {}},
      {b, u"export64bits", bytes_Export64Bits, {}},
      {b, u"exportbytes", bytes_exportbytes, {integer}},
      {b, u"exportsigned8bits", bytes_exportsigned8bits, {}},
      {b, u"exportsigned16bits", bytes_exportsigned16bits, {}},
      {b, u"exportsigned32bits", bytes_exportsigned32bits, {}},
      {b, u"exportsigned64bits", bytes_exportsigned64bits, {}},
      {b, u"trim", bytes_Trim, {}},
      {b, u"marker", bytes_Position, {}},
      {b, u"marker=", bytes_setposition, {integer}},
      {b, u"remove", bytes_Remove, {integer, integer}},
      {b, u"remove", bytes_removeall, {}},
      {b, u"swapbytes", bytes_SwapBytes, {}},
      {b, u"size", bytes_Size, {}},
      {b, u"length", bytes_Size, {}},
      {b, u"encodeurl", bytes_encodeurl, {boolean}},
      {b, u"encodeurl", bytes_encodeurl2, {}},
      {b, u"decodeurl", bytes_decodeurl, {}},
      {b, u"encodebase64", bytes_encodebase64, {}},
      {b, u"decodebase64", bytes_decodebase64, {}},
      {b, u"encodeqp", bytes_encodeqp, {}},
      {b, u"decodeqp", bytes_decodeqp, {}},
      {b, u"encodeqp", bytes_encodeqp2, {boolean}},
      {b, u"decodeqp", bytes_decodeqp2, {boolean}},
      {b, u"encodemd5", bytes_encodemd5, {}},
      {b, u"encodehex", bytes_encodehex, {}},
      {b, u"decodehex", bytes_decodehex, {}},
      {b, u"encodesql", bytes_encodesql, {}},
      {b, u"encodesql92", bytes_encodesql92, {}},
      {b, u"uncompress", bytes_uncompress, {}},
      {b, u"compress", bytes_compress, {}},
      {b, u"detectcharset", bytes_detectcharset, {}},
      {b, u"bestcharset", bytes_bestcharset, {s}},
      {b, u"crc", bytes_crc, {}},
  });
}
