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

// At the entry's end, by its status or by a short read: libzip checks the
// CRC and the size at the read after the last byte, and answers a read
// that fails after some bytes with those bytes, telling the failure only
// at the next read; so only a further read that finds nothing tells the
// end from a failure.
bool endsHere(zip_file_t* file) {
  char next;
  return zip_fread(file, &next, 1) == 0;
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

uint64_t zipEntryReadSize(zip_t* archive, uint64_t index, zip_flags_t flags) {
  zip_stat_t st;
  zip_stat_init(&st);
  if ((flags & ZIP_FL_COMPRESSED) || zip_stat_index(archive, index, flags, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return kZipUnreadUnknown;
  }
  return st.size;
}

bool zipReadEntry(zip_file_t* file, uint64_t count, uint64_t unread, std::string& out) {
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
    if (static_cast<uint64_t>(n) < want || out.size() == unread) {
      if (endsHere(file)) break;
      out.clear();
      return false;
    }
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
