// The operations on an open descriptor: opening a file on a filedesc, seek,
// status, duplication, ownership, mode, synchronisation, truncation, I/O
// control and record locks; and the two unbound calls that make
// descriptors, pipe and mkstemp. Each is one system call on the worker.
// Every descriptor made here is close-on-exec, except that dup2 onto a
// standard stream keeps that stream inheritable, as a redirection means.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

// The one-bit synchronous flag scripts pass is O_DSYNC on this host; it asks
// for full synchronous writes, which is O_SYNC here.
constexpr int kScriptSyncFlag = 4096;

int hostOpenFlags(int scriptFlags) {
  int flags = scriptFlags;
  if (flags & kScriptSyncFlag) flags |= O_SYNC;
  return flags | O_CLOEXEC;
}

void* notOpened(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"The file must be opened"); }

// The status of self's open descriptor, or the failure to answer instead.
void* selfStat(vessa_thread** slot, struct stat& st) {
  fdData* r = selfRecord(slot);
  if (r->fd == -1) return notOpened(slot);
  if (fstat(r->fd, &st) == -1) return raiseOSError(slot, errno);
  return nullptr;
}

template <class Field>
void* statField(vessa_thread** slot, Field field) {
  struct stat st;
  if (void* failure = selfStat(slot, st)) return failure;
  return returnInteger(slot, static_cast<int64_t>(field(st)));
}

// The I/O control requests whose answer fits the 32-bit word passed: any
// other request could make the system write past it.
bool wordSizedRequest(int64_t request) {
  switch (request) {
    case FIOCLEX:
    case FIONCLEX:
    case FIONREAD:
    case FIONBIO:
    case FIOASYNC:
    case FIOSETOWN:
    case FIOGETOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

void* filedesc_open(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  r->close();
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseSystemText(slot, EINVAL);
  normalisePath(path);
  int flags = hostOpenFlags(osIntArg(slot, 1));
  auto mode = static_cast<mode_t>(osIntArg(slot, 2));
  const int fd = openDescriptor(slot, [&] { return ::open(path.c_str(), flags, mode); });
  if (fd == -1) return raiseSystemText(slot, errno);
  r->fd = fd;
  return returnVoid(slot);
}

void* filedesc_seek(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  if (r->fd == -1) return notOpened(slot);
  off_t at = lseek(r->fd, static_cast<off_t>(osInt64Arg(slot, 0)), osIntArg(slot, 1));
  if (at == -1) return raiseOSError(slot, errno);
  return returnInteger(slot, at);
}

void* filedesc_mode(vessa_thread** slot) {
  return statField(slot, [](const struct stat& st) { return st.st_mode; });
}

void* filedesc_mtime(vessa_thread** slot) {
  return statField(slot, [](const struct stat& st) { return st.st_mtime; });
}

void* filedesc_atime(vessa_thread** slot) {
  return statField(slot, [](const struct stat& st) { return st.st_atime; });
}

void* filedesc_dup(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  if (r->fd == -1) return notOpened(slot);
  int fd = fcntl(r->fd, F_DUPFD_CLOEXEC, 0);
  if (fd == -1) return raiseOSError(slot, errno);
  return nativeReturn(slot, newFiledesc(slot, recordOf(fd, r->family)));
}

void* filedesc_dup2(vessa_thread** slot) {
  fdData* from = selfRecord(slot);
  fdData* onto = fdDataSlf(slot, nativeArg(slot, 0));
  if (from->fd == -1 || onto->fd == -1) return prim_dispatch_failure(slot, -1, u"Requires two open filedescs");
  int fd;
  if (from->fd == onto->fd) {
    fd = onto->fd;
  } else if (onto->fd <= STDERR_FILENO) {
    do fd = dup2(from->fd, onto->fd);
    while (fd == -1 && errno == EINTR);
  } else {
    do fd = dup3(from->fd, onto->fd, O_CLOEXEC);
    while (fd == -1 && errno == EINTR);
  }
  if (fd == -1) return raiseOSError(slot, errno);
  onto->fd = fd;
  return returnVoid(slot);
}

// These five leave a closed descriptor to the system, which refuses -1.
void* filedesc_fchdir(vessa_thread** slot) { return returnZeroOrOSError(slot, fchdir(selfRecord(slot)->fd)); }

void* filedesc_fchown(vessa_thread** slot) {
  auto user = static_cast<uid_t>(osIntArg(slot, 0));
  auto group = static_cast<gid_t>(osIntArg(slot, 1));
  return returnZeroOrOSError(slot, fchown(selfRecord(slot)->fd, user, group));
}

void* filedesc_fsync(vessa_thread** slot) { return returnZeroOrOSError(slot, fsync(selfRecord(slot)->fd)); }

void* filedesc_ftruncate(vessa_thread** slot) {
  auto length = static_cast<off_t>(osInt64Arg(slot, 0));
  return returnZeroOrOSError(slot, ftruncate(selfRecord(slot)->fd, length));
}

void* filedesc_fchmod(vessa_thread** slot) {
  auto mode = static_cast<mode_t>(osIntArg(slot, 0));
  return returnZeroOrOSError(slot, fchmod(selfRecord(slot)->fd, mode));
}

// A request that only reads the word answers it back; one that writes it
// (FIONREAD) answers what the system wrote.
void* filedesc_ioctl(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  if (r->fd == -1) return notOpened(slot);
  int64_t request = osInt64Arg(slot, 0);
  if (!wordSizedRequest(request)) return prim_dispatch_failure(slot, -1, u"The I/O control request is not supported");
  int32_t word = osIntArg(slot, 1);
  if (ioctl(r->fd, static_cast<unsigned long>(request), &word) == -1) return raiseOSError(slot, errno);
  return returnInteger(slot, word);
}

void* io_file_lockf(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  int command = osIntArg(slot, 1);
  auto length = static_cast<off_t>(osInt64Arg(slot, 2));
  return returnZeroOrOSError(slot, lockf(r->fd, command, length));
}

// Both ends stay in blocking mode.
void* io_file_pipe(vessa_thread** slot) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == -1) return raiseOSError(slot, errno);
  return nativeReturn(slot, filedescPair(slot, recordOf(ends[0], 0), recordOf(ends[1], 0)));
}

// The template is copied whole, so no length of it can overflow anything;
// the system refuses one it cannot use.
void* io_file_mkstemp(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseOSError(slot, EINVAL);
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd == -1) return raiseOSError(slot, errno);
  vessa_thread* th = *slot;
  protean file = newFiledesc(slot, recordOf(fd, 0));
  th->pool.push_pinned(vessa_unbox_object(file));
  protean name = newPathString(slot, path);
  th->pool.push_pinned(vessa_unbox_object(name));
  protean made = pairOf(slot, file, name);
  th->pool.pop_pinned();
  th->pool.pop_pinned();
  return nativeReturn(slot, made);
}
