// The compressed form of bytes: the uncompressed length as 4 bytes,
// big-endian, followed by a zlib stream made at zlib's default level.
#include <zlib.h>

#include <algorithm>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/bi_bytes.h"

namespace {

constexpr size_t kHeaderSize = 4;
// The first output buffer of an inflation; it grows by doubling up to the
// declared size, so a forged header cannot make it large by itself.
constexpr size_t kFirstInflateRoom = 64 * 1024;

void* uncompressFailed(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"uncompress failed"); }

// Inflates the whole zlib stream at in into out, which must come to exactly
// expected bytes. Room for one byte more is offered so that a stream longer
// than its header says is caught.
bool inflateExactly(const uint8_t* in, size_t inSize, size_t expected, std::string& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(inSize);
  out.resize(std::min(expected + 1, std::max(kFirstInflateRoom, inSize * 4)));
  int rc;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // Output room left over means the input ran out before the stream ended.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || zs.avail_out != 0 || out.size() > expected) break;
    out.resize(std::min(out.size() * 2, expected + 1));
  }
  const bool whole = rc == Z_STREAM_END && zs.total_out == expected;
  inflateEnd(&zs);
  out.resize(whole ? expected : 0);
  return whole;
}

}  // namespace

void* bytes_compress(vessa_thread** slot) {
  const std::string& in = selfBytes(slot)->buffer;
  uLongf size = compressBound(in.size());
  std::string out(kHeaderSize + size, '\0');
  const uint32_t length = static_cast<uint32_t>(in.size());
  for (size_t i = 0; i < kHeaderSize; ++i) out[i] = static_cast<char>(length >> (24 - 8 * i));
  if (compress(reinterpret_cast<Bytef*>(out.data() + kHeaderSize), &size, reinterpret_cast<const Bytef*>(in.data()),
               in.size()) != Z_OK) {
    return prim_dispatch_failure(slot, -1, u"Compress failed");
  }
  out.resize(kHeaderSize + size);
  return returnNewBytes(slot, std::move(out));
}

void* bytes_uncompress(vessa_thread** slot) {
  const std::string& in = selfBytes(slot)->buffer;
  if (in.size() < kHeaderSize) return uncompressFailed(slot);
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const size_t expected = static_cast<size_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  if (expected > kMaxBytesLength) return uncompressFailed(slot);
  std::string out;
  if (!inflateExactly(p + kHeaderSize, in.size() - kHeaderSize, expected, out)) return uncompressFailed(slot);
  return returnNewBytes(slot, std::move(out));
}
