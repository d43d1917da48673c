// The zip family: one unbound function per libzip call over the zip_impl
// (an archive) and zip_file_impl (an entry open for reading) types, whose
// reference-counted holders copies share. Every call on an archive or its
// entries holds the archive's own lock, since copies on other script threads
// share it; changes are written when the last hold on the archive goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/data/bi_zip.h"
#include "runtime/data/zip_path_source.h"
#include "runtime/data/zip_pipe_source.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/text/vessa9_openssl.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

tag* zipImplTag = nullptr;
tag* zipFileImplTag = nullptr;

// An open archive. `sources` are the archives whose entries this one's added
// or replaced entries read: libzip reads them only when this archive is
// written, so each is held until then. The list grows only under both the
// archive's lock and zipSourcesLock. Each is listed in openArchives from its
// open until its destroy has written it; `writing`, guarded by the list's
// lock, marks it from the start of that write. `paths` lists the entries
// that read a file by its path.
struct zip_ref final : ref_counted {
  zip_t* archive = nullptr;
  std::mutex lock;
  std::vector<zip_ref*> sources;
  ZipPathSources paths;
  const pid_t opener = getpid();
  bool writing = false;

  explicit zip_ref(zip_t* a);
  void destroy() override;
};

// The archives open in the process, which its exit handler writes: libzip
// writes an archive only at its close, so one whose last value the collector
// has not freed when the program ends, or one never closed, would otherwise
// lose every change. Never destroyed, so the exit handler finds it whatever
// order the static destructors run in.
struct OpenArchives {
  std::mutex lock;
  std::condition_variable written;
  std::vector<zip_ref*> refs;
};

void writeOpenArchives();

OpenArchives& openArchives() {
  static OpenArchives* open = [] {
    auto* made = new OpenArchives;
    // libzip names its temporary files with OpenSSL's random bytes, so
    // OpenSSL starts first: exit handlers run in the reverse order of their
    // registration, and its clean-up then comes after the writes.
    vessa9_openssl_start();
    std::atexit(&writeOpenArchives);
    return made;
  }();
  return *open;
}

zip_ref::zip_ref(zip_t* a) : archive(a) {
  OpenArchives& open = openArchives();
  std::lock_guard<std::mutex> hold(open.lock);
  open.refs.push_back(this);
}

// A close that cannot write leaves the archive open: it is discarded then,
// so that neither it nor its descriptor outlives its holder. libzip writes
// to a temporary file that it renames over the archive, so a write that
// fails or is cut short leaves the archive as it was. A source whose file
// is gone would fail it so, with every other change: such entries are left
// out first.
void writeArchive(zip_ref& r) {
  r.paths.dropGone(r.archive);
  if (zip_close(r.archive) != 0) zip_discard(r.archive);
}

// Writes the archives this process opened (a forked child leaves its
// parent's to the parent), once the writes other threads have begun are
// done, each before the archives whose entries it reads, which must stay
// open until then; sources never form a cycle. The list's lock and every
// archive's are held from here to the process's end, so that a thread still
// running waits rather than opens, uses or closes an archive written under
// it.
void writeOpenArchives() {
  OpenArchives& open = openArchives();
  const pid_t self = getpid();
  std::unique_lock<std::mutex> listed(open.lock);
  open.written.wait(listed, [&] {
    return std::none_of(open.refs.begin(), open.refs.end(),
                        [self](const zip_ref* r) { return r->opener == self && r->writing; });
  });
  listed.release();
  std::vector<zip_ref*> pending;
  for (zip_ref* r : open.refs)
    if (r->opener == self) pending.push_back(r);
  std::sort(pending.begin(), pending.end());
  for (zip_ref* r : pending) r->lock.lock();
  while (!pending.empty()) {
    std::vector<zip_ref*> unread;
    for (zip_ref* r : pending)
      if (std::none_of(pending.begin(), pending.end(), [r](const zip_ref* reader) {
            return std::find(reader->sources.begin(), reader->sources.end(), r) != reader->sources.end();
          }))
        unread.push_back(r);
    for (zip_ref* r : unread) {
      writeArchive(*r);
      pending.erase(std::find(pending.begin(), pending.end(), r));
    }
  }
}

// An open entry, holding its archive open, with what its status says it
// holds past where its reading stands (kZipUnreadUnknown when it says
// nothing).
struct zip_file_ref final : ref_counted {
  zip_ref* owner = nullptr;
  zip_file_t* file = nullptr;
  uint64_t unread = kZipUnreadUnknown;

  zip_file_ref(zip_ref* z, zip_file_t* f, uint64_t size) : owner(z), file(f), unread(size) { z->retain(); }
  void destroy() override {
    {
      std::lock_guard<std::mutex> hold(owner->lock);
      zip_fclose(file);
    }
    owner->release();
    delete this;
  }
};

// The locks of the archives, each once, taken in address order, so that
// threads locking overlapping sets never wait on each other in a cycle.
class ZipLocks {
 public:
  explicit ZipLocks(std::vector<zip_ref*> refs) : refs_(std::move(refs)) {
    std::sort(refs_.begin(), refs_.end());
    refs_.erase(std::unique(refs_.begin(), refs_.end()), refs_.end());
    for (zip_ref* r : refs_) r->lock.lock();
  }
  ~ZipLocks() {
    for (auto r = refs_.rbegin(); r != refs_.rend(); ++r) (*r)->lock.unlock();
  }
  ZipLocks(const ZipLocks&) = delete;
  ZipLocks& operator=(const ZipLocks&) = delete;

 private:
  std::vector<zip_ref*> refs_;
};

// Guards the sources of every archive, so that the look for a cycle and the
// hold taken after it are one step whatever other threads add meanwhile.
std::mutex zipSourcesLock;

// The locks of an archive about to change, of the others given, and of
// every archive whose entries it reads: a change may free a source that
// reads another archive, and libzip then takes that source out of the other
// archive's own list.
class ZipChangeLocks {
 public:
  explicit ZipChangeLocks(zip_ref* z, std::initializer_list<zip_ref*> others = {}) {
    for (;;) {
      std::vector<zip_ref*> refs(others);
      size_t known;
      {
        std::lock_guard<std::mutex> graph(zipSourcesLock);
        refs.insert(refs.end(), z->sources.begin(), z->sources.end());
        known = z->sources.size();
      }
      refs.push_back(z);
      held_.emplace(std::move(refs));
      // Sources are added only under the archive's own lock: once it is
      // held the list cannot grow, so it is the one locked unless it grew
      // before.
      if (z->sources.size() == known) return;
      held_.reset();
    }
  }

 private:
  std::optional<ZipLocks> held_;
};

void zip_ref::destroy() {
  OpenArchives& open = openArchives();
  {
    std::lock_guard<std::mutex> hold(open.lock);
    writing = true;
  }
  {
    ZipLocks held(sources);
    writeArchive(*this);
  }
  {
    std::lock_guard<std::mutex> hold(open.lock);
    open.refs.erase(std::find(open.refs.begin(), open.refs.end(), this));
  }
  open.written.notify_all();
  for (zip_ref* s : sources) s->release();
  delete this;
}

// ---- the opaque in privptr: copies share the holder, each with a hold.
void* zipHolderCopy(void* data) {
  if (data) static_cast<ref_counted*>(data)->retain();
  return data;
}
void releaseZipHolder(void* data) {
  if (data) static_cast<ref_counted*>(data)->release();
}
void finalize_zip(void* data) { releaseZipHolder(data); }
void finalize_zipfile(void* data) { releaseZipHolder(data); }

opaque_lt* zipOpaque(vessa_thread** slot, protean object, void (*finalizer)(void*)) {
  opaque_lt* o = nativeBackedOpaque(slot, object, finalizer);
  if (!o->data) {
    o->copy = &zipHolderCopy;
    o->finalizer = finalizer;
    o->mark = nullptr;
  }
  return o;
}

zip_ref* getZip(vessa_thread** slot, protean object) {
  return static_cast<zip_ref*>(zipOpaque(slot, object, &finalize_zip)->data);
}
zip_file_ref* getZipFile(vessa_thread** slot, protean object) {
  return static_cast<zip_file_ref*>(zipOpaque(slot, object, &finalize_zipfile)->data);
}

// A new object of the type holding the holder's one hold.
protean newZipObject(vessa_thread** slot, tag* type, void (*finalizer)(void*), ref_counted* holder) {
  protean object = prim_ascopy_name(slot, type);
  zipOpaque(slot, object, finalizer)->data = holder;
  return object;
}

// Releases the object's hold and leaves it not open.
void closeZipObject(vessa_thread** slot, protean object, void (*finalizer)(void*)) {
  opaque_lt* o = zipOpaque(slot, object, finalizer);
  releaseZipHolder(o->data);
  o->data = nullptr;
}

void* zipNotOpen(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"zip file was not open"); }
void* zipEntryNotOpen(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"zip file entry was not open"); }

inline int64_t zipInt(vessa_thread** slot, uint32_t i) { return GetIntParam(nativeArg(slot, i)); }
inline zip_flags_t zipFlags(vessa_thread** slot, uint32_t i) { return static_cast<zip_flags_t>(zipInt(slot, i)); }

// Calls of libzip run under the archive's lock and allocate nothing in the
// pool meanwhile: a collection may finalize an entry of the same archive,
// whose close takes that lock. So each native computes its answer under the
// lock and makes the script value after.
template <class Compute>
auto underZipLock(zip_ref* z, Compute compute) {
  std::lock_guard<std::mutex> hold(z->lock);
  return compute(z->archive);
}
template <class Compute>
auto underZipChangeLocks(zip_ref* z, Compute compute) {
  ZipChangeLocks held(z);
  return compute(z->archive);
}
template <class Compute>
auto underZipFileLock(zip_file_ref* f, Compute compute) {
  std::lock_guard<std::mutex> hold(f->owner->lock);
  return compute(f->file);
}

// Text copied from libzip, or none (void).
using ZipText = std::optional<std::string>;
ZipText zipText(const char* text, size_t length) { return text ? ZipText(std::in_place, text, length) : ZipText(); }
ZipText zipText(const char* text) { return zipText(text, text ? std::strlen(text) : 0); }

void* returnZipText(vessa_thread** slot, const ZipText& text) {
  return text ? returnUtf8(slot, *text) : returnVoid(slot);
}

// The native shapes: compute gets the archive of argument 0 (or the entry)
// and answers an integer, a text, or a pair of error codes.
template <class Compute>
void* zipInteger(vessa_thread** slot, Compute compute) {
  zip_ref* z = getZip(slot, nativeArg(slot, 0));
  return z ? returnInteger(slot, underZipChangeLocks(z, compute)) : zipNotOpen(slot);
}
template <class Compute>
void* zipTextAnswer(vessa_thread** slot, Compute compute) {
  zip_ref* z = getZip(slot, nativeArg(slot, 0));
  return z ? returnZipText(slot, underZipLock(z, compute)) : zipNotOpen(slot);
}
template <class Compute>
void* zipFileTextAnswer(vessa_thread** slot, Compute compute) {
  zip_file_ref* f = getZipFile(slot, nativeArg(slot, 0));
  return f ? returnZipText(slot, underZipFileLock(f, compute)) : zipEntryNotOpen(slot);
}

std::pair<int, int> zipErrorCodes(zip_error_t* e) { return {zip_error_code_zip(e), zip_error_code_system(e)}; }
void* returnZipPair(vessa_thread** slot, std::pair<int, int> codes) {
  return nativeReturn(slot, pairOf(slot, vessa_box_int(codes.first), vessa_box_int(codes.second)));
}

zip_uint64_t zipIndexArg(vessa_thread** slot, uint32_t i) { return static_cast<zip_uint64_t>(zipInt(slot, i)); }

// libzip takes paths and entry names as C texts: one holding a NUL would
// name another file or entry than the script's, so it names none. pathArg
// answers false for such a text.

// ---- opening, reading, closing

// Archives and files dropped unclosed hold their descriptors until they are
// collected: when the process is out of descriptors (libzip's open error,
// with the system's left in errno), the open is tried once more after a
// collection, as the descriptor opens are.
zip_t* openZipArchive(vessa_thread** slot, const std::string& path, int flags, int& error) {
  zip_t* archive = zip_open(path.c_str(), flags, &error);
  if (archive || error != ZIP_ER_OPEN || errno != EMFILE) return archive;
  collectDeadDescriptors(slot);
  return zip_open(path.c_str(), flags, &error);
}

void* zip_open_native(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return returnInteger(slot, ZIP_ER_INVAL);
  int error = 0;
  zip_t* archive = openZipArchive(slot, path, static_cast<int>(zipInt(slot, 1)), error);
  if (!archive) return returnInteger(slot, error);
  return nativeReturn(slot, newZipObject(slot, zipImplTag, &finalize_zip, new zip_ref(archive)));
}

void* zip_name_locate_native(vessa_thread** slot) {
  std::string name;
  const bool named = pathArg(slot, 1, name);
  return zipInteger(slot, [&](zip_t* za) { return named ? zip_name_locate(za, name.c_str(), zipFlags(slot, 2)) : -1; });
}

// A new entry object for the entry at the index that locate finds, opened
// as libzip's open by name or index does, or void when there is none or
// libzip refused.
template <class Locate>
void* openZipEntry(vessa_thread** slot, Locate locate) {
  zip_ref* z = getZip(slot, nativeArg(slot, 0));
  if (!z) return zipNotOpen(slot);
  const zip_flags_t flags = zipFlags(slot, 2);
  uint64_t size = kZipUnreadUnknown;
  zip_file_t* file = underZipLock(z, [&](zip_t* za) -> zip_file_t* {
    const std::optional<zip_uint64_t> index = locate(za);
    zip_file_t* opened = index ? zip_fopen_index(za, *index, flags) : nullptr;
    if (opened) size = zipEntryReadSize(za, *index, flags);
    return opened;
  });
  if (!file) return returnVoid(slot);
  return nativeReturn(slot, newZipObject(slot, zipFileImplTag, &finalize_zipfile, new zip_file_ref(z, file, size)));
}

void* zip_fopen_native(vessa_thread** slot) {
  std::string name;
  const bool named = pathArg(slot, 1, name);
  return openZipEntry(slot, [&](zip_t* za) -> std::optional<zip_uint64_t> {
    const zip_int64_t index = named ? zip_name_locate(za, name.c_str(), zipFlags(slot, 2)) : -1;
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  });
}

void* zip_fopen_index_native(vessa_thread** slot) {
  return openZipEntry(slot, [&](zip_t*) { return std::optional<zip_uint64_t>(zipIndexArg(slot, 1)); });
}

void* zip_fread_native(vessa_thread** slot) {
  zip_file_ref* f = getZipFile(slot, nativeArg(slot, 0));
  if (!f) return zipEntryNotOpen(slot);
  const int64_t count = zipInt(slot, 1);
  if (count < 0) return prim_dispatch_failure(slot, -1, u"Parameter 2 was out of range");
  std::string data;
  const bool read = underZipFileLock(f, [&](zip_file_t* file) {
    if (!zipReadEntry(file, std::min<uint64_t>(count, kMaxBytesLength), f->unread, data)) return false;
    if (f->unread != kZipUnreadUnknown) f->unread -= std::min<uint64_t>(f->unread, data.size());
    return true;
  });
  return read ? returnNewBytes(slot, std::move(data)) : returnVoid(slot);
}

void* zip_fclose_native(vessa_thread** slot) {
  if (!getZipFile(slot, nativeArg(slot, 0))) return zipEntryNotOpen(slot);
  closeZipObject(slot, nativeArg(slot, 0), &finalize_zipfile);
  return returnVoid(slot);
}

void* zip_close_native(vessa_thread** slot) {
  if (!getZip(slot, nativeArg(slot, 0))) return zipNotOpen(slot);
  closeZipObject(slot, nativeArg(slot, 0), &finalize_zip);
  return returnVoid(slot);
}

// ---- status

template <class Find>
void* zipStatusAnswer(vessa_thread** slot, Find find) {
  zip_ref* z = getZip(slot, nativeArg(slot, 0));
  if (!z) return zipNotOpen(slot);
  ZipEntryStatus status;
  if (!underZipLock(z, [&](zip_t* za) { return find(za, status); })) return returnVoid(slot);
  return nativeReturn(slot, zipStatusArray(slot, status));
}

void* zip_stat_native(vessa_thread** slot) {
  std::string name;
  const bool named = pathArg(slot, 1, name);
  return zipStatusAnswer(slot, [&](zip_t* za, ZipEntryStatus& status) {
    return named && zipEntryStatusNamed(za, name.c_str(), zipFlags(slot, 2), status);
  });
}

void* zip_stat_index_native(vessa_thread** slot) {
  return zipStatusAnswer(slot, [&](zip_t* za, ZipEntryStatus& status) {
    return zipEntryStatusAt(za, zipIndexArg(slot, 1), zipFlags(slot, 2), status);
  });
}

// ---- names and comments; a missing comment is the empty string

void* zip_get_archive_comment_native(vessa_thread** slot) {
  return zipTextAnswer(slot, [&](zip_t* za) {
    int length = 0;
    const char* comment = zip_get_archive_comment(za, &length, zipFlags(slot, 1));
    return zipText(comment ? comment : "", comment ? static_cast<size_t>(std::max(length, 0)) : 0);
  });
}

void* zip_get_file_comment_native(vessa_thread** slot) {
  return zipTextAnswer(slot, [&](zip_t* za) {
    zip_uint32_t length = 0;
    const char* comment = zip_file_get_comment(za, zipIndexArg(slot, 1), &length, zipFlags(slot, 2));
    return zipText(comment ? comment : "", comment ? length : 0);
  });
}

void* zip_get_name_native(vessa_thread** slot) {
  return zipTextAnswer(slot, [&](zip_t* za) { return zipText(zip_get_name(za, zipIndexArg(slot, 1), zipFlags(slot, 2))); });
}

void* zip_get_num_files_native(vessa_thread** slot) {
  return zipInteger(slot, [](zip_t* za) { return zip_get_num_entries(za, 0); });
}

// ---- adding and replacing: each form makes a source, then adds it under the
// name (answering the new index) or puts it in place of the entry at the
// index; -1 when no source can be made. A source the archive did not take is
// freed at once.

// Where a source goes: under the name of an add, or at the index of a
// replace; nowhere for a name that holds a NUL.
struct ZipPlace {
  bool replace;
  std::string name;
  zip_uint64_t index;
  bool named = true;
};
ZipPlace zipPlaceArg(vessa_thread** slot, bool replace) {
  if (replace) return ZipPlace{true, {}, zipIndexArg(slot, 1)};
  ZipPlace place{false, {}, 0};
  place.named = pathArg(slot, 1, place.name);
  return place;
}

zip_int64_t placeZipSource(zip_t* za, zip_source_t* source, const ZipPlace& place) {
  if (!source) return -1;
  const zip_int64_t result = !place.named     ? -1
                             : place.replace ? zip_file_replace(za, place.index, source, 0)
                                             : zip_file_add(za, place.name.c_str(), source, 0);
  if (result < 0) zip_source_free(source);
  return result;
}

void* zipPlaceBytes(vessa_thread** slot, bool replace) {
  zip_ref* z = getZip(slot, nativeArg(slot, 0));
  if (!z) return replace ? zipNotOpen(slot) : zipEntryNotOpen(slot);
  const ZipPlace place = zipPlaceArg(slot, replace);
  // The archive reads its own copy when it is written, so the bytes value
  // may change or go meanwhile.
  const std::string& data = bytesArg(slot, 2)->buffer;
  // libzip keeps no buffer of an empty source, so none is made for it.
  void* copy = data.empty() ? nullptr : std::malloc(data.size());
  if (!data.empty() && !copy) return returnInteger(slot, -1);
  if (copy) std::memcpy(copy, data.data(), data.size());
  return returnInteger(slot, underZipChangeLocks(z, [&](zip_t* za) {
                         zip_source_t* source = zip_source_buffer(za, copy, data.size(), copy != nullptr);
                         if (!source) std::free(copy);
                         return placeZipSource(za, source, place);
                       }));
}

// A descriptor to read the filedesc's data from when the archive is
// written. A regular file is opened afresh: a duplicate would share the
// filedesc's offset, and libzip seeks only to a start past 0, so an entry
// from the start of a file just written, or read meanwhile, would take what
// lies past that offset. Anything else is duplicated.
int sourceDescriptor(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    const int fresh = open(own.c_str(), O_RDONLY | O_CLOEXEC);
    if (fresh != -1) return fresh;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// A folder would fail the whole archive when it is read at the close, and a
// device such as /dev/zero would never end: as with paths, neither makes a
// source.
bool zipSourceDescriptorAllowed(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode);
}

// A libzip file source reads a pipe to its end, which never comes while the
// script that waits in the close holds the other end: a pipe gets a source
// of its own, which ends there with what the pipe held.
bool isPipe(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

void* zipPlaceDescriptor(vessa_thread** slot, bool replace) {
  const ZipPlace place = zipPlaceArg(slot, replace);
  const int fd = fdDataSlf(slot, nativeArg(slot, 2))->fd;
  return zipInteger(slot, [&](zip_t* za) -> zip_int64_t {
    if (fd == -1 || !zipSourceDescriptorAllowed(fd)) return -1;
    // libzip closes the stream when it is done with the source: the stream
    // is made on a descriptor of its own, so that the filedesc keeps its own.
    const int copy = sourceDescriptor(fd);
    if (copy != -1 && isPipe(copy))
      return placeZipSource(za, zipPipeSource(za, copy, zipIndexArg(slot, 3), zipInt(slot, 4)), place);
    FILE* stream = copy == -1 ? nullptr : fdopen(copy, "rb");
    if (!stream) {
      if (copy != -1) close(copy);
      return -1;
    }
    zip_source_t* source = zip_source_filep(za, stream, zipIndexArg(slot, 3), zipInt(slot, 4));
    if (!source) fclose(stream);
    return placeZipSource(za, source, place);
  });
}

// libzip opens a path source only when the archive is written, and reads
// it to its end: a pipe there would hold the close for good, a device such
// as /dev/zero would never end, and a folder would fail the whole archive.
// So a path that names anything but a regular file makes no source; one
// that names nothing is left to the write, which leaves its entry out when
// the file is still not there.
bool zipSourcePathAllowed(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

void* zipPlacePath(vessa_thread** slot, bool replace) {
  zip_ref* z = getZip(slot, nativeArg(slot, 0));
  if (!z) return zipNotOpen(slot);
  const ZipPlace place = zipPlaceArg(slot, replace);
  std::string path;
  const bool named = pathArg(slot, 2, path) && zipSourcePathAllowed(path);
  return returnInteger(slot, underZipChangeLocks(z, [&](zip_t* za) {
                         zip_source_t* source =
                             named ? z->paths.make(za, path, zipIndexArg(slot, 3), zipInt(slot, 4)) : nullptr;
                         const zip_int64_t result = placeZipSource(za, source, place);
                         if (result >= 0)
                           z->paths.placed(source, place.replace ? place.index : static_cast<zip_uint64_t>(result));
                         return result;
                       }));
}

// Whether from reads entries of to, itself or through the archives it
// reads. Called under zipSourcesLock.
bool readsEntriesOf(zip_ref* from, const zip_ref* to) {
  std::vector<zip_ref*> pending{from}, seen;
  while (!pending.empty()) {
    zip_ref* r = pending.back();
    pending.pop_back();
    if (r == to) return true;
    if (std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
    seen.push_back(r);
    pending.insert(pending.end(), r->sources.begin(), r->sources.end());
  }
  return false;
}

void* zipPlaceArchiveEntry(vessa_thread** slot, bool replace) {
  zip_ref* z = getZip(slot, nativeArg(slot, 0));
  zip_ref* from = getZip(slot, nativeArg(slot, 2));
  if (!z || !from) return zipNotOpen(slot);
  const ZipPlace place = zipPlaceArg(slot, replace);
  zip_int64_t result;
  {
    ZipChangeLocks held(z, {from});
    std::lock_guard<std::mutex> graph(zipSourcesLock);
    // Archives that read each other's entries would each hold the other
    // open until it was itself written, so neither would ever be: such a
    // source is refused.
    const bool cycle = from != z && readsEntriesOf(from, z);
    zip_source_t* source = cycle ? nullptr
                                 : zip_source_zip(z->archive, from->archive, zipIndexArg(slot, 3), zipFlags(slot, 4),
                                                  zipIndexArg(slot, 5), zipInt(slot, 6));
    result = placeZipSource(z->archive, source, place);
    // The source archive is read when this one is written: it stays open
    // until then, whatever its own values do meanwhile.
    if (result >= 0 && from != z && std::find(z->sources.begin(), z->sources.end(), from) == z->sources.end()) {
      from->retain();
      z->sources.push_back(from);
    }
  }
  return returnInteger(slot, result);
}

void* zip_add_bytes(vessa_thread** slot) { return zipPlaceBytes(slot, false); }
void* zip_add_filedesc(vessa_thread** slot) { return zipPlaceDescriptor(slot, false); }
void* zip_add_path(vessa_thread** slot) { return zipPlacePath(slot, false); }
void* zip_add_zip(vessa_thread** slot) { return zipPlaceArchiveEntry(slot, false); }
void* zip_replace_bytes(vessa_thread** slot) { return zipPlaceBytes(slot, true); }
void* zip_replace_filedesc(vessa_thread** slot) { return zipPlaceDescriptor(slot, true); }
void* zip_replace_path(vessa_thread** slot) { return zipPlacePath(slot, true); }
void* zip_replace_zip(vessa_thread** slot) { return zipPlaceArchiveEntry(slot, true); }

// ---- the other changes, each answering libzip's result

void* zip_add_dir_native(vessa_thread** slot) {
  std::string name;
  const bool named = pathArg(slot, 1, name);
  return zipInteger(slot, [&](zip_t* za) { return named ? zip_dir_add(za, name.c_str(), 0) : -1; });
}

void* zip_set_file_comment_native(vessa_thread** slot) {
  const std::string comment = utf8Arg(slot, 2);
  return zipInteger(slot, [&](zip_t* za) {
    // A comment holds at most 65535 bytes; a longer one is refused, not cut.
    if (comment.size() > UINT16_MAX) return -1;
    return zip_file_set_comment(za, zipIndexArg(slot, 1), comment.data(), static_cast<zip_uint16_t>(comment.size()),
                                0);
  });
}

void* zip_rename_native(vessa_thread** slot) {
  std::string name;
  const bool named = pathArg(slot, 2, name);
  return zipInteger(slot, [&](zip_t* za) { return named ? zip_file_rename(za, zipIndexArg(slot, 1), name.c_str(), 0) : -1; });
}

void* zip_delete_native(vessa_thread** slot) {
  return zipInteger(slot, [&](zip_t* za) { return zip_delete(za, zipIndexArg(slot, 1)); });
}

void* zip_unchange_native(vessa_thread** slot) {
  return zipInteger(slot, [&](zip_t* za) { return zip_unchange(za, zipIndexArg(slot, 1)); });
}

void* zip_unchange_all_native(vessa_thread** slot) { return zipInteger(slot, zip_unchange_all); }

void* zip_unchange_archive_native(vessa_thread** slot) { return zipInteger(slot, zip_unchange_archive); }

void* zip_set_archive_comment_native(vessa_thread** slot) {
  const std::string comment = utf8Arg(slot, 1);
  return zipInteger(slot, [&](zip_t* za) {
    if (comment.size() > UINT16_MAX) return -1;
    return zip_set_archive_comment(za, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  });
}

// ---- errors

// zlib's text of its code reads its table without a bound check: a code
// outside zlib's own is written by number, as an unknown errno is, after
// libzip's text of the error with the empty text of Z_OK.
void* zip_error_to_str_native(vessa_thread** slot) {
  char text[1024];
  const int error = static_cast<int>(zipInt(slot, 0)), system = static_cast<int>(zipInt(slot, 1));
  if (zip_error_get_sys_type(error) == ZIP_ET_ZLIB && (system < Z_VERSION_ERROR || system > Z_NEED_DICT)) {
    const size_t length = static_cast<size_t>(std::max(zip_error_to_str(text, sizeof text, error, Z_OK), 0));
    std::snprintf(text + length, sizeof text - length, "Unknown error %d", system);
  } else {
    zip_error_to_str(text, sizeof text, error, system);
  }
  return returnZipText(slot, zipText(text));
}

void* zip_file_strerror_native(vessa_thread** slot) {
  return zipFileTextAnswer(slot, [](zip_file_t* file) { return zipText(zip_file_strerror(file)); });
}

void* zip_strerror_native(vessa_thread** slot) {
  return zipTextAnswer(slot, [](zip_t* za) { return zipText(zip_strerror(za)); });
}

void* zip_error_get_native(vessa_thread** slot) {
  zip_ref* z = getZip(slot, nativeArg(slot, 0));
  if (!z) return zipNotOpen(slot);
  return returnZipPair(slot, underZipLock(z, [](zip_t* za) { return zipErrorCodes(zip_get_error(za)); }));
}

void* zip_file_error_get_native(vessa_thread** slot) {
  zip_file_ref* f = getZipFile(slot, nativeArg(slot, 0));
  if (!f) return zipEntryNotOpen(slot);
  return returnZipPair(slot, underZipFileLock(f, [](zip_file_t* file) { return zipErrorCodes(zip_file_get_error(file)); }));
}

void* zip_error_get_sys_type_native(vessa_thread** slot) {
  zip_error_t e;
  zip_error_init_with_code(&e, static_cast<int>(zipInt(slot, 0)));
  const int type = zip_error_system_type(&e);
  zip_error_fini(&e);
  return returnInteger(slot, type);
}

// ---- the status array

// Appends the pair (name, value) to the pinned array; value is pinned by the
// caller when it is an object.
void appendZipStatusPair(vessa_thread** slot, staticarray* array, const char* name, protean value) {
  gc_pool& pool = (*slot)->pool;
  protean text = newUtf8String(slot, name, std::strlen(name));
  pool.push_pinned(vessa_unbox_object(text));
  *array->end++ = pairOf(slot, text, value);
  pool.pop_pinned();
}

}  // namespace

protean zipStatusArray(vessa_thread** slot, const ZipEntryStatus& status) {
  gc_pool& pool = (*slot)->pool;
  staticarray* array = prim_alloc_staticarray(slot, 8);
  pool.push_pinned(array);
  const std::pair<const char*, int64_t> numbers[] = {
      {"index", static_cast<int64_t>(status.index)},
      {"crc", status.crc},
      {"size", static_cast<int64_t>(status.size)},
      {"mtime", status.mtime},
      {"comp_size", static_cast<int64_t>(status.compSize)},
      {"comp_method", status.compMethod},
      {"encryption_method", status.encryptionMethod},
  };
  protean name = newUtf8String(slot, status.name);
  pool.push_pinned(vessa_unbox_object(name));
  appendZipStatusPair(slot, array, "name", name);
  pool.pop_pinned();
  for (const auto& [label, number] : numbers) {
    protean value = MakeIntProtean(slot, number);
    const bool boxed = vessa_is_object(value);
    if (boxed) pool.push_pinned(vessa_unbox_object(value));
    appendZipStatusPair(slot, array, label, value);
    if (boxed) pool.pop_pinned();
  }
  pool.pop_pinned();
  return object_word(array);
}

void zip_init_builtins() {
  zipImplTag = prim_gettag(u"zip_impl");
  zipFileImplTag = prim_gettag(u"zip_file_impl");
  tag* member = prim_gettag(u"privptr");
  registerNativeBackedType(zipImplTag, member);
  registerNativeBackedType(zipFileImplTag, member);
  tag* u = unbound_tag;
  tag* zip = zipImplTag;
  tag* entry = zipFileImplTag;
  tag* s = string_tag;
  tag* n = integer_tag;
  tag* b = bytes_tag;
  tag* fd = prim_gettag(u"filedesc");
  vessa9_register_natives({
      {zip, u"oncreate", nativeBackedOncreate, {}},
      {entry, u"oncreate", nativeBackedOncreate, {}},
      {u, u"zip_open", zip_open_native, {s, n}},
      {u, u"zip_name_locate", zip_name_locate_native, {zip, s, n}},
      {u, u"zip_fopen", zip_fopen_native, {zip, s, n}},
      {u, u"zip_fopen_index", zip_fopen_index_native, {zip, n, n}},
      {u, u"zip_fread", zip_fread_native, {entry, n}},
      {u, u"zip_fclose", zip_fclose_native, {entry}},
      {u, u"zip_close", zip_close_native, {zip}},
      {u, u"zip_stat", zip_stat_native, {zip, s, n}},
      {u, u"zip_stat_index", zip_stat_index_native, {zip, n, n}},
      {u, u"zip_get_archive_comment", zip_get_archive_comment_native, {zip, n, n}},
      {u, u"zip_get_file_comment", zip_get_file_comment_native, {zip, n, n}},
      {u, u"zip_get_name", zip_get_name_native, {zip, n, n}},
      {u, u"zip_get_num_files", zip_get_num_files_native, {zip}},
      {u, u"zip_add", zip_add_bytes, {zip, s, b}},
      {u, u"zip_add", zip_add_filedesc, {zip, s, fd, n, n}},
      {u, u"zip_add", zip_add_path, {zip, s, s, n, n}},
      {u, u"zip_add", zip_add_zip, {zip, s, zip, n, n, n, n}},
      {u, u"zip_replace", zip_replace_bytes, {zip, n, b}},
      {u, u"zip_replace", zip_replace_filedesc, {zip, n, fd, n, n}},
      {u, u"zip_replace", zip_replace_path, {zip, n, s, n, n}},
      {u, u"zip_replace", zip_replace_zip, {zip, n, zip, n, n, n, n}},
      {u, u"zip_add_dir", zip_add_dir_native, {zip, s}},
      {u, u"zip_set_file_comment", zip_set_file_comment_native, {zip, n, s}},
      {u, u"zip_rename", zip_rename_native, {zip, n, s}},
      {u, u"zip_delete", zip_delete_native, {zip, n}},
      {u, u"zip_unchange", zip_unchange_native, {zip, n}},
      {u, u"zip_unchange_all", zip_unchange_all_native, {zip}},
      {u, u"zip_unchange_archive", zip_unchange_archive_native, {zip}},
      {u, u"zip_set_archive_comment", zip_set_archive_comment_native, {zip, s}},
      {u, u"zip_error_to_str", zip_error_to_str_native, {n, n}},
      {u, u"zip_file_strerror", zip_file_strerror_native, {entry}},
      {u, u"zip_strerror", zip_strerror_native, {zip}},
      {u, u"zip_error_get", zip_error_get_native, {zip}},
      {u, u"zip_file_error_get", zip_file_error_get_native, {entry}},
      {u, u"zip_error_get_sys_type", zip_error_get_sys_type_native, {n}},
  });
}
