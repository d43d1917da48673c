// The runtime object's start-up from its process environment: daemon mode,
// the lock file, the settings switches, the home directory, the standard
// streams and the seeds of the system's random generators.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/gc_pool.h"

const char* vessa9_runtime::sVessa9Home = nullptr;

namespace {

// exit(-1), seen by the parent as status 255.
constexpr int kExitFailure = -1;
constexpr mode_t kCreatedFileMode = 0640;
constexpr mode_t kServerHomeMode = 0700;
constexpr size_t kMaxHomePath = 2048;

const char kHomeVariable[] = "VESSA9_HOME";
const char kLibrariesFolder[] = "./VessaLibraries";
const char kSharedHome[] = "/usr/local/lib/vessa";
const char kServerHome[] = "/var/vessa/home";
const char kNoHome[] =
    "Error, unable to find suitable Vessa 9 home directory. Set the VESSA9_HOME env variable to the desired "
    "location.\n";

const char* nonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

bool switchOn(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}

// A decimal setting; text that is no number reads as 0, and numbers beyond
// 32 bits are held at the nearest end rather than wrapped.
int32_t decimalSetting(const char* v) {
  long n = std::strtol(v, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long>(n, INT32_MIN, INT32_MAX));
}

// Reports the failed call's error with the path and ends the process.
[[noreturn]] void exitWithError(const char* format, const char* path, int status) {
  int error = errno;
  std::printf(format, path, error, std::strerror(error));
  std::exit(status);
}

void takeLockFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, kCreatedFileMode);
  if (fd < 0) exitWithError("Unable to open lock file %s %d %s\n", path, 1);
  // A held lock means another copy of this program already serves; this one
  // leaves without it being an error.
  if (lockf(fd, F_TLOCK, 0) != 0) {
    std::printf("Unable to lock file %s\n", path);
    std::exit(0);
  }
  // The lock, not the text, keeps other copies out, so a process id that
  // cannot be written does not stop the start. The descriptor is never
  // closed: closing it would drop the lock.
  if (ftruncate(fd, 0) == 0) dprintf(fd, "%d\n", static_cast<int>(getpid()));
}

// The first candidate of the search, or empty when none can serve.
std::string searchHome() {
  struct stat st;
  if (stat(kLibrariesFolder, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A working directory too long for the buffer is passed over rather than
    // cut: a truncated path would name some other folder.
    char cwd[kMaxHomePath];
    if (getcwd(cwd, sizeof cwd)) return cwd;
  }
  if (stat(kSharedHome, &st) == 0) return kSharedHome;
  if (stat(kServerHome, &st) == 0 || mkdir(kServerHome, kServerHomeMode) == 0) return kServerHome;
  return {};
}

void redirectStream(const char* variable, int target, FILE* stream, const char* failure) {
  const char* value = nonEmptyEnv(variable);
  if (!value) return;
  std::string path = value[0] == '/' ? std::string(value) : std::string(vessa9_runtime::sVessa9Home) + "/" + value;
  // No other thread exists yet and nothing is executed before the copy below
  // replaces the stream, so the opened descriptor needs no close-on-exec.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kCreatedFileMode);
  if (fd < 0) exitWithError(failure, path.c_str(), kExitFailure);
  std::fflush(stream);
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

}  // namespace

void vessa9_runtime::detachAndLock() {
  // A fork that fails leaves the process in the foreground, where it still
  // serves.
  if (switchOn("VESSA9_DAEMON")) (void)!daemon(0, 0);
  if (const char* path = nonEmptyEnv("VESSA9_LOCKFILE")) takeLockFile(path);
}

void vessa9_runtime::readSettings() {
  printLibLoads_ = switchOn("VESSA9_PRINT_LIB_LOADS");
  if (const char* v = std::getenv("VESSA9_PRINT_FAILURES")) failurePrintLevel_ = decimalSetting(v);
  retainComments_ = switchOn("VESSA9_RETAIN_COMMENTS");
  // A heap must hold the largest heap block; smaller settings are raised.
  if (const char* v = std::getenv("VESSA9_THREAD_HEAP_SIZE"))
    threadHeapSize_ = std::max(decimalSetting(v), static_cast<int32_t>(gc_pool::kMinHeapCapacity));
#if defined(VESSA_CHECKED)
  gc_pool::stress = switchOn("VESSA9_GC_STRESS");
#endif
}

void vessa9_runtime::readDebugSetting() { debug_ = switchOn("VESSA9_DEBUG"); }

void vessa9_runtime::findHome() {
  if (const char* home = nonEmptyEnv(kHomeVariable)) {
    sVessa9Home = home;
    return;
  }
  if (compileOnly_) {
    sVessa9Home = ".";
    return;
  }
  std::string found = searchHome();
  if (found.empty()) {
    std::fputs(kNoHome, stdout);
    std::exit(kExitFailure);
  }
  // Modules loaded later read the home from the environment, so the runtime
  // keeps the environment's copy rather than its own.
  setenv(kHomeVariable, found.c_str(), 1);
  sVessa9Home = std::getenv(kHomeVariable);
}

void vessa9_runtime::redirectStandardStreams() {
  redirectStream("VESSA9_STDOUT", STDOUT_FILENO, stdout, "Unable to open STDOUT file %s. %d %s\n");
  redirectStream("VESSA9_STDERR", STDERR_FILENO, stderr, "Unable to open STDERR file %s. %d %s\n");
}

void vessa9_runtime::seedRandomGenerators() {
  time_t now = std::time(nullptr);
  srandom(static_cast<unsigned>(now));
  unsigned short seed[3] = {static_cast<unsigned short>(now), static_cast<unsigned short>(now / 3),
                            static_cast<unsigned short>(now * 3)};
  seed48(seed);
}
