// Data sources: their registration, the pool of native threads that run a
// module's data-source function while the calling script thread is parked
// (unless the caller's own OS thread may run it, blocking in it, since no
// other script thread wants it), one call's hand-off and result, the
// connections of records finalized open or taken to another data source,
// and the functions a data-source module reads its request and writes its
// results through.
#include <sched.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/modules/VessaCAPI.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_clock.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_gc.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

constexpr uint8_t kDataSourceKind = 2;

// A pooled thread's hand-off word: idle (maybe spinning for a call), asleep
// on the word, or given a call.
enum : uint32_t { kPoolIdle, kPoolAsleep, kPoolGiven };
// Whether the caller of the call given looks for its answer (and lists the
// pooled thread again once it has it), has parked, or has its answer.
enum : uint32_t { kCallerGone, kCallerWaits, kCallerAnswered };

// One pooled native thread. Lives for the process.
struct VcapiWorker {
  VcapiWorker* next = nullptr;
  // The call given, written before the word says so.
  vessa_thread* thread = nullptr;
  vessa_ds_func function = nullptr;
  std::atomic<uint32_t> state{kPoolIdle};
  std::atomic<uint32_t> caller{kCallerGone};
};

// How long a pooled thread that finished a call looks for the next before it
// sleeps, and a caller for the answer before it parks: calls made one after
// another then reach the pooled thread, and their answers the caller,
// without waking either. Only where the process may use more than one
// processor, since a spinning thread otherwise holds up the very thread it
// waits for.
constexpr int64_t kSpinNanos = 50000;

bool maySpin() {
  static const bool many = [] {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return many;
}

// One turn of a spin, easing the processor's pipeline meanwhile.
inline void spinTurn() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Gives the idle pooled thread its call.
void giveCall(VcapiWorker* w, vessa_thread* th, vessa_ds_func fn) {
  w->thread = th;
  w->function = fn;
  if (w->state.exchange(kPoolGiven, std::memory_order_acq_rel) == kPoolAsleep) w->state.notify_one();
}

// On the pooled thread: waits until it is given a call.
void awaitCall(VcapiWorker* w) {
  if (maySpin()) {
    const int64_t until = t_steadyNanos() + kSpinNanos;
    for (uint32_t n = 1;; ++n) {
      if (w->state.load(std::memory_order_acquire) == kPoolGiven) return;
      spinTurn();
      if (n % 64 == 0 && t_steadyNanos() > until) break;
    }
  }
  uint32_t idle = kPoolIdle;
  if (!w->state.compare_exchange_strong(idle, kPoolAsleep, std::memory_order_acq_rel)) return;
  while (w->state.load(std::memory_order_acquire) == kPoolAsleep) w->state.wait(kPoolAsleep, std::memory_order_acquire);
}

// Guards the free list; never held while a module runs.
std::recursive_mutex vcapiWorkersLock;
VcapiWorker* globalVcapiWorkers = nullptr;  // idle workers, last freed first

void listIdle(VcapiWorker* w) {
  std::lock_guard<std::recursive_mutex> lock(vcapiWorkersLock);
  w->next = globalVcapiWorkers;
  globalVcapiWorkers = w;
}

// On the caller, after giving the call: whether its answer came within the
// spin, while no other script thread was waiting for this OS thread. False
// once it has given up, and then the pooled thread queues the script thread.
bool answerCame(VcapiWorker* w) {
  const int64_t until = t_steadyNanos() + kSpinNanos;
  for (uint32_t n = 1;; ++n) {
    if (w->caller.load(std::memory_order_acquire) == kCallerAnswered) return true;
    spinTurn();
    if (n % 64 == 0 && (t_steadyNanos() > until || t_readyThreadsWaiting())) {
      uint32_t waits = kCallerWaits;
      return !w->caller.compare_exchange_strong(waits, kCallerGone, std::memory_order_acq_rel);
    }
  }
}
// Calls under way, on pooled threads or on the callers' own OS threads; a
// call beyond the limit fails, and pooled threads never outnumber it.
constexpr int32_t gVcapiWorkerMax = 100;
std::atomic<int32_t> outstandingCalls{0};

// Registration happens on loading threads while calls read on native
// threads, so the user-data map and the name list share one lock of their
// own (it exists even when the runtime has no JIT engine).
std::mutex dsRegistryLock;
std::map<tag*, std::pair<void*, vessa_ds_release>> sDSUDMap;
std::vector<tag*> dataSourceNames;

// Set once any data source registers user data; until then every call
// answers null without taking the lock.
std::atomic<bool> anyUserData{false};

// Each data source's function by its name, the last registered winning as
// calls do, for closing the connections of records finalized open.
std::map<std::string, std::pair<tag*, vessa_ds_func>> dsFunctions;

// A connection a finalized record left open, closed by its module on the
// closing thread as soon as it is told, or at the start of a data-source
// call that comes first: records are finalized while their pool is swept,
// where no module code may run, and the thread that dropped them may make
// no call again, or end.
struct PendingClose {
  tag* name;
  vessa_ds_func function;
  int64_t connection;
  int64_t prepared;
};
std::mutex pendingClosesLock;
std::vector<PendingClose> pendingCloses;
std::atomic<bool> anyPendingClose{false};

void* userDataOf(tag* name) {
  if (!anyUserData.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(dsRegistryLock);
  auto it = sDSUDMap.find(name);
  return it == sDSUDMap.end() ? nullptr : it->second.first;
}

void* prim_capi_ds_bridge_thread(void* argument);

// CloseConnection of a connection on a record of its own, which holds the
// connection's words and its data source's user data.
void closeWith(const PendingClose& p) {
  dsinfo record;
  record.action = datasourceCloseConnection;
  record.connection = p.connection;
  record.prepared = p.prepared;
  record.userData = userDataOf(p.name);
  record.moduleName.appendU(p.name->name);
  CAPIDBCallState request(nullptr, p.name, &record);
  vessa_value_t value{nullptr, 0, nullptr, 0, 0};
  p.function(&request, datasourceCloseConnection, &value);
}

// CloseConnection of each pending connection. Threads that call it at once
// each take a share: every connection is closed once.
void closePending() {
  std::vector<PendingClose> closes;
  {
    std::lock_guard<std::mutex> lock(pendingClosesLock);
    closes.swap(pendingCloses);
    anyPendingClose.store(false, std::memory_order_relaxed);
  }
  for (const PendingClose& p : closes) closeWith(p);
}

// Held by the closing thread while it closes, and by the process's end for
// good: the modules' client libraries clean up as the process ends, and a
// close still running then would use what they freed. The end waits a
// while at most, as a child forked in the middle of a close holds the lock
// of a thread it does not have.
std::timed_mutex& closingLock = *new std::timed_mutex;
constexpr auto kLongestCloseAtEnd = std::chrono::seconds(5);

// The closing thread, a native thread like the pooled ones, which runs
// module code outside any sweep; it lives for the process.
void* closingThread(void*) {
  for (;;) {
    anyPendingClose.wait(false, std::memory_order_acquire);
    std::lock_guard<std::timed_mutex> closing(closingLock);
    closePending();
  }
  return nullptr;
}

// Started with the first data source, before any record can hold one of
// its connections. Should no thread be had, the calls still close them.
void startClosingThread() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (vessa9_gc_start_thread(&closingThread, nullptr) == 0) std::atexit([] { (void)closingLock.try_lock_for(kLongestCloseAtEnd); });
  });
}

// A connection the record holds from a call to another data source is that
// one's to close: the module called now would take its words for handles
// of its own.
void closeForeign(dsinfo* record, tag* name) {
  if (!record->connection || record->moduleName.empty() || record->moduleName == unistring_t(name->name, -1)) return;
  std::string owner = utf8Of(record->moduleName);
  PendingClose close{};
  {
    std::lock_guard<std::mutex> registry(dsRegistryLock);
    auto it = dsFunctions.find(owner);
    if (it != dsFunctions.end()) close = {it->second.first, it->second.second, record->connection, record->prepared};
  }
  if (close.function) closeWith(close);
  record->connection = record->prepared = 0;
}

dsinfo::result_set_t& lastResultSet(dsinfo* d) {
  if (d->resultSets.empty()) d->resultSets.emplace_back();
  return d->resultSets.back();
}

unistring_t decodeWith(const char* charset, const char* bytes, uint32_t length) {
  std::u16string units = capiUtf16FromCharset(bytes, static_cast<int32_t>(length), charset);
  unistring_t out;
  out.appendU(units.data(), static_cast<uint32_t>(units.size()));
  return out;
}

// A field of at most 18 digits after an optional minus, the form integer
// columns nearly always come in, read without strtoll's locale-aware
// scanning; anything else (spaces, a plus, other text after the digits) is
// left to strtoll, and the NUL it stops at must end the digits here too.
bool plainInteger(const char* field, uint32_t length, int64_t* out) {
  const char* p = field;
  const char* end = field + length;
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end || end - p > 18 || *end != '\0') return false;
  int64_t value = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  *out = negative ? -value : value;
  return true;
}

// An integer field as a word. A number past the signed 64 bits but within
// the unsigned ones, as an unsigned BIGINT column's upper half comes, keeps
// its value rather than strtoll's bound.
protean integerField(vessa_thread** slot, const char* field, uint32_t length) {
  int64_t value = 0;
  if (plainInteger(field, length, &value)) return MakeIntProtean(slot, value);
  errno = 0;
  value = std::strtoll(field, nullptr, 10);
  if (errno == ERANGE && value == INT64_MAX) {
    errno = 0;
    unsigned long long wide = std::strtoull(field, nullptr, 10);
    if (errno != ERANGE) return MakeWideIntProtean(slot, static_cast<__int128>(wide));
  }
  return MakeIntProtean(slot, value);
}

protean rowField(vessa_thread** slot, const dsinfo* d, const dsinfo::columninfo_t& column, const char* field,
                 uint32_t length) {
  switch (column.type) {
    // strtod and strtoll read as the scanf forms do (leading space, a sign,
    // 0 when no number starts the field) at a fraction of the cost, which
    // counted on a large result.
    case VESSA_TYPE_DOUB: return capiDecimalWord(std::strtod(field, nullptr));
    case VESSA_TYPE_LONG: return integerField(slot, field, length);
    case VESSA_TYPE_BLOB: {
      vessa_bytes* b = newBytes(slot);
      prim_bytes_setptr(b, reinterpret_cast<const uint8_t*>(field), length);
      return object_word(b);
    }
    default: {
      const char* charset = column.encoding ? column.encoding : d->hosttableencoding.c_str();
      vessa_string* s = newString(slot);
      // UTF-8, the usual case, is decoded in place rather than through a
      // converter opened for every field.
      if (!*charset || strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "utf8") == 0)
        s->text.appendC(field, length);
      else
        s->text = decodeWith(charset, field, length);
      return object_word(s);
    }
  }
}

}  // namespace

void vcapiRecordFinalized(dsinfo* record) {
  if (!record->connection || record->moduleName.empty()) return;
  std::string name = utf8Of(record->moduleName);
  std::lock_guard<std::mutex> registry(dsRegistryLock);
  auto it = dsFunctions.find(name);
  if (it == dsFunctions.end()) return;
  std::lock_guard<std::mutex> lock(pendingClosesLock);
  pendingCloses.push_back({it->second.first, it->second.second, record->connection, record->prepared});
  anyPendingClose.store(true, std::memory_order_release);
  anyPendingClose.notify_one();
}

// The registered data-source names, in registration order (a name
// registered twice is listed twice).
std::vector<tag*> vcapiDataSourceNames() {
  std::lock_guard<std::mutex> lock(dsRegistryLock);
  return dataSourceNames;
}

extern "C" {

// ---- registration

int32_t prim_register_capids_function(vessa_ds_func function, tag* name, void* userData, vessa_ds_release release) {
  startClosingThread();
  {
    std::string key = utf8Of(name->name);
    std::lock_guard<std::mutex> lock(dsRegistryLock);
    dsFunctions[key] = {name, function};
    if (userData) {
      sDSUDMap[name] = {userData, release};
      anyUserData.store(true, std::memory_order_release);
    }
  }
  for (int32_t n = 1; n <= 2; ++n) {
    signature* s = vessa9_new_signature(unbound_tag, name, asEntry(function));
    s->flags = kDataSourceKind;
    s->params = static_cast<param*>(gc_pool::alloc_nonpool(3 * sizeof(param)));
    s->params[0] = {any_tag, dsinfo_tag, 0};
    if (n == 2) s->params[1] = {any_tag, string_tag, 0};
    s->required_count = n;
    prim_register_signature(s);
  }
  return 1;
}

VESSA_CAPI osError vessa_registerDSModule2W(const vessa_char16_t* name, vessa_ds_func fn, int32_t, void* userData,
                                            vessa_ds_release release) {
  if (!name || !fn) return kInvalid;
  tag* t = prim_gettag(name);
  prim_register_capids_function(fn, t, userData, release);
  std::lock_guard<std::mutex> lock(dsRegistryLock);
  dataSourceNames.push_back(t);
  return kOk;
}

VESSA_CAPI osError vessa_registerDSModuleW(const vessa_char16_t* name, vessa_ds_func fn, int32_t flags) {
  return vessa_registerDSModule2W(name, fn, flags, nullptr, nullptr);
}

VESSA_CAPI osError vessa_registerDSModule2(const char* name, vessa_ds_func fn, int32_t flags, void* userData,
                                           vessa_ds_release release) {
  if (!name) return kInvalid;
  return vessa_registerDSModule2W(capiUtf16FromUtf8(name).c_str(), fn, flags, userData, release);
}

VESSA_CAPI osError vessa_registerDSModule(const char* name, vessa_ds_func fn, int32_t flags) {
  return vessa_registerDSModule2(name, fn, flags, nullptr, nullptr);
}

// ---- the hand-off and the pool

void* prim_capi_ds_bridge(vessa_thread** slot, void* function) {
  constexpr const char16_t* kPoolFull =
      u"The maximum number of outstanding datasource requests are already being utilized.";
  if (outstandingCalls.fetch_add(1) >= gVcapiWorkerMax) {
    outstandingCalls.fetch_sub(1);
    return prim_dispatch_failure(slot, -609, kPoolFull);
  }
  // Nothing else wants this OS thread: the call runs here, which spares the
  // two thread switches of a hand-off. The scheduler keeps a worker out of
  // such calls, so one that blocks long does not hold up other threads.
  if (t_nativeCallHere()) {
    void* next = prim_capi_ds_bridge_2(slot, function);
    t_nativeCallHereEnded();
    outstandingCalls.fetch_sub(1);
    return next;
  }
  vessa_thread* th = *slot;
  auto fn = reinterpret_cast<vessa_ds_func>(function);
  const uint32_t caller = maySpin() && !t_readyThreadsWaiting() ? kCallerWaits : kCallerGone;
  vcapiWorkersLock.lock();
  VcapiWorker* w = globalVcapiWorkers;
  if (w) globalVcapiWorkers = w->next;
  vcapiWorkersLock.unlock();
  if (w) {
    w->next = nullptr;
    w->caller.store(caller, std::memory_order_relaxed);
    giveCall(w, th, fn);
  } else {
    w = new VcapiWorker;
    w->caller.store(caller, std::memory_order_relaxed);
    giveCall(w, th, fn);
    if (vessa9_gc_start_thread(&prim_capi_ds_bridge_thread, w) != 0) {
      // No thread could be had: nothing was handed off, so the call fails
      // on the calling thread as when the pool is full.
      delete w;
      outstandingCalls.fetch_sub(1);
      return prim_dispatch_failure(slot, -609, kPoolFull);
    }
  }
  if (caller == kCallerWaits && answerCame(w)) {
    // The script thread never parked: it goes on here at its answer.
    listIdle(w);
    outstandingCalls.fetch_sub(1);
    void* next = reinterpret_cast<void*>(th->resume);
    th->resume = nullptr;
    return next;
  }
  *slot = nullptr;
  return reinterpret_cast<void*>(&prim_yield_worker);
}

void* prim_capi_ds_bridge_2(vessa_thread** slot, void* function) {
  if (anyPendingClose.load(std::memory_order_acquire)) closePending();
  vessa_thread* th = *slot;
  tag* name = th->call_tag;
  staticarray* params = th->dispatch_params;
  auto* record = as_object<dsinfo>(params->begin[0]);
  bool hasText = params->end - params->begin > 1;
  int32_t action = record->action;
  if (action != datasourceCloseConnection) record->resultSets.clear();
  closeForeign(record, name);

  osError code;
  unistring_t message;
  std::vector<std::u16string> names;
  {
    CAPIDBCallState request(slot, name, record);
    record->userData = userDataOf(name);
    // Cleared rather than replaced, so that a record used again keeps its
    // buffers for the module name and the statement.
    record->moduleName.clear();
    record->moduleName.appendU(name->name);

    std::string text;
    vessa_value_t value{nullptr, 0, nullptr, 0, 0};
    if (hasText) {
      text = utf8Of(as_object<vessa_string>(params->begin[1])->text);
      value.name = value.data = text.data();
      value.nameLength = value.dataLength = static_cast<uint32_t>(text.size());
    } else if (action == datasourceExecSQL || action == datasourcePrepareSQL) {
      text = utf8Of(record->statement);
      value.data = text.data();
      value.dataLength = static_cast<uint32_t>(text.size());
    }
    code = reinterpret_cast<vessa_ds_func>(function)(&request, action, &value);
    if (action == datasourceCloseConnection && !hasText) record->connection = 0;
    if (code)
      message = std::move(request.message);
    else
      names = std::move(request.names);
  }
  if (code) return raiseFailure(slot, code, std::move(message));
  if (action != datasourceNames && action != datasourceTableNames)
    return nativeReturn(slot, object_word(global_void_proto));
  staticarray* list = prim_alloc_staticarray(slot, static_cast<uint32_t>(names.size()));
  th->pool.push_pinned(list);
  for (const std::u16string& n : names) {
    vessa_string* s = newString(slot);
    s->text.appendU(n.data(), static_cast<uint32_t>(n.size()));
    *list->end++ = object_word(s);
  }
  th->pool.pop_pinned();
  return nativeReturn(slot, object_word(list));
}

}  // extern "C"

namespace {

void* prim_capi_ds_bridge_thread(void* argument) {
  auto* w = static_cast<VcapiWorker*>(argument);
  for (;;) {
    awaitCall(w);
    vessa_thread* th = w->thread;
    vessa_thread* slot = th;
    void* next = prim_capi_ds_bridge_2(&slot, reinterpret_cast<void*>(w->function));
    th->resume = reinterpret_cast<vessa9_func>(next);
    // Idle again before it is listed, so that the next call finds it so.
    w->state.store(kPoolIdle, std::memory_order_release);
    // A caller that still looks for the answer takes it, and lists this
    // thread; this thread touches the call no more.
    uint32_t waits = kCallerWaits;
    if (w->caller.compare_exchange_strong(waits, kCallerAnswered, std::memory_order_acq_rel)) continue;
    // Freed before the script thread can run again, so that a call it makes
    // next finds this worker idle.
    listIdle(w);
    outstandingCalls.fetch_sub(1);
    t_pushWorkerTask(th);
  }
  return nullptr;
}

}  // namespace

// ---- what a data-source module reads and writes

extern "C" {

VESSA_CAPI osError vessa_getDSUserData(vessa_request_t_* request, void** out) {
  if (!out) return kInvalid;
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  *out = cs->record->userData;
  return kOk;
}

VESSA_CAPI osError vessa_getDSConnection(vessa_request_t_* request, int64_t* out) {
  return dsRead(request, out, &dsinfo::connection);
}

VESSA_CAPI osError vessa_setDSConnection(vessa_request_t_* request, int64_t word) {
  return dsWrite(request, &dsinfo::connection, word);
}

VESSA_CAPI osError vessa_getDSPreparedPtr(vessa_request_t_* request, int64_t* out) {
  return dsRead(request, out, &dsinfo::prepared);
}

VESSA_CAPI osError vessa_setDSPreparedPtr(vessa_request_t_* request, int64_t word) {
  return dsWrite(request, &dsinfo::prepared, word);
}

VESSA_CAPI osError vessa_getMaxRows(vessa_request_t_* request, int32_t* out) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  if (out) *out = cs->record->maxRows == -1 ? 0x7fffffff : cs->record->maxRows;
  return kOk;
}

VESSA_CAPI osError vessa_getSkipRows(vessa_request_t_* request, int32_t* out) {
  return dsRead(request, out, &dsinfo::skipRows, false);
}

VESSA_CAPI osError vessa_getTableName(vessa_request_t_* request, vessa_value_t* value) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  if (value) capiHandOut(request, value, utf8Of(cs->record->tablename), true);
  return kOk;
}

VESSA_CAPI osError vessa_getDataSourceModuleName(vessa_request_t_* request, vessa_value_t* value) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !value) return kInvalid;
  capiHandOut(request, value, utf8Of(cs->record->moduleName), false);
  return kOk;
}

VESSA_CAPI osError vessa_setActionStatement(vessa_request_t_* request, const char* text) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  cs->record->statement.clear();
  if (text) cs->record->statement.appendC(text);
  return kOk;
}

VESSA_CAPI osError vessa_addDataSourceResult(vessa_request_t_* request, const char* text) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !text) return kInvalid;
  std::u16string latin1;
  for (const char* c = text; *c; ++c) latin1 += static_cast<char16_t>(static_cast<uint8_t>(*c));
  cs->names.push_back(std::move(latin1));
  return kOk;
}

VESSA_CAPI osError vessa_addDataSourceResultUTF8(vessa_request_t_* request, const char* text) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !text) return kInvalid;
  cs->names.push_back(capiUtf16FromUtf8(text));
  return kOk;
}

VESSA_CAPI osError vessa_addResultSet(vessa_request_t_* request) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  cs->record->resultSets.emplace_back();
  return kOk;
}

VESSA_CAPI osError vessa_setNumRowsFound(vessa_request_t_* request, int32_t count) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  lastResultSet(cs->record).found = count;
  return kOk;
}

VESSA_CAPI osError vessa_addColumnInfo(vessa_request_t_* request, const char* name, int32_t nullable, uint32_t type,
                                       uint32_t protection) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  // A column description is copied, not moved, when its list grows: room
  // for a typical result's columns is made with the first.
  std::vector<dsinfo::columninfo_t>& columns = lastResultSet(cs->record).columns;
  if (columns.empty()) columns.reserve(8);
  dsinfo::columninfo_t& column = columns.emplace_back();
  if (name) column.name.appendC(name);
  column.nullable = nullable != 0;
  column.type = type;
  column.protection = protection;
  return kOk;
}

VESSA_CAPI osError vessa_addColumnInfo2(vessa_request_t_* request, const char* name, int32_t nullable, uint32_t type,
                                        uint32_t protection, const char** values, int32_t count) {
  if (osError e = vessa_addColumnInfo(request, name, nullable, type, protection)) return e;
  dsinfo::columninfo_t& column = dbCallState(request)->record->resultSets.back().columns.back();
  for (int32_t i = 0; values && i < count; ++i) column.allowed.emplace_back().appendC(values[i] ? values[i] : "");
  return kOk;
}

VESSA_CAPI osError vessa_addResultRow2(vessa_request_t_* request, vessa_type_t_** handles, int32_t count) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  dsinfo::result_set_t& set = lastResultSet(cs->record);
  if (count <= 0 || static_cast<size_t>(count) != set.columns.size() || !handles) return kInvalid;
  staticarray* row = prim_alloc_staticarray(cs->thread, static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) *row->end++ = handles[i] ? handles[i]->value : object_word(global_null_proto);
  set.rows.push_back(row);
  return kOk;
}

VESSA_CAPI osError vessa_addResultRow(vessa_request_t_* request, const char** fields, const uint32_t* lengths,
                                      int32_t count) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  dsinfo* d = cs->record;
  dsinfo::result_set_t& set = lastResultSet(d);
  if (count <= 0 || static_cast<size_t>(count) != set.columns.size() || !fields) return kInvalid;
  vessa_thread** slot = cs->thread;
  staticarray* row = prim_alloc_staticarray(slot, static_cast<uint32_t>(count));
  (*slot)->pool.push_pinned(row);
  for (int32_t i = 0; i < count; ++i) {
    const char* field = fields[i];
    uint32_t length = lengths ? lengths[i] : (field ? static_cast<uint32_t>(std::strlen(field)) : 0);
    *row->end++ = field ? rowField(slot, d, set.columns[i], field, length) : object_word(global_null_proto);
  }
  (*slot)->pool.pop_pinned();
  set.rows.push_back(row);
  return kOk;
}

}  // extern "C"
