// Calls of the descriptor and sys natives as compiled code makes them: on
// the call harness for calls that end at once, and on a real script thread
// of the scheduler for calls that park. Also a scratch directory per test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/io/bi_io.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "tests/unit/runtime/scheduler_harness.h"
#include "tests/unit/runtime/text/string_test_support.h"

// A fresh directory under the system's temporary folder, removed with
// everything in it when the holder goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vessa_io_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file of the given content; answers its path.
  std::string file(const std::string& name, const std::string& content) const {
    std::string at = *this / name;
    int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, content.data(), content.size());
      ::close(fd);
    }
    return at;
  }

 private:
  std::string path_;
};

// Everything a descriptor delivers until its end, waiting at most 10 s.
inline std::string readToEnd(int fd) {
  std::string text;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A socket of the type bound to a port the system chose on 127.0.0.1, and
// that port; close-on-exec and non-blocking.
inline int loopbackSocket(int type, uint16_t* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  *port = ntohs(at.sin_port);
  return fd;
}

inline bool isCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
inline bool isOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

class IoNativesTest : public StringNativesTest {
 protected:
  ScratchDir dir;
  // A script thread a test started lowers the count just after it reports
  // its end: the next test must not see it still running.
  int32_t liveAtStart = globalRuntime->liveWorkerCount().load();
  void TearDown() override { EXPECT_TRUE(liveWorkersReturnTo(liveAtStart)); }

  protean bytes(const std::string& content) {
    protean b = h.instance(bytes_tag);
    as_object<vessa_bytes>(b)->buffer = content;
    return b;
  }
  static std::string bytesText(protean b) { return as_object<vessa_bytes>(b)->buffer; }
  static bool isBytes(protean v) { return vessa_is_object(v) && object_type(v)->name == bytes_tag; }
  static bool isVoid(protean v) { return v == voidWord(); }
  static int64_t integer(protean v) { return GetIntParam(v); }

  // A new filedesc, kept for the test; with a descriptor, its record holds
  // it with the family.
  protean filedesc() { return h.instance(filedesc_tag); }
  protean filedescOn(int fd, int32_t family = 0) {
    protean f = filedesc();
    fdData* r = fdData::make();
    r->fd = fd;
    r->family = family;
    fdDataSetSlf(h.slot(), f, r);
    return f;
  }
  fdData* recordOf(protean f) { return fdDataSlf(h.slot(), f); }
  int fdOf(protean f) { return recordOf(f)->fd; }

  protean unbound(const char16_t* name, const std::vector<protean>& args = {}) { return h.callUnbound(T(name), args); }
  protean constant(const char16_t* name) { return unbound(name); }

  static void expectFailure(int64_t code, const std::string& message) {
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, code);
    EXPECT_EQ(lastCall().message, message);
  }
  static void expectOSError(int error) {
    expectFailure(error, "OS error: " + std::to_string(error) + " " + std::strerror(error));
  }
  static void expectNoFailure() { EXPECT_FALSE(lastCall().failed) << lastCall().message; }
};

// ---- calls that park: each runs on a script thread of its own

// The failure a script thread's calls ended in, if any.
struct ScriptFailure {
  bool failed = false;
  int64_t code = 0;
  std::string message;

  // Notes the failure the thread is unwinding with; false when it is not.
  bool noteFailure(vessa_thread* t) {
    if (!(t->flags & thread_flag_failing)) return false;
    failed = true;
    protean c = errorStateValue(t, u"_error_code");
    code = c ? GetIntParam(c) : 0;
    protean m = errorStateValue(t, u"_error_msg");
    if (m) message = as_object<vessa_string>(m)->text.toString();
    return true;
  }
};

// What a script thread saw of one call. `build` runs on the thread first and
// makes the receiver and arguments in the thread's pool; it pins what it
// makes (the thread is gone after the call).
struct ScriptCall : Probe, ScriptFailure {
  std::function<void(vessa_thread** slot, protean& self, std::vector<protean>& args)> build;
  tag* name = nullptr;
  bool unboundCall = false;
  bool isVoid = false;
  bool isBytes = false;
  bool isInteger = false;
  std::string bytes;
  int64_t integer = 0;
  std::string shape;  // describeValue of the result
};

// A value as text, nested: integers, strings and bytes as they are, void,
// [a, b] for a staticarray, array[a, b] for an array, (a, b) for a pair, the type's name otherwise.
inline std::string describeValue(protean v) {
  if (v == object_word(global_void_proto)) return "void";
  if (vessa_is_integer(v)) return std::to_string(GetIntParam(v));
  if (!vessa_is_object(v)) return "?";
  tag* name = object_type(v)->name;
  if (name == string_tag) return as_object<vessa_string>(v)->text.toString();
  if (name == bytes_tag) return as_object<vessa_bytes>(v)->buffer;
  if (name == pair_tag) {
    const auto* p = as_object<pair>(v);
    return "(" + describeValue(p->first) + ", " + describeValue(p->second) + ")";
  }
  auto list = [](const char* open, const protean* begin, const protean* end) {
    std::string out = open;
    for (const protean* e = begin; e != end; ++e) out += (e == begin ? "" : ", ") + describeValue(*e);
    return out + "]";
  };
  if (name == staticarray_tag) return list("[", as_object<staticarray>(v)->begin, as_object<staticarray>(v)->end);
  if (name == array_tag) {
    const value_vector& e = as_object<vessa_array>(v)->elements;
    return list("array[", e.begin, e.end);
  }
  std::string out;
  for (const char16_t* c = name->name; *c; ++c) out += static_cast<char>(*c);
  return out;
}

inline void* scriptCallDone(vessa_thread** slot) {
  auto& c = *static_cast<ScriptCall*>(probeOf(slot));
  vessa_thread* t = *slot;
  if (c.noteFailure(t)) return finishProbe(slot, &c);
  protean r = t->current->returned;
  c.isVoid = r == object_word(global_void_proto);
  c.isInteger = vessa_is_integer(r);
  if (c.isInteger) c.integer = GetIntParam(r);
  c.isBytes = vessa_is_object(r) && object_type(r)->name == bytes_tag;
  if (c.isBytes) c.bytes = as_object<vessa_bytes>(r)->buffer;
  c.shape = describeValue(r);
  return finishProbe(slot, &c);
}

// Makes the call as compiled code does, the thread going on at `then` with
// its result: unbound, or on self.
inline void* dispatchCall(vessa_thread** slot, tag* name, bool unboundCall, protean self,
                          const std::vector<protean>& args, vessa9_func then) {
  vessa_thread* t = *slot;
  staticarray* params = t->dispatch_params;
  params->end = params->begin;
  for (protean v : args) *params->end++ = v;
  t->current->entry = then;
  t->self = self;
  t->given_block = object_word(global_void_proto);
  t->caller_dispatch_type = nullptr;
  if (unboundCall) {
    t->dispatch_type = nullptr;
    t->call_tag = name;
    return reinterpret_cast<void*>(name->unbound_dispatcher);
  }
  t->dispatch_type = typeOfValue(self);
  return prim_dispatch(slot, name);
}

inline void* scriptCallStart(vessa_thread** slot) {
  auto& c = *static_cast<ScriptCall*>(probeOf(slot));
  protean self = object_word(global_void_proto);
  std::vector<protean> args;
  c.build(slot, self, args);
  return dispatchCall(slot, c.name, c.unboundCall, self, args, &scriptCallDone);
}

// Starts the call on a new script thread; answers whether it ended in time.
inline bool runScriptCall(ScriptCall& c, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  loadCoreLibrary();
  startScriptThread(&scriptCallStart, &c);
  return waitFor(c.finished, limit);
}

// A wait of t seconds ends no earlier than t and no later than t + 2 s.
inline void expectWaited(const Probe& c, double seconds) {
  double waited = secondsBetween(c.started, c.ended);
  EXPECT_GE(waited, seconds);
  EXPECT_LE(waited, seconds + 2.0);
}

// A filedesc of the thread's pool holding the descriptor, pinned.
inline protean threadFiledesc(vessa_thread** slot, int fd, int32_t family = 0) {
  fdData* r = fdData::make();
  r->fd = fd;
  r->family = family;
  protean f = newFiledesc(slot, r);
  (*slot)->pool.push_pinned(vessa_unbox_object(f));
  return f;
}

// A string and a bytes of the thread's pool, pinned.
inline protean threadString(vessa_thread** slot, const std::string& utf8) {
  vessa_string* s = newString(slot);
  s->text.appendC(utf8.c_str(), static_cast<uint32_t>(utf8.size()));
  (*slot)->pool.push_pinned(s);
  return object_word(s);
}
inline protean threadBytes(vessa_thread** slot, const std::string& content) {
  vessa_bytes* b = newBytes(slot);
  b->buffer = content;
  (*slot)->pool.push_pinned(b);
  return object_word(b);
}
