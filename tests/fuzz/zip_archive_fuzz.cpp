// libFuzzer target: any bytes opened as an archive from a buffer; every
// entry is named, given its status and read, at most 1 MiB of each, and no
// read answers more than it was asked for.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/data/zip_reading.h"

namespace {

constexpr uint64_t kMostRead = 1 << 20;
// Entries looked at per input: a forged directory may announce millions.
constexpr zip_int64_t kMostEntries = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int error = 0;
  zip_t* archive = zipOpenBuffer(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!archive) return 0;
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t k = 0; k < entries && k < kMostEntries; ++k) {
    const auto index = static_cast<zip_uint64_t>(k);
    const char* name = zip_get_name(archive, index, 0);
    ZipEntryStatus status;
    if (zipEntryStatusAt(archive, index, 0, status) && name && status.name != name) std::abort();
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) continue;
    std::string bytes;
    if (zipReadEntry(file, kMostRead, zipEntryReadSize(archive, index, 0), bytes) && bytes.size() > kMostRead) std::abort();
    zip_fclose(file);
  }
  zip_discard(archive);
  return 0;
}
