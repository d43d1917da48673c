// The input of the fuzz targets that feed a reader in pieces: the first byte
// gives the number of cuts (up to 7), each cut is two little-endian bytes
// taken modulo the stream's length, and the rest is the stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct SplitInput {
  std::string_view stream;
  std::vector<size_t> cuts;  // ascending, inside the stream
};

inline SplitInput splitInput(const uint8_t* data, size_t size) {
  SplitInput in;
  if (size == 0) return in;
  size_t count = data[0] % 8;
  size_t header = std::min(size, 1 + 2 * count);
  in.stream = std::string_view(reinterpret_cast<const char*>(data + header), size - header);
  for (size_t i = 1; i + 1 < header; i += 2) {
    size_t at = static_cast<size_t>(data[i] | data[i + 1] << 8);
    if (!in.stream.empty()) in.cuts.push_back(at % in.stream.size());
  }
  std::sort(in.cuts.begin(), in.cuts.end());
  return in;
}

// The stream in pieces ending at the cuts; the unsplit run has one piece.
inline std::vector<std::string_view> pieces(const SplitInput& in, bool split) {
  std::vector<std::string_view> out;
  size_t from = 0;
  if (split)
    for (size_t cut : in.cuts) {
      out.push_back(in.stream.substr(from, cut - from));
      from = cut;
    }
  out.push_back(in.stream.substr(from));
  return out;
}
