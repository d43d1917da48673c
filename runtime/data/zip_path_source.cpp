// A libzip source over a file named by its path that its archive lists, so
// that an entry whose file went before the write does not fail the write.
#include "runtime/data/zip_path_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

// One listed source: libzip's own file source, to which every command
// passes, and the entry it fills once placed.
struct ZipPathSources::Listed {
  std::vector<Listed*>* list;
  zip_source_t* self = nullptr;
  zip_source_t* file;
  std::string path;
  zip_uint64_t index = 0;
  bool placed = false;
  zip_error_t error;
};

namespace {

using Listed = ZipPathSources::Listed;

zip_int64_t failedWith(Listed& s) {
  zip_error_t* inner = zip_source_error(s.file);
  zip_error_set(&s.error, zip_error_code_zip(inner), zip_error_code_system(inner));
  return -1;
}

zip_int64_t pathSourceCall(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* s = static_cast<Listed*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return zip_source_open(s->file) == 0 ? 0 : failedWith(*s);
    case ZIP_SOURCE_READ: {
      const zip_int64_t got = zip_source_read(s->file, data, length);
      return got >= 0 ? got : failedWith(*s);
    }
    case ZIP_SOURCE_CLOSE:
      return zip_source_close(s->file) == 0 ? 0 : failedWith(*s);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error);
      if (!st) return -1;
      return zip_source_stat(s->file, st) == 0 ? static_cast<zip_int64_t>(sizeof(zip_stat_t)) : failedWith(*s);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      // The file's mode, which the entry keeps, as with libzip's own source.
      auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &s->error);
      if (!attributes) return -1;
      return zip_source_get_file_attributes(s->file, attributes) == 0
                 ? static_cast<zip_int64_t>(sizeof(zip_file_attributes_t))
                 : failedWith(*s);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE: {
      s->list->erase(std::find(s->list->begin(), s->list->end(), s));
      zip_source_free(s->file);
      zip_error_fini(&s->error);
      delete s;
      return 0;
    }
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Gone is only a file that is not there: one that cannot be read for any
// other reason fails the write as it did, and the archive stays as it was.
bool fileGone(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

zip_source_t* ZipPathSources::make(zip_t* archive, const std::string& path, zip_uint64_t start, zip_int64_t length) {
  zip_source_t* file = zip_source_file_create(path.c_str(), start, length, nullptr);
  if (!file) return nullptr;
  auto* s = new Listed{&listed_, nullptr, file, path, 0, false, {}};
  zip_error_init(&s->error);
  s->self = zip_source_function(archive, &pathSourceCall, s);
  if (!s->self) {
    zip_source_free(file);
    zip_error_fini(&s->error);
    delete s;
    return nullptr;
  }
  listed_.push_back(s);
  return s->self;
}

void ZipPathSources::placed(zip_source_t* source, zip_uint64_t index) {
  for (Listed* s : listed_)
    if (s->self == source) {
      s->index = index;
      s->placed = true;
    }
}

// A replaced entry takes its bytes from the archive's own file again, so
// that its name and comment keep their changes. Each change frees the gone
// source, which leaves the list: the list is walked from a copy.
void ZipPathSources::dropGone(zip_t* archive) {
  const zip_int64_t opened = zip_get_num_entries(archive, ZIP_FL_UNCHANGED);
  const std::vector<Listed*> listed = listed_;
  for (Listed* s : listed) {
    if (!s->placed || !fileGone(s->path)) continue;
    const zip_uint64_t index = s->index;
    if (opened < 0 || index >= static_cast<zip_uint64_t>(opened)) {
      zip_delete(archive, index);
      continue;
    }
    zip_source_t* before = zip_source_zip(archive, archive, index, ZIP_FL_UNCHANGED, 0, -1);
    if (before && zip_file_replace(archive, index, before, 0) < 0) zip_source_free(before);
  }
}
