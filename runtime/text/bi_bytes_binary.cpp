// Binary values in bytes: little-endian integers and raw memory appended by
// the imports, read back at the read marker by the exports, and the marker
// itself. Imports never move the marker; a failed export leaves it where it
// was, so it can be retried once more data has arrived.
#include <gmp.h>

#include <bit>
#include <cstring>
#include <type_traits>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/types/bi_integer.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

static_assert(std::endian::native == std::endian::little, "the binary values are stored in host order");

namespace {

// Appends the low sizeof(T) bytes of the argument.
template <class T>
void* importValue(vessa_thread** slot) {
  std::string& buffer = selfBytes(slot)->buffer;
  if (!bytesCanGrow(buffer.size(), sizeof(T))) return bytesTooLong(slot);
  const T value = static_cast<T>(bytesIntArg(slot, 0));
  buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
  return bytesVoid(slot);
}

// The bytes between the marker and the end; negative when the marker lies
// beyond the end (the buffer shrank after it was set).
int64_t remaining(const vessa_bytes* b) { return static_cast<int64_t>(b->buffer.size()) - b->marker; }

// Reads a T at the marker and moves the marker past it. T's signedness
// chooses zero or sign extension.
template <class T>
void* exportValue(vessa_thread** slot, const char16_t* shortMessage) {
  vessa_bytes* b = selfBytes(slot);
  if (remaining(b) < static_cast<int64_t>(sizeof(T))) return prim_dispatch_failure(slot, -1, shortMessage);
  T value;
  std::memcpy(&value, b->buffer.data() + b->marker, sizeof value);
  b->marker += sizeof value;
  if constexpr (std::is_same_v<T, uint64_t>) {
    if (value > static_cast<uint64_t>(INT64_MAX)) {
      return nativeReturn(slot, makeHeapInteger(slot, [&](mpz_ptr z) { mpz_set_ui(z, value); }));
    }
  }
  return returnInteger(slot, static_cast<int64_t>(value));
}

}  // namespace

void* bytes_Import8bits(vessa_thread** slot) { return importValue<uint8_t>(slot); }
void* bytes_Import16Bits(vessa_thread** slot) { return importValue<uint16_t>(slot); }
void* bytes_Import32Bits(vessa_thread** slot) { return importValue<uint32_t>(slot); }
void* bytes_Import64Bits(vessa_thread** slot) { return importValue<uint64_t>(slot); }

// Addresses and lengths are full 64-bit values. The caller vouches that the
// address is readable for length bytes; what can be checked here is.
void* bytes_importpointer(vessa_thread** slot) {
  const int64_t address = bytesIntArg(slot, 0);
  const int64_t length = bytesIntArg(slot, 1);
  if (length < 0) return prim_dispatch_failure(slot, -1, u"The pointer length was less than zero");
  if (length == 0) return bytesVoid(slot);
  if (address == 0) return prim_dispatch_failure(slot, -1, u"Can not import from address zero");
  std::string& buffer = selfBytes(slot)->buffer;
  if (!bytesCanGrow(buffer.size(), static_cast<uint64_t>(length))) return bytesTooLong(slot);
  buffer.append(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)), static_cast<size_t>(length));
  return bytesVoid(slot);
}

void* bytes_Export8bits(vessa_thread** slot) {
  return exportValue<uint8_t>(slot, u"Buffer was not large enough to return 8 bits");
}
void* bytes_Export16Bits(vessa_thread** slot) {
  return exportValue<uint16_t>(slot, u"Buffer was not large enough to return 16 bits");
}
void* bytes_Export32Bits(vessa_thread** slot) {
  return exportValue<uint32_t>(slot, u"Buffer was not large enough to return 32 bits");
}
void* bytes_Export64Bits(vessa_thread** slot) {
  return exportValue<uint64_t>(slot, u"Buffer was not large enough to return 64 bits");
}
void* bytes_exportsigned8bits(vessa_thread** slot) {
  return exportValue<int8_t>(slot, u"Buffer was not large enough to return 8 bits");
}
void* bytes_exportsigned16bits(vessa_thread** slot) {
  return exportValue<int16_t>(slot, u"Buffer was not large enough to return 16 bits");
}
void* bytes_exportsigned32bits(vessa_thread** slot) {
  return exportValue<int32_t>(slot, u"Buffer was not large enough to return 32 bits");
}
void* bytes_exportsigned64bits(vessa_thread** slot) {
  return exportValue<int64_t>(slot, u"Buffer was not large enough to return 64 bits");
}

void* bytes_exportbytes(vessa_thread** slot) {
  const int64_t count = bytesIntArg(slot, 0);
  if (count < 0) return prim_dispatch_failure(slot, -1, u"Invalid export bytes count");
  vessa_bytes* b = selfBytes(slot);
  if (count > remaining(b)) {
    return prim_dispatch_failure(slot, -1, u"Buffer was not large enough to return the requested bytes");
  }
  vessa_bytes* result =
      newBytesOf(slot, std::string_view(b->buffer).substr(static_cast<size_t>(b->marker), static_cast<size_t>(count)));
  b->marker += count;
  return nativeReturn(slot, object_word(result));
}

void* bytes_Position(vessa_thread** slot) { return returnInteger(slot, selfBytes(slot)->marker); }

void* bytes_setposition(vessa_thread** slot) {
  const int64_t marker = bytesIntArg(slot, 0);
  vessa_bytes* b = selfBytes(slot);
  if (marker < 0) return prim_dispatch_failure(slot, -1, u"The marker was less than zero");
  if (marker >= static_cast<int64_t>(b->buffer.size())) {
    return prim_dispatch_failure(slot, -1, u"The marker was larger than maximum");
  }
  b->marker = marker;
  return returnInteger(slot, marker);
}
