// A libzip source over a pipe that ends with what the pipe held when its
// writer is this very process, which could never give it an end while it
// waits in the archive's close.
#include "runtime/data/zip_pipe_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

struct PipeSource {
  int fd;
  struct stat pipe;
  zip_uint64_t start;
  // What is left to read, or -1 for all up to the pipe's end.
  zip_int64_t left;
  zip_error_t error;
};

// Whether a descriptor of this process other than a read-only one is open on
// the pipe. When the process's descriptors cannot be listed the answer is
// yes, so that the read never waits on what may be the process itself.
bool writerHeldHere(const struct stat& pipe) {
  DIR* listing = opendir("/proc/self/fd");
  if (!listing) return true;
  bool held = false;
  while (const dirent* entry = readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end || fd == dirfd(listing)) continue;
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) != 0 || st.st_dev != pipe.st_dev || st.st_ino != pipe.st_ino) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY) {
      held = true;
      break;
    }
  }
  closedir(listing);
  return held;
}

// Reads up to count bytes, 0 at the pipe's end and where the end could
// never come. The descriptor may be in non-blocking mode, which it shares
// with the filedesc it was duplicated from.
zip_int64_t readPipe(PipeSource& s, void* data, zip_uint64_t count) {
  for (;;) {
    pollfd ready{s.fd, POLLIN, 0};
    int polled = poll(&ready, 1, 0);
    if (polled == 0) {
      if (writerHeldHere(s.pipe)) return 0;
      polled = poll(&ready, 1, -1);
    }
    if (polled > 0) {
      const ssize_t got = read(s.fd, data, count);
      if (got >= 0) return got;
    }
    if (errno != EINTR && errno != EAGAIN) {
      zip_error_set(&s.error, ZIP_ER_READ, errno);
      return -1;
    }
  }
}

// The pipe cannot seek, so the bytes before the start are read and dropped.
bool skipStart(PipeSource& s) {
  char dropped[4096];
  while (s.start > 0) {
    const zip_int64_t got = readPipe(s, dropped, std::min<zip_uint64_t>(s.start, sizeof dropped));
    if (got <= 0) return got == 0;
    s.start -= static_cast<zip_uint64_t>(got);
  }
  return true;
}

zip_int64_t pipeSourceCall(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* s = static_cast<PipeSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return skipStart(*s) ? 0 : -1;
    case ZIP_SOURCE_READ: {
      if (s->left == 0) return 0;
      if (s->left > 0) length = std::min<zip_uint64_t>(length, static_cast<zip_uint64_t>(s->left));
      const zip_int64_t got = readPipe(*s, data, length);
      if (got > 0 && s->left > 0) s->left -= got;
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->mtime = s->pipe.st_mtime;
      st->valid |= ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, length);
    case ZIP_SOURCE_FREE:
      close(s->fd);
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* zipPipeSource(zip_t* archive, int fd, zip_uint64_t start, zip_int64_t length) {
  struct stat pipe;
  const int flags = fcntl(fd, F_GETFL);
  if (length < -1 || flags == -1 || (flags & O_ACCMODE) == O_WRONLY || fstat(fd, &pipe) != 0) {
    close(fd);
    return nullptr;
  }
  auto* s = new PipeSource{fd, pipe, start, length == 0 ? -1 : length, {}};
  zip_error_init(&s->error);
  zip_source_t* source = zip_source_function(archive, &pipeSourceCall, s);
  if (!source) {
    close(fd);
    zip_error_fini(&s->error);
    delete s;
  }
  return source;
}
