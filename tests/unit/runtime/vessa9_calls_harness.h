// A script thread on which hand-written continuations play compiled code:
// calls are sent as generated code sends them and run on a real trampoline
// until control is back in the thread's root capture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "tests/support/core_library.h"
#include "tests/unit/runtime/registry_fixture.h"

// What the last call that reached a test native saw, and the failure the
// run raised, if any.
struct CallRecord {
  bool failed = false;
  int64_t code = 0;
  std::string message;  // UTF-8
  std::vector<protean> args;
  struct type* dispatchType = nullptr;
  tag* callTag = nullptr;
  protean self = 0;
};

inline CallRecord& lastCall() {
  static CallRecord record;
  return record;
}

inline void record(vessa_thread** slot) {
  vessa_thread* th = *slot;
  CallRecord& r = lastCall();
  r.args.assign(th->dispatch_params->begin, th->dispatch_params->end);
  r.dispatchType = th->dispatch_type;
  r.callTag = th->call_tag;
  r.self = th->self;
}

// A native that answers N, so that a test can tell which member ran.
template <int N>
void* marker(vessa_thread** slot) {
  record(slot);
  return nativeReturn(slot, vessa_box_int(N));
}

// The root capture's entry: ends the trampoline.
inline void* endOfRun(vessa_thread**) { return nullptr; }

class CallHarness {
 public:
  CallHarness() {
    vessa_thread* th = thread_.thread();
    th->dispatch_params = prim_alloc_staticarray(slot(), 512);
    root_ = frame();
    root_->entry = &endOfRun;
    th->current = root_;
    th->self = th->given_block = voidWord();
    loadCoreLibrary();
    lastCall() = CallRecord{};
  }

  vessa_thread** slot() { return thread_.slot(); }
  vessa_thread* thread() { return thread_.thread(); }
  capture* root() { return root_; }

  // A capture of the thread's pool that stays alive for the test.
  capture* frame(int32_t stack = 0, int32_t locals = 0) {
    capture* c = prim_alloc_capture(slot(), stack, locals, 0, 0);
    thread_.pool().push_pinned(c);
    return c;
  }
  protean keep(protean v) {
    if (vessa_is_object(v)) thread_.pool().push_pinned(vessa_unbox_object(v));
    return v;
  }
  // A staticarray of the values, kept alive for the test.
  protean staticarrayOf(const std::vector<protean>& values) {
    staticarray* a = prim_alloc_staticarray(slot(), static_cast<uint32_t>(values.size()));
    for (protean v : values) *a->end++ = v;
    return keep(object_word(a));
  }
  protean instance(tag* typeName) { return keep(prim_ascopy_name(slot(), typeName)); }
  protean keywordArg(const char16_t* name, protean value) {
    protean k = instance(keyword_tag);
    as_object<keyword>(k)->name = T(name);
    as_object<keyword>(k)->value = value;
    return k;
  }
  static protean voidWord() { return object_word(global_void_proto); }

  // Fills the pending call as generated code does: the arguments, self and
  // its type, no block, the name, and the calling method's dispatch type.
  void pend(protean self, tag* name, const std::vector<protean>& args, struct type* callerType) {
    vessa_thread* th = thread();
    staticarray* params = th->dispatch_params;
    params->end = params->begin;
    for (protean v : args) *params->end++ = v;
    th->self = self;
    th->dispatch_type = prim_typeself(self);
    th->given_block = voidWord();
    th->call_tag = name;
    root_->dispatch_type = callerType;
    th->caller_dispatch_type = root_->dispatch_type;
    root_->entry = &endOfRun;
    th->current = root_;
  }

  // The continuation the type's dispatcher answers, not yet run.
  void* dispatchMember(protean self, tag* name, const std::vector<protean>& args, struct type* callerType = nullptr) {
    pend(self, name, args, callerType);
    return thread()->dispatch_type->dispatcher(slot());
  }

  // Sends a member call and runs it; answers the value the caller received.
  protean callMember(protean self, tag* name, const std::vector<protean>& args, struct type* callerType = nullptr) {
    pend(self, name, args, callerType);
    return run(thread()->dispatch_type->dispatcher);
  }

  protean callUnbound(tag* name, const std::vector<protean>& args) {
    pend(voidWord(), name, args, nullptr);
    thread()->dispatch_type = nullptr;
    return run(name->unbound_dispatcher);
  }

  // Runs from start, on whatever capture is current, until a continuation
  // answers null; answers what the root capture received. A failure unwinds
  // to the root, whose entry ends the run; the core library's fail leaves its code
  // and message in thread variables.
  protean run(vessa9_func start) {
    lastCall() = CallRecord{};
    forgetFailure();
    void* next = reinterpret_cast<void*>(start);
    while (next) next = reinterpret_cast<vessa9_func>(next)(slot());
    if (protean code = errorStateValue(thread(), u"_error_code")) {
      CallRecord& r = lastCall();
      r.failed = true;
      r.code = vessa_unbox_int(code);
      r.message = as_object<vessa_string>(errorStateValue(thread(), u"_error_msg"))->text.toString();
    }
    return root_->returned;
  }

 private:
  // Leaves a thread without variables without a table, as it was.
  void forgetFailure() {
    if (!thread()->threadvars) return;
    prim_threadvar_remove2(slot(), T(u"_error_code"));
    prim_threadvar_remove2(slot(), T(u"_error_msg"));
  }

  TestThread thread_;
  capture* root_ = nullptr;
};

// The value a marker native answers.
inline protean ran(int n) { return vessa_box_int(n); }
