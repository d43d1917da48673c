// The compiled pages of the web server, kept by path: a page is read,
// decoded and compiled once, and served from then on while its file stays as
// it was, after the one stat that also tells the page may run; a replaced
// version's code goes when its last run ends (web_page_code.h). A page is
// kept under its real path, every link resolved and the runs of slashes
// merged, the one spelling of its path, so that no client makes the server
// compile and hold a page again by spelling its path anew, with more
// slashes or through a link to a folder above it. Only a miss resolves the
// links: a page asked for by its real path is served after one stat.
#include "runtime/web/bi_web_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/web/bi_web_params.h"
#include "runtime/web/web_page_code.h"

namespace {

// A file stays as it was while all of these do.
struct FileStamp {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;
};

FileStamp stampOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool sameStamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && sameTime(a.modified, b.modified) &&
         sameTime(a.changed, b.changed);
}

// File times come from a coarse clock, and from another machine's on a
// network file system: a write made this long after the read may still
// leave the times the read saw.
constexpr time_t kTimeSlackSeconds = 2;

// Whether a write after readAt could have kept the stamp's times: only a
// page whose times lie well before its read is served without reading it.
bool settledAt(const FileStamp& stamp, const timespec& readAt) {
  const time_t newest = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  return newest + kTimeSlackSeconds < readAt.tv_sec;
}

struct CachedPage {
  FileStamp stamp;
  bool settled;
  // What the version was compiled from, so that a read that finds the same
  // text again keeps it.
  std::string text;
  PageCode* code = nullptr;  // the cache's hold
};

struct PageCache {
  std::mutex lock;
  std::unordered_map<std::string, CachedPage> pages;
};

PageCache& pageCache() {
  static PageCache* cache = new PageCache();
  return *cache;
}

// The stat web_page_refusal took of the page it let run, and the page's
// name in UTF-8, kept on the OS thread for the web_page_source call of the
// same script thread that follows it while serving one request: that call
// takes them instead of asking and converting again, once, and only within
// a second of them.
struct RefusalStat {
  vessa_thread* thread = nullptr;
  std::string path;
  struct stat st;
  timespec takenAt;
};
thread_local RefusalStat refusalStat;

void keepRefusalStat(vessa_thread* thread, const struct stat& st) {
  refusalStat.thread = thread;
  refusalStat.st = st;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &refusalStat.takenAt);
}

// The refusal's stat and name when they are this thread's and fresh, else
// null; either way they are taken.
const RefusalStat* takeRefusalStat(vessa_thread* thread) {
  if (refusalStat.thread != thread) return nullptr;
  refusalStat.thread = nullptr;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec - refusalStat.takenAt.tv_sec < 1 ? &refusalStat : nullptr;
}

// Whether the text is the ASCII name, code point for byte; a name with any
// other byte is never found so, and is compared after a conversion.
bool isAsciiName(const StringText& text, const std::string& name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80 || text[i] != static_cast<int>(c)) return false;
  }
  return true;
}

// The cached version, held for the thread, while the file stays as it was.
sourcefile* cachedPage(vessa_thread* thread, const std::string& path, const struct stat& st) {
  PageCache& cache = pageCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  auto found = cache.pages.find(path);
  if (found == cache.pages.end() || !found->second.settled || !sameStamp(found->second.stamp, stampOf(st)))
    return nullptr;
  holdForThread(found->second.code, thread);
  return pageCodeSource(found->second.code);
}

// The version of the text read at path, held for the thread: the cached one
// when it was compiled from the same text, else one compiled now, which
// replaces it. Null, with the compiler's message in failure, when the text
// does not compile; the cache then keeps what it had.
sourcefile* compiledPage(vessa_thread* thread, const std::string& path, const std::string& text,
                         const FileStamp& stamp, bool settled, std::string& failure) {
  PageCache& cache = pageCache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto found = cache.pages.find(path);
    if (found != cache.pages.end() && found->second.text == text) {
      found->second.stamp = stamp;
      found->second.settled = settled;
      holdForThread(found->second.code, thread);
      return pageCodeSource(found->second.code);
    }
  }
  const int flags = !text.empty() && (text[0] == '<' || text[0] == '[') ? kSourceAutoCollect : 0;
  vessa9_compiled_source compiled = vessa9_compile_at_run_time(text, path, flags | kSourceCountBlocks);
  if (!compiled.entry) {
    failure = compiled.failure;
    return nullptr;
  }
  // Pages change seldom: until one does, the server needs none of the
  // compiler's code.
  vessa9_release_code_generator_pages();
  PageCode* made = newPageCode(prim_alloc_sourcefile(nullptr, path.c_str(), compiled.entry), compiled.releasable,
                                compiled.liveBlocks);
  holdForThread(made, thread);
  PageCode* replaced = nullptr;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    CachedPage& page = cache.pages[path];
    replaced = page.code;
    page = CachedPage{stamp, settled, text, made};
  }
  if (replaced) dropCacheHold(replaced);
  return pageCodeSource(made);
}

// The whole regular file at path, with its stamp taken before the read; a
// file that cannot be opened or read whole, or that is no regular file,
// answers false. The open never waits on a FIFO put at the path, and may
// collect the pool as openDescriptor does.
bool readPage(vessa_thread** slot, const std::string& path, std::string& content, FileStamp& stamp) {
  int fd = openDescriptor(slot, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd == -1) return false;
  struct stat st;
  bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (whole) {
    stamp = stampOf(st);
    char chunk[65536];
    for (;;) {
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got > 0 && bytesCanGrow(content.size(), static_cast<size_t>(got))) {
        content.append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      whole = got == 0;
      break;
    }
  }
  ::close(fd);
  return whole;
}

bool endsWith(const StringText& text, std::u16string_view tail) {
  if (text.size() < tail.size()) return false;
  const size_t from = text.size() - tail.size();
  for (size_t i = 0; i < tail.size(); ++i)
    if (text[from + i] != static_cast<int>(tail[i])) return false;
  return true;
}

// The path with every link resolved; the path itself when it cannot be.
std::string realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string real(resolved);
  std::free(resolved);
  return real;
}

// Whether the text holds "/./", "/../" or a zero, in one walk.
bool hasDotStepOrZero(const StringText& text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == 0) return true;
    if (text[i] != '/' || i + 2 >= n || text[i + 1] != '.') continue;
    if (text[i + 2] == '/' || (text[i + 2] == '.' && i + 3 < n && text[i + 3] == '/')) return true;
  }
  return false;
}

}  // namespace

int32_t webPageRefusal(vessa_thread* thread, const unistring_t& path) {
  const StringText& text = path.str();
  if (!endsWith(text, u".vessa") && !endsWith(text, u".vessa9")) return 403;
  if (text.empty() || text[0] != '/' || hasDotStepOrZero(text)) return 403;
  // The name goes straight into the kept one, for web_page_source.
  refusalStat.thread = nullptr;
  std::string& name = refusalStat.path;
  name.clear();
  path.toUTF8(name, -1, nullptr);
  mergeSlashes(name);
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return 404;
  if (!S_ISREG(st.st_mode)) return 403;
  keepRefusalStat(thread, st);
  return 0;
}

namespace {

// web_page_refusal(path::string): webPageRefusal's answer.
void* web_page_refusal(vessa_thread** slot) {
  return returnInteger(slot, webPageRefusal(*slot, as_object<vessa_string>(nativeArg(slot, 0))->text));
}

// web_page_source(path::string): the page's sourcefile, compiled from the
// file's text decoded as UTF-8 under its real path, collecting its output
// when the text begins with markup or a bracket, and held for the script
// thread until its web_page_done; void when the file cannot be read. A
// page that does not compile fails as sourcefile(...) fails, and so does
// one the process has no descriptor left to open: that is no missing page.
void* web_page_source(vessa_thread** slot) {
  // The refusal's name stands for the path when the text is that name (it
  // stays as it is to the end of this call, which refuses no page); any
  // other path is converted, and takes the refusal's stat only when it
  // comes out the same name.
  const RefusalStat* refusal = takeRefusalStat(*slot);
  std::string converted;
  const std::string* named = &converted;
  if (refusal && isAsciiName(as_object<vessa_string>(nativeArg(slot, 0))->text.str(), refusal->path)) {
    named = &refusal->path;
  } else {
    if (!pathArg(slot, 0, converted)) return returnVoid(slot);
    mergeSlashes(converted);
    if (refusal && converted != refusal->path) refusal = nullptr;
  }
  struct stat st;
  if (refusal) st = refusal->st;
  const bool there = refusal || ::stat(named->c_str(), &st) == 0;
  if (there)
    if (sourcefile* known = cachedPage(*slot, *named, st)) return nativeReturn(slot, object_word(known));
  // Missed: the page may be kept under its real path, which a spelling
  // through a link is not, and which is only ever kept itself.
  const std::string path = realPath(*named);
  if (there && path != *named)
    if (sourcefile* known = cachedPage(*slot, path, st)) return nativeReturn(slot, object_word(known));

  timespec readAt;
  clock_gettime(CLOCK_REALTIME, &readAt);
  std::string content;
  FileStamp stamp;
  unistring_t decoded;
  errno = 0;
  if (!readPage(slot, path, content, stamp)) {
    if (errno == EMFILE || errno == ENFILE) return raiseOSError(slot, errno);
    return returnVoid(slot);
  }
  if (!decodeUTF8Text(*slot, content, decoded)) return returnVoid(slot);
  std::string failure;
  sourcefile* made = compiledPage(*slot, path, decoded.toString(), stamp, settledAt(stamp, readAt), failure);
  if (!made) {
    unistring_t message;
    message.appendC(failure.c_str());
    return raiseFailure(slot, -1, message);
  }
  return nativeReturn(slot, object_word(made));
}

// web_page_done(source): lets go of the script thread's latest hold of the
// page's sourcefile that web_page_source answered (nothing for any other
// value), once the page has run.
void* web_page_done(vessa_thread** slot) {
  const protean source = nativeArg(slot, 0);
  if (webIsA(source, sourcefile_tag))
    dropThreadHold(*slot, as_object<sourcefile>(source));
  return returnVoid(slot);
}

// web_page_versions_in_process(): how many versions of pages compiled so
// far still have their code in the process (served, running, or replaced
// while something can still reach their code).
void* web_page_versions_in_process(vessa_thread** slot) {
  return returnInteger(slot, static_cast<int64_t>(pageVersionsInProcess()));
}

}  // namespace

void web_page_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"web_page_refusal", web_page_refusal, {string_tag}},
      {unbound_tag, u"web_page_source", web_page_source, {string_tag}},
      {unbound_tag, u"web_page_done", web_page_done, {any_tag}},
      {unbound_tag, u"web_page_versions_in_process", web_page_versions_in_process, {}},
  });
}
