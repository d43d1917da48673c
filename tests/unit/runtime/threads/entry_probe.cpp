// A test-only program entered as a compiled program is: vessa9_init_runtime,
// then vessa9_run with a body of its own, which ENTRY_PROBE_MODE chooses:
// print (stdoutnl through unbound dispatch), argv, limit, stdin, fail,
// abort, worker, null.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The entry of the body's own capture once the call has returned into it:
// control goes back to the root capture, as a finished module body's does.
void* afterCall(vessa_thread** slot) {
  vessa_thread* t = *slot;
  t->current = t->current->continuation;
  return reinterpret_cast<void*>(t->current->entry);
}

// Sends name(text), or name() for a null text, as generated code sends an
// unbound call, from a capture of its own whose caller is the current one.
void* callWithText(vessa_thread** slot, const char16_t* name, const char* text) {
  vessa_thread* t = *slot;
  capture* c = prim_alloc_capture(slot, 0, 0, 0, 0);
  c->continuation = t->current;
  c->entry = &afterCall;
  c->self = c->given_block = voidWord();
  t->current = c;
  staticarray* params = t->dispatch_params;
  params->end = params->begin;
  if (text) {
    protean argument = prim_ascopy_name(slot, string_tag);
    as_object<vessa_string>(argument)->text.appendC(text);
    *params->end++ = argument;
  }
  t->self = t->given_block = voidWord();
  t->dispatch_type = nullptr;
  t->caller_dispatch_type = nullptr;
  t->call_tag = prim_gettag(name);
  return t->call_tag->unbound_dispatcher(slot);
}

void* printBody(vessa_thread** slot) { return callWithText(slot, u"stdoutnl", "hello from the run list"); }

// Nothing answers this name, so the call fails and nothing handles it.
void* failBody(vessa_thread** slot) { return callWithText(slot, u"no_such_method_anywhere", "x"); }

void* abortBody(vessa_thread** slot) { return callWithText(slot, u"abort_now", nullptr); }

std::string variableText(vessa_thread** slot, const char16_t* name) {
  protean value = 0;
  if (!prim_threadvar_find2(slot, prim_gettag(name), &value)) return "(missing)";
  unistring_t text;
  _asstring(value, text);
  return text.toString();
}

void* argvBody(vessa_thread** slot) {
  std::printf("argc=%s\n", variableText(slot, u"argc").c_str());
  std::printf("html_reply=[%s]\n", variableText(slot, u"__HTML_REPLY__").c_str());
  protean argv = 0;
  if (prim_threadvar_find2(slot, prim_gettag(u"argv"), &argv) && vessa_is_object(argv) &&
      object_type(argv) == global_staticarray_proto->type) {
    staticarray* a = as_object<staticarray>(argv);
    std::printf("argv_size=%d\n", static_cast<int>(a->end - a->begin));
    for (protean* p = a->begin; p != a->end; ++p) {
      unistring_t text;
      _asstring(*p, text);
      bool isString = vessa_is_object(*p) && object_type(*p) == global_string_proto->type;
      std::printf("arg=%s%s\n", isString ? "" : "(not a string)", text.toString().c_str());
    }
  } else {
    std::printf("argv is not a staticarray\n");
  }
  std::fflush(stdout);
  return reinterpret_cast<void*>((*slot)->current->entry);
}

void* limitBody(vessa_thread** slot) {
  rlimit limits;
  getrlimit(RLIMIT_NOFILE, &limits);
  std::printf("soft=%llu hard=%llu\n", static_cast<unsigned long long>(limits.rlim_cur),
              static_cast<unsigned long long>(limits.rlim_max));
  std::fflush(stdout);
  return reinterpret_cast<void*>((*slot)->current->entry);
}

// What a read of standard input answers.
void* stdinBody(vessa_thread** slot) {
  char c;
  ssize_t n = read(STDIN_FILENO, &c, 1);
  std::printf("read: %s\n", n < 0 ? std::strerror(errno) : std::to_string(n).c_str());
  std::fflush(stdout);
  return reinterpret_cast<void*>((*slot)->current->entry);
}

// A worker script thread that never ends: it holds its OS thread and
// yields nothing, so only the exit at the run list's end stops it.
void* spin(vessa_thread**) {
  for (;;) usleep(1000);
}

void* workerBody(vessa_thread** slot) {
  vessa_thread* t = prim_alloc_object_pool(1);
  vessa_thread* workerSlot = t;
  capture* c = prim_alloc_capture(&workerSlot, 0, 0, 0, 0);
  c->entry = &spin;
  t->current = c;
  t_startScriptThread(t);
  // Long enough for a worker to have taken it before the run list ends.
  usleep(100000);
  std::printf("worker started\n");
  std::fflush(stdout);
  return reinterpret_cast<void*>((*slot)->current->entry);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("ENTRY_PROBE_MODE");
  std::string m = mode ? mode : "print";
  vessa9_func body = m == "argv"     ? &argvBody
                     : m == "limit"  ? &limitBody
                     : m == "stdin"  ? &stdinBody
                     : m == "fail"   ? &failBody
                     : m == "abort"  ? &abortBody
                     : m == "worker" ? &workerBody
                     : m == "null"   ? nullptr
                                     : &printBody;
  int32_t status = vessa9_init_runtime(argc, argv);
  if (status != 0) return status;
  vessa9_func runFuncs[] = {body};
  status = vessa9_run(runFuncs, 1, argc, argv);
  std::printf("vessa9_run returned %d\n", status);
  return 0;
}
