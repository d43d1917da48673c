// The continuations dispatch takes when it cannot run a call: loading on a
// missing name and the retry after the library loader's answer, and the
// failures of calls not found, ambiguous, refused or not instantiable.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_dispatch_type.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/base_unistring.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

constexpr int32_t kDefinitionNotFound = -9948;
constexpr int32_t kVariableNotFound = -9947;
constexpr int32_t kRangeFailure = -1;

std::atomic<any*> gLibraryLoader{nullptr};

// The thread whose call _finish_tagnotfound is dispatching a second time: a
// miss met meanwhile is answered, not acted on.
thread_local const vessa_thread* tRetrying = nullptr;

class RetryScope {
 public:
  explicit RetryScope(const vessa_thread* t) { tRetrying = t; }
  ~RetryScope() { tRetrying = nullptr; }
  RetryScope(const RetryScope&) = delete;
  RetryScope& operator=(const RetryScope&) = delete;
};

void* dispatchPending(vessa_thread** slot) {
  vessa_thread* t = *slot;
  return t->dispatch_type ? t->dispatch_type->dispatcher(slot) : t->call_tag->unbound_dispatcher(slot);
}

// The trace lines of a load on a missing name share their head.
void traceCall(const char* what, const vessa_thread* t, const std::string& tail) {
  const char16_t* typeName = t->dispatch_type ? t->dispatch_type->name->name : nullptr;
  std::printf("[0x%llX] %s: %s%s%s (%lld) %s\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(t)), what,
              utf8Of(typeName).c_str(), typeName ? "->" : "", utf8Of(t->call_tag->name).c_str(),
              static_cast<long long>(t->dispatch_params->end - t->dispatch_params->begin), tail.c_str());
  // Scripts write their output past stdio: flush so the trace keeps its place.
  std::fflush(stdout);
}

// "type of self->name(argument types)", the call as most messages show it.
void appendCall(unistring_t& out, const vessa_thread* t, bool showVoidSelf) {
  tag* selfType = prim_type(t->self);
  if (showVoidSelf || selfType != void_tag) {
    appendTagText(out, selfType);
    out.appendC("->");
  }
  appendTagText(out, t->call_tag);
  out.appendC("(");
  out.appendU(callArgumentTypes(t).c_str());
  out.appendC(")");
}

void appendSignatures(unistring_t& out, signature* const* begin, signature* const* end) {
  for (signature* const* s = begin; s != end; ++s) {
    if (s != begin) out.appendC(", ");
    appendSignatureText(out, *s);
  }
}

void appendCandidates(unistring_t& out, const vessa_thread* t) {
  std::vector<signature*> candidates;
  if (t->dispatch_type) {
    if (methods_header* g = t->dispatch_type->dispatch->findGroup(t->call_tag))
      for (uint32_t i = 0; i < g->count; ++i) candidates.push_back(g->members[i]->sig);
  } else if (t->call_tag->unbound_group) {
    for (member_method** m = globalRuntime->unboundGroup(t->call_tag->unbound_group); m && *m; ++m)
      candidates.push_back((*m)->sig);
  }
  if (candidates.empty()) return;
  out.appendC(" Candidates were: ");
  appendSignatures(out, candidates.data(), candidates.data() + candidates.size());
}

}  // namespace

any* libraryLoader() { return gLibraryLoader.load(std::memory_order_acquire); }

void setLibraryLoader(any* loader) { gLibraryLoader.store(loader, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Not found, and loading on a missing name

extern "C" void* _return_tagnotfound(vessa_thread**) { return notFound(); }

namespace {

// Keeps the pending call (its name, self, type, block and arguments) in a
// frame that waits for a definition and resumes at entry.
capture* waitingFrame(vessa_thread** slot, vessa9_func entry) {
  vessa_thread* t = *slot;
  staticarray* saved = copyDispatchParams(slot);
  t->pool.push_pinned(saved);
  capture* w = prim_alloc_capture(slot, 0, 0, 0, 0);
  t->pool.pop_pinned();
  w->flags = capture_flag_waiting_definition;
  w->entry = entry;
  w->called_name = t->call_tag;
  w->self = t->self;
  w->dispatch_type = t->dispatch_type;
  w->given_block = t->given_block;
  w->locals = saved;
  w->home = t->current;
  t->current = w;
  return w;
}

// Calls loader->findsymbols(name, owner); the loader returns to the waiting frame.
void* askLoader(vessa_thread** slot, any* loader, tag* name, protean owner) {
  vessa_thread* t = *slot;
  ensureParamsCapacity(slot, 2);
  staticarray* params = t->dispatch_params;
  params->begin[0] = object_word(name);
  params->begin[1] = owner;
  params->end = params->begin + 2;
  t->self = object_word(loader);
  t->dispatch_type = loader->type;
  t->given_block = voidWord();
  t->call_tag = globalRuntime->findsymbols_tag_;
  return loader->type->dispatcher(slot);
}

// Puts the waiting frame's call back on the thread and clears the frame;
// answers the type the call was dispatched on.
struct type* resumeWaitingCall(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* w = segmentEnd(t->current);
  // The saved values go back while the frame still keeps them alive.
  restoreDispatchParams(slot, w->locals);
  struct type* dispatchType = w->dispatch_type;
  t->call_tag = w->called_name;
  t->self = w->self;
  t->dispatch_type = dispatchType;
  t->given_block = w->given_block;
  t->current = w->home;
  std::memset(static_cast<void*>(w), 0, w->hdr.size);
  return dispatchType;
}

// Dispatches the resumed call once more, without asking the loader again:
// neither while it is dispatched nor when the method it reaches declines it.
void* retryPending(vessa_thread** slot) {
  vessa_thread* t = *slot;
  t->retried = {t->call_tag, t->self, t->current};
  void* next;
  {
    RetryScope retry(t);
    next = dispatchPending(slot);
  }
  if (next == notFound()) return _tnf_fail_msg(slot);
  if (globalRuntime->printLibLoads()) traceCall("Finally found symbol", t, "");
  return next;
}

// Whether the miss is the retried call's own, which ends the retry either
// way: a later miss is a new one.
bool isRetriedCall(vessa_thread* t) {
  vessa_thread::retried_call& r = t->retried;
  bool same = r.name == t->call_tag && r.self == t->self && r.caller == t->current;
  r = {};
  return same;
}

}  // namespace

extern "C" void* prim_error_tagnotfound(vessa_thread** slot) {
  vessa_thread* t = *slot;
  if (tRetrying == t) return notFound();
  if (isRetriedCall(t)) return _tnf_fail_msg(slot);
  any* loader = libraryLoader();
  vessa9_runtime& rt = *globalRuntime;
  // No load is attempted for the loader's own member, so that a loader that
  // lacks it cannot recurse.
  if (!loader || t->call_tag == rt.findsymbols_tag_) return _tnf_fail_msg(slot);

  capture* w = waitingFrame(slot, &_finish_tagnotfound);
  if (rt.printLibLoads()) {
    std::u16string arguments = callArgumentTypes(t);
    traceCall("Attempting to find symbol", t, utf8Of(arguments.c_str()));
  }
  return askLoader(slot, loader, w->called_name,
                   w->dispatch_type ? object_word(w->dispatch_type->name) : object_word(global_null_proto));
}

extern "C" void* vessa_dispatch_not_found(vessa_thread** slot) __attribute__((alias("prim_error_tagnotfound")));

extern "C" void* _finish_tagnotfound(vessa_thread** slot) {
  vessa_thread* t = *slot;
  uint32_t flags = t->flags;
  resumeWaitingCall(slot);
  // A loader that failed leaves the thread failing: the miss is reported as
  // raised during that failure, so it is not printed again.
  if (flags & thread_flag_failing) return _tnf_fail_msg(slot);
  return retryPending(slot);
}

// ---------------------------------------------------------------------------
// Calls on a type known only by name

void* waitForTypeLoad(vessa_thread** slot) {
  vessa_thread* t = *slot;
  any* loader = libraryLoader();
  if (!loader || tRetrying == t) return notFound();
  struct type* placeholder = t->dispatch_type;
  capture* w = waitingFrame(slot, &_finish_tryloadtype);
  if (globalRuntime->printLibLoads())
    std::printf("[0x%llX] Attempting to find type: %s (%lld) \n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(t)),
                utf8Of(placeholder->name->name).c_str(), static_cast<long long>(w->locals->end - w->locals->begin));
  return askLoader(slot, loader, placeholder->name, object_word(global_null_proto));
}

extern "C" void* _finish_tryloadtype(vessa_thread** slot) {
  vessa_thread* t = *slot;
  uint32_t flags = t->flags;
  struct type* placeholder = resumeWaitingCall(slot);
  t->dispatch_type = globalRuntime->prototype(placeholder->name->type_index)->type;
  replacePlaceholderSelf(t, placeholder);
  if ((flags & thread_flag_failing) || (t->dispatch_type->flags & type_flag_placeholder)) return _tnf_fail_msg(slot);
  return retryPending(slot);
}

extern "C" void* _tnf_fail_msg(vessa_thread** slot) {
  vessa_thread* t = *slot;
  unistring_t text;
  text.appendC("Definition Not Found: ");
  if (t->dispatch_type) {
    appendTagText(text, t->dispatch_type->name);
    text.appendC("->");
  }
  appendTagText(text, t->call_tag);
  text.appendC("(");
  for (protean* v = t->dispatch_params->begin; v != t->dispatch_params->end; ++v) {
    if (v != t->dispatch_params->begin) text.appendC(", ");
    if (isKeywordWord(*v)) {
      auto* k = as_object<keyword>(*v);
      text.appendC("-");
      appendTagText(text, k->name);
      text.appendC("=");
      appendTagText(text, prim_type(k->value));
    } else {
      appendTagText(text, prim_type(*v));
    }
  }
  text.appendC(")");
  appendCandidates(text, t);
  t->current->returned = voidWord();
  return raiseFailure(slot, kDefinitionNotFound, std::move(text));
}

// ---------------------------------------------------------------------------
// The other dispatch failures

// "Dispatching: " with the call, then what went wrong.
static void* dispatchingFailure(vessa_thread** slot, const char* problem, int32_t code) {
  unistring_t text;
  text.appendC("Dispatching: ");
  appendCall(text, *slot, true);
  text.appendC(problem);
  return raiseFailure(slot, code, std::move(text));
}

extern "C" void* prim_error_ambiguousmethod(vessa_thread** slot) {
  return dispatchingFailure(slot, " ERROR AMBIGUOUS CALL", kDefinitionNotFound);
}

extern "C" void* prim_error_methodaccessfailed(vessa_thread** slot) {
  vessa_thread* t = *slot;
  unistring_t text;
  text.appendC("Access was not permitted");
  if (t->caller_dispatch_type) {
    text.appendC(" for type ");
    appendTagText(text, t->caller_dispatch_type->name);
  }
  text.appendC(" to: ");
  appendCall(text, t, true);
  return raiseFailure(slot, kDefinitionNotFound, std::move(text));
}

extern "C" void* prim_error_can_not_instantiate(vessa_thread** slot) {
  vessa_thread* t = *slot;
  unistring_t text;
  text.appendC("CAN NOT INSTANTIATE Dispatching: ");
  appendCall(text, t, false);
  if (uint32_t index = t->call_tag->type_index) {
    text.appendC(" Unfulfilled Requirements: ");
    if (type_dispatch_data* d = globalRuntime->prototype(index)->type->dispatch)
      appendSignatures(text, d->requirements.data(), d->requirements.data() + d->requirements.size());
  }
  return raiseFailure(slot, kDefinitionNotFound, std::move(text));
}

extern "C" void* prim_error_var_not_found(vessa_thread** slot) {
  vessa_thread* t = *slot;
  unistring_t text;
  text.appendC("The variable ");
  if (t->dispatch_params->end != t->dispatch_params->begin) _asstring(t->dispatch_params->begin[0], text);
  text.appendC(" was not found");
  return raiseFailure(slot, kVariableNotFound, std::move(text));
}

extern "C" void* prim_error_position_range_fail(vessa_thread** slot) {
  return dispatchingFailure(slot, " POSITION OUT OF RANGE", kRangeFailure);
}

extern "C" void* prim_error_incongruent_method(vessa_thread** slot) {
  staticarray* params = (*slot)->dispatch_params;
  unistring_t text;
  text.appendC("The signature: ");
  if (params->end - params->begin > 0) _asstring(params->begin[0], text);
  text.appendC(" could not be defined along with ");
  if (params->end - params->begin > 1) _asstring(params->begin[1], text);
  return raiseFailure(slot, kRangeFailure, std::move(text));
}
