// The dirdesc type: a directory stream held in a small native holder, read
// one entry at a time with the entry's type, with positions to remember and
// return to. A stream can also be opened without following a link, itself
// or relative to another open folder, and names removed relative to it, so
// that a walk that must not leave its tree holds each folder by descriptor
// and never resolves a path that a link could have been swapped into.
// Reading is a plain system call on the worker; it never parks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Owned by the opaque in the object's data member; the stream is null while
// closed. Copies never share a stream.
struct DirHolder {
  DIR* stream = nullptr;
};

DirHolder* newDirHolder() { return new (gc_pool::alloc_nonpool(sizeof(DirHolder))) DirHolder(); }

void* _dir_opaque_ascopy(void*) { return newDirHolder(); }

void DIR_finalizer(void* data) {
  auto* holder = static_cast<DirHolder*>(data);
  if (holder->stream) closedir(holder->stream);
  gc_pool::free_nonpool(holder);
}

DirHolder& selfDirHolder(vessa_thread** slot) {
  return nativeHolder<DirHolder>(slot, (*slot)->self, &_dir_opaque_ascopy, &DIR_finalizer);
}

// The open stream of self, or null after raising the failure to answer.
DIR* openStream(vessa_thread** slot, void** failure) {
  DIR* stream = selfDirHolder(slot).stream;
  if (!stream) *failure = prim_dispatch_failure(slot, -1, u"The dir must be open");
  return stream;
}

}  // namespace

void dirdesc_register_type() {
  tag* names[] = {prim_gettag(u"dir")};
  tag* types[] = {any_tag};
  protean defaults[] = {vessa_box_int(0)};
  prim_register_custom(dirdesc_tag, null_tag, 1, names, types, defaults);
}

namespace {

constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kFolderNoFollow = kFolder | O_NOFOLLOW;

// Takes over a folder descriptor as self's stream, closing the one it
// replaces; the descriptor is closed when no stream can be made of it.
void* adoptFolder(vessa_thread** slot, int fd) {
  if (fd == -1) return raiseOSError(slot, errno);
  DIR* stream = fdopendir(fd);
  if (!stream) {
    int error = errno;
    close(fd);
    return raiseOSError(slot, error);
  }
  DirHolder& holder = selfDirHolder(slot);
  if (holder.stream) closedir(holder.stream);
  holder.stream = stream;
  return returnVoid(slot);
}

bool nameArg(vessa_thread** slot, uint32_t i, std::string& name) {
  return pathArg(slot, i, name) && !name.empty() && name.find('/') == std::string::npos && name != "." &&
         name != "..";
}

}  // namespace

// A stream already open is replaced, and closed, only once the new one is.
void* dirdesc_open(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseOSError(slot, EINVAL);
  normalisePath(path);
  return adoptFolder(slot, openDescriptor(slot, [&] { return ::open(path.c_str(), kFolder); }));
}

// The folder at the path, refused when the path's last name is a link.
void* dirdesc_openNoFollow(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseOSError(slot, EINVAL);
  normalisePath(path);
  return adoptFolder(slot, openDescriptor(slot, [&] { return ::open(path.c_str(), kFolderNoFollow); }));
}

// The folder of that name inside the open folder parent, refused when the
// name is a link; a name is one path component.
void* dirdesc_openAt(vessa_thread** slot) {
  protean parent = nativeArg(slot, 0);
  DIR* outer = nativeHolder<DirHolder>(slot, parent, &_dir_opaque_ascopy, &DIR_finalizer).stream;
  if (!outer) return prim_dispatch_failure(slot, -1, u"The dir must be open");
  std::string name;
  if (!nameArg(slot, 1, name)) return raiseOSError(slot, EINVAL);
  const int fd = openDescriptor(slot, [&] { return ::openat(dirfd(outer), name.c_str(), kFolderNoFollow); });
  return adoptFolder(slot, fd);
}

// Removes the name inside self's folder: an empty folder when the second
// argument is true, else a file or link (a link as itself).
void* dirdesc_unlinkAt(vessa_thread** slot) {
  void* failure = nullptr;
  DIR* stream = openStream(slot, &failure);
  if (!stream) return failure;
  std::string name;
  if (!nameArg(slot, 0, name)) return raiseOSError(slot, EINVAL);
  const bool folder = nativeArg(slot, 1) == booleanWord(true);
  if (::unlinkat(dirfd(stream), name.c_str(), folder ? AT_REMOVEDIR : 0) == -1) return raiseOSError(slot, errno);
  return returnVoid(slot);
}

// The mode bits of the name inside self's folder, a link's own; -1 when
// it has none.
void* dirdesc_lstatModeAt(vessa_thread** slot) {
  void* failure = nullptr;
  DIR* stream = openStream(slot, &failure);
  if (!stream) return failure;
  std::string name;
  if (!nameArg(slot, 0, name)) return raiseOSError(slot, EINVAL);
  struct stat st;
  if (::fstatat(dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == -1) return returnInteger(slot, -1);
  return returnInteger(slot, st.st_mode);
}

// The end of the stream and a failing read both answer void.
void* dirdesc_read(vessa_thread** slot) {
  void* failure = nullptr;
  DIR* stream = openStream(slot, &failure);
  if (!stream) return failure;
  // Only the thread holding the object reads its stream.
  const dirent* entry = readdir(stream);
  if (!entry) return returnVoid(slot);
  // The entry lives in the stream until the next read: copy it first.
  std::string name(entry->d_name);
  const int64_t type = entry->d_type;
  vessa_thread* th = *slot;
  protean made = ascopyBuiltin(slot, pair_tag);
  th->pool.push_pinned(vessa_unbox_object(made));
  protean text = newPathString(slot, name);
  th->pool.pop_pinned();
  as_object<pair>(made)->first = text;
  as_object<pair>(made)->second = vessa_box_int(type);
  return nativeReturn(slot, made);
}

void* dirdesc_tell(vessa_thread** slot) {
  void* failure = nullptr;
  DIR* stream = openStream(slot, &failure);
  if (!stream) return failure;
  return returnInteger(slot, telldir(stream));
}

void* dirdesc_seek(vessa_thread** slot) {
  void* failure = nullptr;
  DIR* stream = openStream(slot, &failure);
  if (!stream) return failure;
  seekdir(stream, static_cast<long>(osInt64Arg(slot, 0)));
  return returnVoid(slot);
}

void* dirdesc_rewind(vessa_thread** slot) {
  void* failure = nullptr;
  DIR* stream = openStream(slot, &failure);
  if (!stream) return failure;
  rewinddir(stream);
  return returnVoid(slot);
}

// The holder is cleared even when closedir fails, since the stream is gone
// either way.
void* dirdesc_close(vessa_thread** slot) {
  DirHolder& holder = selfDirHolder(slot);
  if (!holder.stream) return returnVoid(slot);
  DIR* stream = holder.stream;
  holder.stream = nullptr;
  if (closedir(stream) == -1) return raiseOSError(slot, errno);
  return returnVoid(slot);
}
