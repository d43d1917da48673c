// Reading zip archives: entry status, entry bytes, archives in buffers.
#include "runtime/data/zip_reading.h"

#include <algorithm>

namespace {

// The first read of an entry; later reads double what was read so far.
constexpr uint64_t kFirstZipRead = 1 << 16;

bool statusOf(const zip_stat_t& st, ZipEntryStatus& out) {
  out.name = st.name ? st.name : "";
  out.index = st.index;
  out.crc = st.crc;
  out.size = st.size;
  out.mtime = static_cast<int64_t>(st.mtime);
  out.compSize = st.comp_size;
  out.compMethod = st.comp_method;
  out.encryptionMethod = st.encryption_method;
  return true;
}

// After a short read: libzip answers the bytes before a failure, a CRC
// that does not match at the entry's end among them, and the failure only
// at the next read, so that one tells the end from the failure.
bool readPastEnd(zip_file_t* file, std::string& out) {
  char next;
  const zip_int64_t n = zip_fread(file, &next, 1);
  if (n < 0) out.clear();
  if (n > 0) out += next;
  return n >= 0;
}

}  // namespace

bool zipEntryStatusAt(zip_t* archive, uint64_t index, zip_flags_t flags, ZipEntryStatus& out) {
  zip_stat_t st;
  zip_stat_init(&st);
  return zip_stat_index(archive, index, flags, &st) == 0 && statusOf(st, out);
}

bool zipEntryStatusNamed(zip_t* archive, const char* name, zip_flags_t flags, ZipEntryStatus& out) {
  zip_stat_t st;
  zip_stat_init(&st);
  return zip_stat(archive, name, flags, &st) == 0 && statusOf(st, out);
}

bool zipReadEntry(zip_file_t* file, uint64_t count, std::string& out) {
  out.clear();
  while (out.size() < count) {
    const uint64_t want = std::min(count - out.size(), std::max<uint64_t>(kFirstZipRead, out.size()));
    const size_t at = out.size();
    out.resize(at + want);
    const zip_int64_t n = zip_fread(file, out.data() + at, want);
    if (n < 0) {
      out.clear();
      return false;
    }
    out.resize(at + static_cast<size_t>(n));
    if (static_cast<uint64_t>(n) < want) return readPastEnd(file, out);
  }
  return true;
}

zip_t* zipOpenBuffer(std::string_view bytes, int* error) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &e) : nullptr;
  if (!archive) {
    if (source) zip_source_free(source);
    *error = zip_error_code_zip(&e);
  }
  zip_error_fini(&e);
  return archive;
}
