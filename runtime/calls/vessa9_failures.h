// Failures: raising them, unwinding to the frames of handle, handle_failure
// and protect_now, aborts, and the continuations dispatch takes when it
// cannot run a call (loading on a missing name first).
#pragma once

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

extern "C" {
// ---- raising (vessa9_failures.cpp)
// Each makes the core library's fail the pending call, with the code and a
// new string of the message as its parameters, and answers fail's unbound
// dispatcher's continuation, which the caller returns at once. The pending
// call's parameters are overwritten, so natives read theirs first.
void* prim_dispatch_failure(vessa_thread** slot, int32_t code, const char16_t* message);
void* prim_dispatch_failure_u32(vessa_thread** slot, int32_t code, const int32_t* message);
// Re-raises a failure given as its three parameters (code, message, stack),
// keeping the pending dispatch type.
void* prim_dispatch_failure2(vessa_thread** slot, protean first, protean second, protean third);

// ---- natives: fail_now(code, message, stack), abort_now, abort_clear,
// failure_clear, and handle, handle_failure and protect_now, which take the
// pending given block. Without a block the last three do nothing.
void* prim_fail_now(vessa_thread** slot);
void* prim_re_fail_now(vessa_thread** slot);
void* prim_abort(vessa_thread** slot);
void* prim_abort_clear(vessa_thread** slot);
void* prim_failure_clear(vessa_thread** slot);
void* prim_handle(vessa_thread** slot);
void* prim_handle_failure(vessa_thread** slot);
void* prim_protect(vessa_thread** slot);

// ---- entries of the frames the natives above install
void* _prim_insurehandler(vessa_thread** slot);
void* _prim_insurehandler_failure(vessa_thread** slot);
void* _prim_insureprotect(vessa_thread** slot);
void* _prim_ignoreretval(vessa_thread** slot);

// ---- dispatch failures (vessa9_dispatch_failures.cpp); each reads the
// pending call and answers the next continuation.
// The unbound dispatcher of a tag without unbound methods.
void* _return_tagnotfound(vessa_thread** slot);
// A call nothing matches: asks the library loader for the name, parks on its
// answer and runs the call once more; raises -9948 "Definition Not Found: "
// when the second attempt misses too. Dispatchers answer it as the next
// continuation; one that calls it instead in tail position during the
// second attempt gets this same function back, which marks the miss.
void* prim_error_tagnotfound(vessa_thread** slot);
// The dispatchers' name for prim_error_tagnotfound: the same function.
void* vessa_dispatch_not_found(vessa_thread** slot);
// prim_error_tagnotfound as the continuation a dispatcher answers.
inline void* notFound() { return reinterpret_cast<void*>(&prim_error_tagnotfound); }
// Entry of the frame that waits for the library loader.
void* _finish_tagnotfound(vessa_thread** slot);
// Entry of the frame a call on a placeholder type waits in while the library
// loader looks for the type's module: dispatches the call again on the type
// the name now stands for, or raises -9948 when it is still a placeholder.
void* _finish_tryloadtype(vessa_thread** slot);
// Raises the not-found failure of the pending call, with its candidates.
void* _tnf_fail_msg(vessa_thread** slot);
void* prim_error_ambiguousmethod(vessa_thread** slot);
void* prim_error_methodaccessfailed(vessa_thread** slot);
// An abstract type called by name, and the creator of an abstract type.
void* prim_error_can_not_instantiate(vessa_thread** slot);
// -9947 for the thread variable named by the first argument.
void* prim_error_var_not_found(vessa_thread** slot);
void* prim_error_position_range_fail(vessa_thread** slot);
// The first two arguments are the signatures that cannot stand together.
void* prim_error_incongruent_method(vessa_thread** slot);
}

// Raises a failure whose message is already built; as prim_dispatch_failure.
void* raiseFailure(vessa_thread** slot, int32_t code, unistring_t message);
// Raises the failure of a system call: the errno as the code and
// "OS error: <errno> <strerror>" as the message.
void* raiseOSError(vessa_thread** slot, int error);

// The capture that ends the chain segment c is in (its continuation is
// null): where an unwinding from c stops.
capture* segmentEnd(capture* c);
// Whether the frame is that of a handle_failure block that ran for a
// failure, which takes the failure up again when the block ends.
bool takesHandledFailureUp(const capture* frame);
// A return out of such a block ends the failure, which goes no further: the
// thread's failing and handling marks and kept parameters are cleared. An
// abort goes on.
void endHandledFailure(vessa_thread* t);

// Appends the stack text of a failure: for each capture with a source file
// met from `from` along continuations (homes where a continuation is null),
// "line column file", one capture per line.
void appendFailureStack(unistring_t& out, const capture* from);

// The library loader as a missing name reaches it: the object whose member
// findsymbols(name, type name or null) answers whether it loaded a module
// defining the name. Null until the loader thread's start-up installs it;
// while it is null a missing name fails at once. Any thread may read it.
any* libraryLoader();
// The pending call is on a placeholder type: parks it and asks the loader for
// the module defining the type's name; the call resumes in
// _finish_tryloadtype. Without a loader it answers the not-found
// continuation.
void* waitForTypeLoad(vessa_thread** slot);
void setLibraryLoader(any* loader);
