// What reading a zip archive needs beyond libzip itself: an archive opened
// from a buffer, an entry's status in 64-bit numbers, and an entry's bytes
// read in growing chunks. Knows no script values, so that units and fuzzing
// drive it directly.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>

// An entry's status as the status array gives it, field by field.
struct ZipEntryStatus {
  std::string name;
  uint64_t index = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  uint64_t compSize = 0;
  uint16_t compMethod = 0;
  uint16_t encryptionMethod = 0;
};

// The status of the entry at the index, or of the named one; false when
// libzip reports no such entry.
bool zipEntryStatusAt(zip_t* archive, uint64_t index, zip_flags_t flags, ZipEntryStatus& out);
bool zipEntryStatusNamed(zip_t* archive, const char* name, zip_flags_t flags, ZipEntryStatus& out);

// What an entry holds past where its reading stands, when that is unknown.
constexpr uint64_t kZipUnreadUnknown = UINT64_MAX;

// The number of bytes the entry at the index gives when opened with the
// flags, by its status; kZipUnreadUnknown for its compressed bytes or a
// status without a size.
uint64_t zipEntryReadSize(zip_t* archive, uint64_t index, zip_flags_t flags);

// Up to count bytes of the open entry from where its reading stands, fewer
// at its end; unread is what the entry holds past that point. The buffer
// grows with what arrives, so a count far beyond the entry's size costs
// nothing. False, with out empty, on a read error, also on a CRC or a size
// that does not match when the read reaches the entry's end.
bool zipReadEntry(zip_file_t* file, uint64_t count, uint64_t unread, std::string& out);

// The archive in the bytes, read-only; the bytes must outlive it. Null, with
// libzip's error code in *error, when they hold no archive.
zip_t* zipOpenBuffer(std::string_view bytes, int* error);
