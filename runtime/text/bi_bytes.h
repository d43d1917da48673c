// What the bytes natives share: the receiver and arguments, the size bound,
// new results, and the natives each file of the family defines for the one
// registration table in bi_bytes.cpp.
#pragma once

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"

// The longest content a bytes holds. Every edit, import, encoder result and
// declared uncompressed size is checked against it before anything changes.
constexpr size_t kMaxBytesLength = 1073741820;

inline vessa_bytes* selfBytes(vessa_thread** slot) { return as_object<vessa_bytes>((*slot)->self); }
inline vessa_bytes* bytesArg(vessa_thread** slot, uint32_t i) { return as_object<vessa_bytes>(nativeArg(slot, i)); }
inline int64_t bytesIntArg(vessa_thread** slot, uint32_t i) { return GetIntParam(nativeArg(slot, i)); }
inline void* bytesVoid(vessa_thread** slot) { return nativeReturn(slot, object_word(global_void_proto)); }

// True when growing content of size by more bytes stays within the bound.
inline bool bytesCanGrow(size_t size, size_t more) { return more <= kMaxBytesLength - size; }

// Raises the failure of a result or edit that would pass kMaxBytesLength.
void* bytesTooLong(vessa_thread** slot);

// A new empty bytes (marker 0) in the slot's pool. May collect the pool: the
// pending call's self and arguments stay reachable, other objects need
// pinning.
vessa_bytes* newBytes(vessa_thread** slot);

// An empty buffer with room for capacity bytes, to become a new bytes'
// content: room as long as kBytesPagesLeast is first counted toward the
// pool's next collection, which may collect as newBytes may, and takes the
// pages long buffers gave up, so that filling it meets no fresh pages.
std::string newBytesBuffer(vessa_thread** slot, size_t capacity);

// Counts the storage of a new bytes' buffer outside the bytes itself toward
// the pool's next collection (gc_pool::count_outside_later).
void countBytesBuffer(vessa_thread** slot, const std::string& buffer);

// Counts what b's buffer grew by in place since it had room for `before`
// bytes toward the next collection of b's pool, as a new buffer's storage
// is counted: a loop that fills bytes and drops them would otherwise make
// only a small block in the heaps for each buffer of megabytes, and the
// dead buffers would pile up by the gigabyte.
void countBytesGrowth(vessa_bytes* b, size_t before);

// A new bytes holding a copy of content, its storage counted as
// countBytesBuffer counts it. May collect as newBytes may.
vessa_bytes* newBytesOf(vessa_thread** slot, std::string_view content);

// Stores a new bytes holding content (taken over) as the caller's result, or
// raises bytesTooLong when content is past the bound.
void* returnNewBytes(vessa_thread** slot, std::string&& content);

// The script thread's own converter for "UTF-8", opened on its first use and
// reset before it is handed out; the thread record closes it. Null when ICU
// cannot open it. Only the thread that runs th may call this.
UConverter* threadUtf8Converter(vessa_thread* th);

// A converter for the charset a script named, which the caller closes; null
// when ICU knows no converter of that name, or when the name holds a NUL,
// which ICU would read only up to, so that it names no charset at all.
UConverter* openNamedConverter(const std::string& name);

// ---- natives of the encoders and decoders (bi_bytes_codecs.cpp)
void* bytes_encodehex(vessa_thread** slot);
void* bytes_decodehex(vessa_thread** slot);
void* bytes_encodeurl(vessa_thread** slot);
void* bytes_encodeurl2(vessa_thread** slot);
void* bytes_decodeurl(vessa_thread** slot);
void* bytes_encodebase64(vessa_thread** slot);
void* bytes_decodebase64(vessa_thread** slot);
void* bytes_encodeqp(vessa_thread** slot);
void* bytes_encodeqp2(vessa_thread** slot);
void* bytes_decodeqp(vessa_thread** slot);
void* bytes_decodeqp2(vessa_thread** slot);
void* bytes_encodesql(vessa_thread** slot);
void* bytes_encodesql92(vessa_thread** slot);
void* bytes_encodemd5(vessa_thread** slot);
void* bytes_crc(vessa_thread** slot);

// ---- natives of charset detection and conversion (bi_bytes_charset.cpp)
void* bytes_detectcharset(vessa_thread** slot);
void* bytes_bestcharset(vessa_thread** slot);
void* bytes_ImportAs(vessa_thread** slot);

// ---- natives of binary values and the read marker (bi_bytes_binary.cpp)
void* bytes_Import8bits(vessa_thread** slot);
void* bytes_Import16Bits(vessa_thread** slot);
void* bytes_Import32Bits(vessa_thread** slot);
void* bytes_Import64Bits(vessa_thread** slot);
void* bytes_importpointer(vessa_thread** slot);
void* bytes_Export8bits(vessa_thread** slot);
void* bytes_Export16Bits(vessa_thread** slot);
void* bytes_Export32Bits(vessa_thread** slot);
void* bytes_Export64Bits(vessa_thread** slot);
void* bytes_exportsigned8bits(vessa_thread** slot);
void* bytes_exportsigned16bits(vessa_thread** slot);
void* bytes_exportsigned32bits(vessa_thread** slot);
void* bytes_exportsigned64bits(vessa_thread** slot);
void* bytes_exportbytes(vessa_thread** slot);
void* bytes_Position(vessa_thread** slot);
void* bytes_setposition(vessa_thread** slot);

// ---- the compression natives (bi_bytes_compress.cpp)
void* bytes_compress(vessa_thread** slot);
void* bytes_uncompress(vessa_thread** slot);
