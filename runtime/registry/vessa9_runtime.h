// The one runtime object: the prototype table, the well-known tags, the
// settings read from the environment and the type registry's entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/value/gc_pool.h"
#include "runtime/value/stable_vector.h"
#include "runtime/modules/vessa9_library_wrapper.h"
#include "runtime/value/vessa9_object.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_tag.h"

// The runtime object's own well-known names, in the order it interns them.
#define VESSA_RUNTIME_TAGS(X)                                                                                   \
  X(any, u"any") X(capture, u"capture") X(string, u"string") X(void, u"void") X(null, u"null") X(tag, u"tag")   \
  X(boolean, u"boolean") X(true, u"true") X(false, u"false") X(integer, u"integer") X(decimal, u"decimal")      \
  X(oncreate, u"oncreate") X(staticarray, u"staticarray") X(pair, u"pair") X(array, u"array")                  \
  X(bytes, u"bytes") X(signature, u"signature") X(trait, u"trait") X(memberstream, u"memberstream")            \
  X(keyword, u"keyword") X(unbound, u"$$unbound$$") X(plus, u"+") X(minus, u"-") X(times, u"*")               \
  X(divide, u"/") X(modulo, u"%") X(oncompare, u"oncompare") X(dsinfo, u"dsinfo")                            \
  X(unknowntag, u"_unknowntag") X(library_thread_loader, u"library_thread_loader")                           \
  X(findsymbols, u"findsymbols") X(html_reply, u"__HTML_REPLY__")

class Vessa9JIT;
class vessa9_codegen_types;
namespace llvm {
class Module;
namespace orc {
class ThreadSafeContext;
}  // namespace orc
}  // namespace llvm

// What the code-generation library hands the runtime object when it starts
// (vessa9_runtime_codegen.cpp); all of it lives for the process.
struct vessa9_codegen_state {
  Vessa9JIT* jit = nullptr;  // null in compile-only mode or when the host has no JIT
  llvm::orc::ThreadSafeContext* context = nullptr;
  llvm::Module* module = nullptr;
  vessa9_codegen_types* types = nullptr;
};

// A library file the module loader has seen.
struct dynamic_library {
  // Null when the path was only recorded as loaded by a caller that opened
  // its own handle.
  std::unique_ptr<library_wrapper> handle;
  bool loaded = false;  // its body has started (and did not fail)
  int64_t modification_time = 0;
};

class vessa9_runtime {
 public:
  static constexpr int32_t kDefaultThreadHeapSize = 1048576;
  // Appended to a home to name its library folder.
  static constexpr char kLibrariesFolder[] = "/VessaLibraries";

  explicit vessa9_runtime(bool compileOnly);
  vessa9_runtime(const vessa9_runtime&) = delete;
  vessa9_runtime& operator=(const vessa9_runtime&) = delete;

  // Builds the object model and registers what exists of the built-in
  // families. Runs once, on the starting thread.
  bool init();

  // ---- type registry
  // The type of a name, or a new placeholder for it; null for "_".
  struct type* getOrAddType(tag* name);
  // Enters the type of a prototype under its name. Answers true when
  // registered; *message (when given) may receive a constant text.
  bool addType(any* prototype, const char16_t** message);
  // Registers a thread type from its prototype (reached through addType):
  // the prototype's type becomes the implementation type, named with
  // "_thread$", a proxy type derived from it takes the name and forwards
  // every member call, and the one object's script thread starts. Holds the
  // engine lock. Answers true when registered.
  bool addThreadType(any* prototype, const char16_t** message);
  // Pool configuration of a type index: the custom mark function and the
  // destructor of the first built-in ancestor.
  void registerObjConfig(uint32_t typeIndex, struct type* t);
  static gc_dtor_func selectCustomDtor(struct type* t);

  // ---- method groups (dispatch reads them without a lock)
  // Adds a method to a type: requirement, member, and for oncreate the
  // unbound creator. Answers 0, or -1 with *message set.
  int32_t addMemberMethod(struct type* t, signature* s, const char16_t** message, int flag);
  int32_t addUnboundMethod(signature* s, const char16_t** message);
  // The null-terminated members of an unbound group; index 0 is reserved.
  member_method** unboundGroup(uint32_t index) const {
    return unboundGroups_[index].load(std::memory_order_acquire);
  }
  size_t unboundGroupCount() const { return unboundGroups_.size(); }

  // The engine lock serialises code generation and method registration. It
  // is taken outside compile-only mode, before the code generator is loaded
  // too, so that registrations made until then are ordered with the
  // compilations that follow; the JIT engine shares it.
  std::recursive_mutex& engineMutex() { return engineMutex_; }
  // The dispatchers that have left their lazy forms since the last wipe:
  // types' dispatchers, groups' entries and unbound names' dispatchers. A
  // wipe sends back only these, the rest being lazy already, so that the
  // registrations of a start-up, which call little in between, wipe little.
  // All are called under the engine lock.
  struct BuiltDispatchers {
    std::vector<struct type*> types;
    std::vector<methods_header*> groups;
    std::vector<tag*> unbound;
  };
  void noteDispatcherBuilt(struct type* t) { built_.types.push_back(t); }
  void noteDispatcherBuilt(methods_header* group) { built_.groups.push_back(group); }
  void noteDispatcherBuilt(tag* unboundName) { built_.unbound.push_back(unboundName); }
  BuiltDispatchers takeBuiltDispatchers() { return std::exchange(built_, {}); }
  bool hasEngine() const { return codegen_.jit != nullptr; }

  // The JIT engine (null in compile-only mode or when the host has none),
  // the module generated code and the declarations go into, and the LLVM
  // types and declarations of that module: all null until the code
  // generator has started (runtime/codegen/vessa9_source_compiler.h), which programs
  // that link it do during init().
  Vessa9JIT* jit() const { return codegen_.jit; }
  llvm::Module* module() const { return codegen_.module; }
  vessa9_codegen_types* codegenTypes() const { return codegen_.types; }
  // Called once by the starting code generator, under the loader's lock.
  void adoptCodegen(const vessa9_codegen_state& state) { codegen_ = state; }

  // ---- named constants (vessa9_natives.cpp): unbound methods without
  // parameters answering the value, typed by its kind. addScalarConstant
  // answers 1 when registered, 0 when refused; addConstant its low 8 bits.
  int32_t addScalarConstant(tag* name, protean value);
  // Any NaN is stored as the one quiet NaN.
  uint8_t addConstant(tag* name, double value);
  uint8_t addConstant(tag* name, int32_t value);

  any* prototype(uint32_t typeIndex) const { return prototypes_[typeIndex].load(std::memory_order_acquire); }
  size_t prototypeCount() const { return prototypes_.size(); }
  uint32_t builtInTypeCount() const { return builtInTypeCount_; }
  // The prototype start-up registered at a built-in type's index: the record
  // the type's natives copy, still after a script registers a type of its
  // own under the name and takes the slot. A later type's index answers the
  // slot's prototype.
  any* builtinPrototype(uint32_t typeIndex) const {
    return typeIndex < builtInTypeCount_ ? builtinPrototypes_[typeIndex] : prototype(typeIndex);
  }
  // The pool configuration of a type's instances: its index, but for a user
  // type standing at a built-in type's index, whose instances are traced
  // as every user type's are and not by the built-in kind's configuration.
  uint16_t objConfigOf(struct type* t) const {
    const uint32_t index = t->name->type_index;
    if ((t->flags & type_flag_user) && index < builtInTypeCount_) [[unlikely]]
      return userObjConfigAtBuiltinIndex(t);
    return static_cast<uint16_t>(index);
  }
  // Whether the tag names one of the types start-up made (vessa9_creators.cpp).
  bool isBuiltinType(tag* name) const;
  // Member methods of every type plus every unbound method.
  size_t methodCount() const;

  int32_t threadHeapSize() const { return threadHeapSize_; }
  bool compileOnly() const { return compileOnly_; }
  bool printLibLoads() const { return printLibLoads_; }
  int32_t failurePrintLevel() const { return failurePrintLevel_; }
  bool retainComments() const { return retainComments_; }
  bool debug() const { return debug_; }
  clock_t startTicks() const { return startTicks_; }
  // Raised on the process's main thread and lowered on the thread that runs
  // the main script thread; the process exits only when it is 0.
  std::atomic<int32_t>& keepAliveCount() { return keepAliveCount_; }
  // Script threads started and not yet ended; changed atomically by any thread.
  std::atomic<int32_t>& liveWorkerCount() { return liveWorkerCount_; }

  // ---- script workers (vessa9_runtime_workers.cpp)
  // Makes and queues a script thread that runs a deep copy of the capture,
  // with a deep copy of the argument (unless void) as its first parameter,
  // and ends in prim_kill_worker. The record comes back holding two
  // references: the caller's and the strand's. The callback, when given,
  // runs on the calling OS thread before the new thread can run. Copies and
  // allocates only in the new thread's pool; raises no failure. With a pipe
  // asked for and none to be had, answers null, errno set, having started,
  // counted and called nothing.
  vessa_thread* runWorker(capture* c, protean argument, bool keepsAlive, bool activeObject, bool withPipe,
                          worker_callback callback, void* callbackData);

  // ---- the process entry points (vessa9_entry.cpp)
  // The core library's body, found under the home's VessaLibraries folder
  // or else the master home's, followed by the count continuations; a new
  // array on the native heap and its length through outCount. Ends the
  // process with status -1 when no core library is found.
  static vessa9_func* makeFullRunList(vessa9_func* runFuncs, int32_t count, int32_t* outCount);
  // Makes the main script thread over the full run list and turns the
  // calling thread, the process's main thread, into the scheduler's main
  // thread for good. Returns only when runFuncs or its first entry is null;
  // the exit continuation is not used.
  void runMainThread(vessa9_func* runFuncs, int32_t count, vessa9_func exitContinuation, int32_t argc, char** argv);
  // Takes the run list's next continuation, or null when the list is done.
  // Only the thread that runs the main script thread calls it.
  vessa9_func takeNextRunFunc() { return runListNext_ < runListLength_ ? runList_[runListNext_++] : nullptr; }

  // ---- the module loader (vessa9_library_search.cpp). The start-up thread
  // before the scheduler runs and afterwards only the library loader's
  // script thread use these, one call at a time, so they take no lock.
  bool alreadyFoundSymbol(const std::string& name) const;
  void markSymbolAsFound(const std::string& name);
  // Finds or makes the path's entry and sets its loaded byte; answers the
  // file's modification time, stored, or 0 when its status cannot be read.
  int64_t markLibraryAsLoaded(const std::string& path, bool loaded);
  bool alreadyLoadedLibrary(const std::string& path) const;
  // The table's handle of the path when its module defines one of the
  // names. A file whose body ran is asked again only once it has changed.
  library_wrapper* symbolsInLibrary(const std::string& path, const std::vector<std::string>& names);
  // Searches the home's library folder, then the master home's, for a
  // module defining one of the names; initialises the one found and gives
  // its path and body. False when none is found or it has no run function.
  bool maybeFindSymbols(const std::vector<std::string>& names, std::string& outPath,
                        std::vector<vessa9_func>& outRunFuncs);
  // Calls the module's initialiser when it has one and answers its body;
  // null, with nothing called, when it has no run function.
  static vessa9_func startModule(library_wrapper& handle);

  // ---- the library loader thread object (vessa9_library_loader.cpp)
  // Registers the thread type library_thread_loader with its methods
  // findsymbols, loadlibrary and getlibrary, starts its script thread and
  // installs it for missing names. Once, at the end of start-up.
  void startLibraryLoaderThread();
  // The loader's one object, or null before it is started.
  any* getLibraryLoaderObject() const;

  // The home directory once initialisation has found it: the environment's
  // copy of VESSA9_HOME, or "." in compile-only mode. Every home-relative
  // path is built from it.
  static const char* sVessa9Home;

#define VESSA_RUNTIME_TAG_FIELD(name, text) tag* name##_tag_ = nullptr;
  VESSA_RUNTIME_TAGS(VESSA_RUNTIME_TAG_FIELD)
#undef VESSA_RUNTIME_TAG_FIELD

 private:
  // ---- start-up from the environment (vessa9_runtime_environment.cpp)
  static void detachAndLock();
  void readSettings();
  void readDebugSetting();
  // May end the process when no home can be found.
  void findHome();
  static void redirectStandardStreams();
  static void seedRandomGenerators();

  // ---- start-up steps that changes in progress fill in, each called at its
  // place in init()
  void registerRuntimeNatives();
  void startThreads();

  void nameAnonymousMembers(struct type* t);
  bool addCreators(struct type* t, const char16_t** message);
  void registerBuiltinObjConfigs();
  static uint16_t userObjConfigAtBuiltinIndex(struct type* t);
  // Configuration 0 (no type index) and the one for user types with a
  // built-in part at a built-in type's index: both trace as user types do.
  static void registerUserObjConfigs();

  // Appends a prototype and answers its type index.
  uint32_t appendPrototype(any* prototype);

  clock_t startTicks_ = std::clock();
  // Grows while other threads read it: slots never move and are published
  // with release stores.
  StableVector<std::atomic<any*>> prototypes_;
  // Each slot holds an array replaced whole, one slot longer, on every append.
  StableVector<std::atomic<member_method**>> unboundGroups_;
  std::recursive_mutex engineMutex_;
  BuiltDispatchers built_;
  vessa9_codegen_state codegen_;
  uint32_t builtInTypeCount_ = 0;
  // Filled once at start-up, read without locks afterwards.
  std::vector<any*> builtinPrototypes_;
  int32_t failurePrintLevel_ = 0;
  int32_t threadHeapSize_ = kDefaultThreadHeapSize;
  std::atomic<int32_t> keepAliveCount_{0};
  // The whole list stays held from its start, not only from the next entry.
  vessa9_func* runList_ = nullptr;
  int32_t runListLength_ = 0;
  int32_t runListNext_ = 0;
  std::atomic<int32_t> liveWorkerCount_{0};
  std::unordered_map<std::string, dynamic_library> libraries_;
  std::unordered_set<std::string> foundSymbols_;
  bool printLibLoads_ = false;
  bool compileOnly_;
  bool retainComments_ = false;
  bool debug_ = false;
};

extern "C" {
extern vessa9_runtime* globalRuntime;
}

// Holds the engine lock for a scope outside compile-only mode.
class EngineLock {
 public:
  explicit EngineLock(vessa9_runtime& rt) : mutex_(rt.compileOnly() ? nullptr : &rt.engineMutex()) {
    if (mutex_) mutex_->lock();
  }
  ~EngineLock() {
    if (mutex_) mutex_->unlock();
  }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  std::recursive_mutex* mutex_;
};
