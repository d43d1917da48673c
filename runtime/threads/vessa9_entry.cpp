// The process entry points: preparing the process and the runtime object,
// finding the core library and building the run list, the main script
// thread that steps through it, and the exit at its end.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/modules/vessa9_lazy_libraries.h"
#include "runtime/modules/vessa9_library_search.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_gc.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

constexpr rlim_t kDefaultMaxOpenFiles = 10000;
// The descriptors a started runtime opens itself (the event loops and the
// wake pipes of the scheduler and the event thread, 13 in all, and the one
// kept for loading the libraries bound on first call) and the two that
// loading a module holds a moment, its folder and its file: with fewer
// numbers free below the limit no program, not even the core library, starts.
constexpr rlim_t kRuntimeDescriptors = 16;
constexpr uint32_t kMainDispatchParams = 512;
constexpr int kExitNoCoreLibrary = -1;
constexpr int kExitTooFewOpenFiles = -1;
constexpr int kExitUncaughtFailure = 1;

// Set once by the main script thread's root when a failure ends it.
std::atomic<int> exitStatus{0};

// The descriptor numbers below the limit that are taken, counted only until
// the runtime's own are found free (so at once for a limit of any size).
rlim_t takenBelow(rlim_t limit) {
  rlim_t free = 0, fd = 0;
  for (; fd < limit && free < kRuntimeDescriptors; ++fd)
    if (fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF) ++free;
  return fd - free;
}

void setOpenFileLimit() {
  const char* setting = std::getenv("VESSA9_MAX_OPEN_FILES");
  long wanted = setting ? std::strtol(setting, nullptr, 10) : 0;
  rlim_t soft = wanted > 0 ? static_cast<rlim_t>(wanted) : kDefaultMaxOpenFiles;
  rlimit limits;
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
  limits.rlim_cur = limits.rlim_max == RLIM_INFINITY ? soft : std::min(soft, limits.rlim_max);
  // A refusal leaves the limit as it was, which still serves unless it is
  // too small for the runtime itself.
  (void)setrlimit(RLIMIT_NOFILE, &limits);
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
  rlim_t taken = takenBelow(limits.rlim_cur);
  if (limits.rlim_cur - taken >= kRuntimeDescriptors) return;
  std::fprintf(stderr,
               "Error, a limit of %llu open files is too small: the runtime needs %llu descriptors of its own besides "
               "the %llu open at start. VESSA9_MAX_OPEN_FILES sets the limit, up to the hard limit.\n",
               static_cast<unsigned long long>(limits.rlim_cur), static_cast<unsigned long long>(kRuntimeDescriptors),
               static_cast<unsigned long long>(taken));
  std::exit(kExitTooFewOpenFiles);
}

// Small blocks freed go back to malloc's ordinary bins at once, not to its
// fast lists first: a collection that drops parsed documents frees their
// nodes by the thousand, and the fast lists then held them all until the
// next larger request merged them in one long pass, which was a third of
// each document's parse (an XML document of 10 MB parsed five times: 1.5 s,
// now 1.1 s; the programs that free no such crowds ran as before). The
// per-thread caches in front of the bins still serve the small blocks that
// go and come back in turn.
void takeFreedBlocksAtOnce() { mallopt(M_MXFAST, 0); }

// A standard stream the process was started without keeps its number taken
// by /dev/null, opened the other way round, so that the program's reads and
// writes of it still fail with EBADF: otherwise the runtime's first
// descriptors (the event loop's, its wake pipes) took the numbers 0 to 2,
// and reads and writes of the stream reached them. Lowest numbers first, so
// that each open gets the number it fills.
void holdClosedStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
  }
}

// ---- finding the core library

// The walk's test for the core library: a vessa9-core.* file whose module
// has a run function; answers its handle. A file of that name that is no
// module is passed over, so that it cannot hide the real one.
void* openCoreModule(const std::string& folder, const char* fileName, void*) {
  if (!findlib_corefile(folder, fileName, nullptr)) return nullptr;
  library_wrapper* handle = library_wrapper::getWrapperFor(folder + "/" + fileName);
  if (handle && handle->findSymbol("vessa9_get_run_func")) return handle;
  delete handle;
  return nullptr;
}

// The core library's body from the first core module of the folder's tree,
// or null. Its handle stays open for the life of the process, outside the
// module table, which records its path as loaded.
vessa9_func loadCoreLibrary(const std::string& folder) {
  std::string path;
  auto* handle = static_cast<library_wrapper*>(findLibraryFile(folder, path, &openCoreModule, nullptr));
  if (!handle) return nullptr;
  keepLibraryHandle(handle);
  globalRuntime->markLibraryAsLoaded(path, true);
  return vessa9_runtime::startModule(*handle);
}

// ---- the main script thread

// Appends the UTF-8 text as code points; a truncated sequence at the end
// takes only the bytes that are there.
void appendUtf8(unistring_t& out, const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + std::strlen(text);
  while (p < end) {
    unsigned char lead = *p++;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    int cp = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : more == 1 ? lead & 0x1F : lead;
    for (; more > 0 && p < end; --more) cp = (cp << 6) | (*p++ & 0x3F);
    out.appendCodePoint(cp);
  }
}

protean newStringWord(vessa_thread** slot) { return ascopyBuiltin(slot, string_tag); }

void setArguments(vessa_thread** slot, int32_t argc, char** argv) {
  prim_threadvar_set2(slot, prim_gettag(u"argc"), vessa_box_int(argc), nullptr);
  uint32_t n = argc > 0 ? static_cast<uint32_t>(argc) : 0;
  staticarray* args = prim_alloc_staticarray(slot, n);
  // Held by the variable from here on, so the strings' allocations keep it.
  prim_threadvar_set2(slot, prim_gettag(u"argv"), object_word(args), nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    protean text = newStringWord(slot);
    appendUtf8(as_object<vessa_string>(text)->text, argv[i]);
    *args->end++ = text;
  }
}

// The one line an uncaught failure leaves when failure printing is off;
// with it on, fail_now has already printed the failure as it was raised.
void reportUncaughtFailure(vessa_thread* t) {
  if (globalRuntime->failurePrintLevel() != 0) return;
  unistring_t text;
  text.appendC("A Failure: ");
  // Handler blocks that ran during the unwinding have used the dispatch
  // parameters since; the copy kept when the failure was raised holds it.
  staticarray* params = t->failure_params ? reinterpret_cast<staticarray*>(t->failure_params) : t->dispatch_params;
  if (params && params->end - params->begin >= 2) {
    _asstring(params->begin[0], text);
    text.appendC(" ");
    _asstring(params->begin[1], text);
  }
  std::string line = text.toString();
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

extern "C" void* _run_next_func(vessa_thread** slot) {
  vessa_thread* t = *slot;
  vessa9_runtime& rt = *globalRuntime;
  // A failure that reaches the root ends the run list; an abort ends it as
  // quietly as a normal end.
  bool failed = (t->flags & thread_flag_failing) && !(t->flags & thread_flag_abort);
  vessa9_func next = failed || t->current->continuation ? nullptr : rt.takeNextRunFunc();
  if (next) {
    // Each body starts as the first did, called by no method on no object,
    // whatever the one before it called last.
    t->call_tag = nullptr;
    t->dispatch_type = nullptr;
    t->self = t->given_block = object_word(global_void_proto);
    return reinterpret_cast<void*>(next);
  }
  if (failed) {
    reportUncaughtFailure(t);
    exitStatus.store(kExitUncaughtFailure);
  }
  rt.keepAliveCount().fetch_sub(1);
  return reinterpret_cast<void*>(&prim_exit);
}

}  // namespace

vessa9_func* vessa9_runtime::makeFullRunList(vessa9_func* runFuncs, int32_t count, int32_t* outCount) {
  std::string folder = std::string(sVessa9Home) + kLibrariesFolder;
  vessa9_func core = loadCoreLibrary(folder);
  if (!core)
    if (const char* master = std::getenv("VESSA9_MASTER_HOME")) {
      folder = std::string(master) + kLibrariesFolder;
      core = loadCoreLibrary(folder);
    }
  if (!core) {
    std::fprintf(stderr, "Error, unable to find %s* file in %s\n", kCoreLibraryPrefix, folder.c_str());
    std::exit(kExitNoCoreLibrary);
  }
  int32_t n = 1 + std::max(count, 0);
  auto* list = new vessa9_func[n];
  list[0] = core;
  std::copy(runFuncs, runFuncs + (n - 1), list + 1);
  *outCount = n;
  return list;
}

void vessa9_runtime::runMainThread(vessa9_func* runFuncs, int32_t count, vessa9_func, int32_t argc, char** argv) {
  if (!runFuncs || !runFuncs[0]) return;
  runList_ = makeFullRunList(runFuncs, count, &runListLength_);
  keepAliveCount_.fetch_add(1);

  vessa_thread* t = prim_alloc_object_pool(1);
  vessa_thread* slot = t;
  t->flags |= thread_flag_on_main | thread_flag_keep_failure;
  prim_threadvar_set2(&slot, html_reply_tag_, newStringWord(&slot), nullptr);
  t->dispatch_params = prim_alloc_staticarray(&slot, kMainDispatchParams);
  capture* root = prim_alloc_capture(&slot, 0, 0, 0, 0);
  root->entry = &_run_next_func;
  root->self = root->given_block = object_word(global_void_proto);
  t->current = root;
  t->self = t->given_block = root->self;
  setArguments(&slot, argc, argv);

  t_pushWorkerTask(t);
  t_runMainThread();
}

extern "C" int32_t vessa9_init_runtime(int32_t, char**) {
  takeFreedBlocksAtOnce();
  holdClosedStandardStreams();
  vessa9_gc_init();
  signal(SIGPIPE, SIG_IGN);
  setOpenFileLimit();
  vessa9_lazy_reserve();
  if (!globalRuntime) {
    // Lives until the process exits; nothing of the runtime is torn down.
    auto* rt = new vessa9_runtime(false);
    rt->init();
  }
  return 0;
}

extern "C" int32_t vessa9_run(vessa9_func* runFuncs, int32_t count, int32_t argc, char** argv) {
  globalRuntime->runMainThread(runFuncs, count, &prim_exit, argc, argv);
  return 0;
}

extern "C" void* prim_exit(vessa_thread**) {
  while (globalRuntime->keepAliveCount().load() != 0) usleep(5000);
  std::exit(exitStatus.load());
}
