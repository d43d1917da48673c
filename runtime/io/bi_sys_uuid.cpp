// UUIDs through libuuid: a UUID is a bytes of exactly 16 bytes in the
// library's byte order; any other length is refused before the library
// sees it.
#include <uuid/uuid.h>

#include <cstring>
#include <string>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/bi_sys.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/vessa9_text.h"

namespace {

constexpr size_t kUuidSize = sizeof(uuid_t);
constexpr size_t kUuidTextSize = 36;

void* notAUuid(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"Parameter was not a valid uuid"); }

// The UUID of argument i, or null when it is not 16 bytes long.
const unsigned char* uuidArg(vessa_thread** slot, uint32_t i) {
  const vessa_bytes* b = bytesArg(slot, i);
  if (b->buffer.size() != kUuidSize) return nullptr;
  return reinterpret_cast<const unsigned char*>(b->buffer.data());
}

void* returnUuid(vessa_thread** slot, const unsigned char* uuid) {
  return nativeReturn(slot, object_word(newBytesOf(slot, {reinterpret_cast<const char*>(uuid), kUuidSize})));
}

template <class Generate>
void* generated(vessa_thread** slot, Generate generate) {
  uuid_t made;
  generate(made);
  return returnUuid(slot, made);
}

template <class Unparse>
void* unparsed(vessa_thread** slot, Unparse unparse) {
  const unsigned char* uuid = uuidArg(slot, 0);
  if (!uuid) return notAUuid(slot);
  char text[kUuidTextSize + 1] = {};
  unparse(uuid, text);
  return returnUtf8(slot, text, std::strlen(text));
}

}  // namespace

void* uuid_generate_native(vessa_thread** slot) { return generated(slot, uuid_generate); }
void* uuid_generate_random_native(vessa_thread** slot) { return generated(slot, uuid_generate_random); }
void* uuid_generate_time_native(vessa_thread** slot) { return generated(slot, uuid_generate_time); }

void* uuid_copy_native(vessa_thread** slot) {
  const unsigned char* uuid = uuidArg(slot, 0);
  if (!uuid) return notAUuid(slot);
  // The source stays reachable as the pending call's argument; its buffer
  // does not move while the copy is allocated.
  uuid_t copy;
  std::memcpy(copy, uuid, kUuidSize);
  return returnUuid(slot, copy);
}

void* uuid_is_null_native(vessa_thread** slot) {
  const unsigned char* uuid = uuidArg(slot, 0);
  if (!uuid) return notAUuid(slot);
  return returnBoolean(slot, uuid_is_null(uuid) != 0);
}

void* uuid_compare_native(vessa_thread** slot) {
  const unsigned char* a = uuidArg(slot, 0);
  const unsigned char* b = uuidArg(slot, 1);
  if (!a || !b) return notAUuid(slot);
  return returnInteger(slot, uuid_compare(a, b));
}

// Each character is narrowed to its low 8 bits, so only ASCII text parses.
void* uuid_parse_native(vessa_thread** slot) {
  const auto& text = as_object<vessa_string>(nativeArg(slot, 0))->text.str();
  std::string narrow;
  narrow.reserve(text.size());
  for (int c : text) narrow.push_back(static_cast<char>(c & 0xFF));
  uuid_t parsed;
  // A NUL among the characters would end the text early for the library.
  if (narrow.find('\0') != std::string::npos || uuid_parse(narrow.c_str(), parsed) != 0) return notAUuid(slot);
  return returnUuid(slot, parsed);
}

void* uuid_unparse_native(vessa_thread** slot) { return unparsed(slot, uuid_unparse); }
void* uuid_unparse_lower_native(vessa_thread** slot) { return unparsed(slot, uuid_unparse_lower); }
void* uuid_unparse_upper_native(vessa_thread** slot) { return unparsed(slot, uuid_unparse_upper); }
