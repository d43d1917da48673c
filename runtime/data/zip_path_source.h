// The path sources of one archive: libzip opens such a file only when the
// archive is written, so each is listed until libzip frees it, and the
// entries whose file is gone by then can be left out of the write. Knows no
// script values, so that units drive it directly.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

class ZipPathSources {
 public:
  ZipPathSources() = default;
  ZipPathSources(const ZipPathSources&) = delete;
  ZipPathSources& operator=(const ZipPathSources&) = delete;

  // A source that reads the file at path as libzip's own file source does,
  // past the first start bytes and at most length of them (0 and -1 read to
  // the end), listed here until libzip frees it; null when none can be made.
  // Called under the archive's lock, as every libzip call on it is.
  zip_source_t* make(zip_t* archive, const std::string& path, zip_uint64_t start, zip_int64_t length);
  // Notes the index of the entry that the source, made here, now fills.
  void placed(zip_source_t* source, zip_uint64_t index);
  // Just before the archive is written: each entry whose file is gone keeps
  // what it held before (a replaced entry of the archive as it was opened)
  // or is left out (an added one), so that the write, which would fail as a
  // whole, keeps every other change.
  void dropGone(zip_t* archive);

  struct Listed;

 private:
  std::vector<Listed*> listed_;
};
