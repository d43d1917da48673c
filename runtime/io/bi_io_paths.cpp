// The unbound operations on paths: access tests, the working directory,
// ownership, links, removal, renaming, temporary names, directory names,
// canonical paths, modes, directories and named pipes, the creation mask,
// status queries and link targets. Each is one system call on the worker.
// Paths go to the call as the script wrote them (only mkdir and stat_size
// normalise slashes); none of them ever reaches a shell.
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"

namespace {

// Calls call(path) for the first argument and answers 0 or the OS error.
template <class Call>
void* onePath(vessa_thread** slot, Call call) {
  // A path that pathArg refuses is answered with EINVAL and no system call is made. The local
  // string owns the text, so the pointer given to the call is good only until this function
  // returns.
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseOSError(slot, EINVAL);
  return returnZeroOrOSError(slot, call(path.c_str()));
}

// The same for the first two arguments.
template <class Call>
void* twoPaths(vessa_thread** slot, Call call) {
  std::string first;
  std::string second;
  // Both paths are read before the call runs, so a bad second path leaves the file system
  // untouched.
  if (!pathArg(slot, 0, first) || !pathArg(slot, 1, second)) return raiseOSError(slot, EINVAL);
  return returnZeroOrOSError(slot, call(first.c_str(), second.c_str()));
}

// The status queries never fail: -1 stands for any failure.
template <class Field>
void* statQuery(vessa_thread** slot, bool followLinks, bool normalise, Field field) {
  std::string path;
  if (!pathArg(slot, 0, path)) return returnInteger(slot, -1);
  if (normalise) normalisePath(path);
  struct stat st;
  // stat answers for the file a link leads to, so a dangling link fails here; lstat answers for
  // the link itself.
  int result = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (result == -1) return returnInteger(slot, -1);
  return returnInteger(slot, static_cast<int64_t>(field(st)));
}

int64_t sizeOf(const struct stat& st) { return st.st_size; }
// The whole mode word, file type bits included: a regular file with permissions 0644 answers octal
// 100644, which is 33188, not 420.
int64_t modeOf(const struct stat& st) { return st.st_mode; }
// Whole seconds since the epoch; the fraction the system keeps is dropped.
int64_t mtimeOf(const struct stat& st) { return st.st_mtime; }
int64_t atimeOf(const struct stat& st) { return st.st_atime; }

// getcwd needs room for the closing zero too, so the longest directory that fits has 2047 bytes.
constexpr size_t kCwdBuffer = 2048;
constexpr size_t kLinkBuffer = 2048;

}  // namespace

// access tests with the process's real user and group, not the effective ones that opening a file
// would use.
void* io_file_access(vessa_thread** slot) {
  int mode = osIntArg(slot, 1);
  return onePath(slot, [mode](const char* p) { return access(p, mode); });
}

// The working directory belongs to the process, so a change here moves relative paths for every
// script thread on every worker.
void* io_file_chdir(vessa_thread** slot) {
  return onePath(slot, [](const char* p) { return chdir(p); });
}

void* io_file_getcwd(vessa_thread** slot) {
  char buffer[kCwdBuffer];
  // A directory too long for the buffer, or one removed meanwhile, gives void and not an OS error.
  if (!getcwd(buffer, sizeof buffer)) return returnVoid(slot);
  return returnPath(slot, buffer, std::strlen(buffer));
}

// An id of -1 becomes the largest uid_t or gid_t, which chown takes as leave unchanged: user -1
// with group 100 changes the group alone.
void* io_file_chown(vessa_thread** slot) {
  auto user = static_cast<uid_t>(osIntArg(slot, 1));
  auto group = static_cast<gid_t>(osIntArg(slot, 2));
  return onePath(slot, [=](const char* p) { return chown(p, user, group); });
}

void* io_file_lchown(vessa_thread** slot) {
  auto user = static_cast<uid_t>(osIntArg(slot, 1));
  auto group = static_cast<gid_t>(osIntArg(slot, 2));
  return onePath(slot, [=](const char* p) { return lchown(p, user, group); });
}

// Cuts or extends: a 10-byte file set to 4 keeps its first 4 bytes, and set to 20 gains 10 zero
// bytes.
void* io_file_truncate(vessa_thread** slot) {
  auto length = static_cast<off_t>(osInt64Arg(slot, 1));
  return onePath(slot, [length](const char* p) { return truncate(p, length); });
}

void* io_file_link(vessa_thread** slot) {
  return twoPaths(slot, [](const char* from, const char* to) { return link(from, to); });
}

// The target is stored as text and need not exist; a relative one is later resolved from the
// link's own directory.
void* io_file_symlink(vessa_thread** slot) {
  return twoPaths(slot, [](const char* target, const char* at) { return symlink(target, at); });
}

// An existing destination file is replaced in one step. Both names must be on the same file
// system, or the call fails with EXDEV.
void* io_file_rename(vessa_thread** slot) {
  return twoPaths(slot, [](const char* from, const char* to) { return rename(from, to); });
}

void* io_file_unlink(vessa_thread** slot) {
  return onePath(slot, [](const char* p) { return unlink(p); });
}

void* io_file_rmdir(vessa_thread** slot) {
  return onePath(slot, [](const char* p) { return rmdir(p); });
}

// Takes files and empty directories alike: remove acts as unlink on the former and rmdir on the
// latter.
void* io_file_remove(vessa_thread** slot) {
  return onePath(slot, [](const char* p) { return remove(p); });
}

void* io_file_chmod(vessa_thread** slot) {
  auto mode = static_cast<mode_t>(osIntArg(slot, 1));
  return onePath(slot, [mode](const char* p) { return chmod(p, mode); });
}

// mkdir and mkfifo answer void, the one on the normalised path.
void* io_file_mkdir(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseOSError(slot, EINVAL);
  normalisePath(path);
  // The creation mask is taken out of the mode: 0777 under mask 022 makes 0755. Parent directories
  // are not created.
  if (mkdir(path.c_str(), static_cast<mode_t>(osIntArg(slot, 1))) == -1) return raiseOSError(slot, errno);
  return returnVoid(slot);
}

void* io_file_mkfifo(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseOSError(slot, EINVAL);
  if (mkfifo(path.c_str(), static_cast<mode_t>(osIntArg(slot, 1))) == -1) return raiseOSError(slot, errno);
  return returnVoid(slot);
}

// Answers the previous mask, and always sets the new one, which the whole process shares.
void* io_file_umask(vessa_thread** slot) { return returnInteger(slot, umask(static_cast<mode_t>(osIntArg(slot, 0)))); }

void* io_file_tempnam(vessa_thread** slot) {
  std::string directory;
  std::string prefix;
  if (!pathArg(slot, 0, directory) || !pathArg(slot, 1, prefix)) return returnVoid(slot);
  // Only a name is made, no file. A usable TMPDIR in the environment takes precedence over the
  // directory argument.
  char* made = tempnam(directory.c_str(), prefix.c_str());
  if (!made) return returnVoid(slot);
  std::string name(made);
  // tempnam allocates its result with malloc, so it is copied first and then released with free.
  std::free(made);
  return returnPath(slot, name);
}

void* io_file_dirname(vessa_thread** slot) {
  std::string path = pathText(slot, 0);
  // dirname may write into its argument and answer a pointer into it.
  path.push_back('\0');
  // "/usr/lib" gives "/usr", and a name without a slash gives ".". The answer is copied while
  // path, which it may point into, is still alive.
  std::string result(dirname(path.data()));
  return returnPath(slot, result);
}

void* io_file_realpath(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return returnVoid(slot);
  char buffer[PATH_MAX];
  // Every component must exist, since links are resolved on the way; otherwise the answer is void.
  // PATH_MAX is the room realpath demands of a caller's buffer.
  if (!realpath(path.c_str(), buffer)) return returnVoid(slot);
  return returnPath(slot, buffer, std::strlen(buffer));
}

void* io_file_readlink(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return returnVoid(slot);
  struct stat st;
  // Anything that is not a link answers void here, so EINVAL from readlink below can arise when
  // the path was replaced between the two calls.
  if (lstat(path.c_str(), &st) == -1 || !S_ISLNK(st.st_mode)) return returnVoid(slot);
  char buffer[kLinkBuffer];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  // readlink writes no closing zero, so the length must come from n and not from strlen.
  if (n >= 0) return returnPath(slot, buffer, static_cast<size_t>(n));
  // The argument itself, not a copy.
  if (errno == EINVAL) return nativeReturn(slot, nativeArg(slot, 0));
  return returnVoid(slot);
}

void* io_file_stat_size(vessa_thread** slot) { return statQuery(slot, true, true, sizeOf); }
void* io_file_stat_mode(vessa_thread** slot) { return statQuery(slot, true, false, modeOf); }
void* io_file_stat_mtime(vessa_thread** slot) { return statQuery(slot, true, false, mtimeOf); }
void* io_file_stat_atime(vessa_thread** slot) { return statQuery(slot, true, false, atimeOf); }
// For a link this is the length of its target text: one pointing to "/tmp/a" answers 6, whatever
// the size of that file.
void* io_file_lstat_size(vessa_thread** slot) { return statQuery(slot, false, false, sizeOf); }
void* io_file_lstat_mode(vessa_thread** slot) { return statQuery(slot, false, false, modeOf); }
void* io_file_lstat_mtime(vessa_thread** slot) { return statQuery(slot, false, false, mtimeOf); }
void* io_file_lstat_atime(vessa_thread** slot) { return statQuery(slot, false, false, atimeOf); }
