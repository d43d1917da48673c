// The call protocol: captures, the pending call, sending it, ending a method
// and returning out of a capture. Generated code and natives share these
// primitives.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/registry/vessa9_isa.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_object.h"

// Modes of prim_capture_return, as generated code passes them.
enum : uint32_t {
  capture_return_return = 0,
  capture_return_yield = 1,
  capture_return_returnhome = 2,
  capture_return_yieldhome = 3,
  capture_return_into = 4,  // into the capture given as the value
};

// Kinds of prim_alloc_capture. Modules compiled before frames were recycled
// pass 0.
enum : int32_t {
  capture_kind_other = 0,
  // The frame a method's entry makes and links only into the call chain:
  // its method's end offers it to prim_cache_capture.
  capture_kind_method = 1,
};

extern "C" {
// A zeroed capture with n operand-stack slots and, for m > 0, m void locals;
// blocks > 0 (code blocks share the locals) puts the locals in a block of
// their own. A null slot (or one holding no thread) allocates outside the
// pools. May collect the thread's pool.
capture* prim_alloc_capture(vessa_thread** slot, int32_t n, int32_t m, int32_t blocks, int32_t kind);
// Counts the block into the live count (a gc_live_count) and marks it so,
// until its pool finds it dead or ends; a block outside the pools stays
// counted. Copies of the block are counted in turn.
void prim_count_block(vessa_thread** slot, capture* c, void* count);
// The text must outlive the capture (generated code passes module constants).
void prim_capture_set_local_names(vessa_thread** slot, capture* c, const char* names);
// Pops the top n operand-stack values of the current capture into the array,
// bottom-most first; the array's end becomes begin + n.
void prim_move_stack_to_dispatch(vessa_thread** slot, uint32_t n, staticarray* params);
// No capacity check: the caller sized the array.
void prim_staticarray_append(vessa_thread** slot, staticarray* a, protean value);
// Sends the pending call: through the tag's unbound dispatcher when the
// pending dispatch type is null, else on the type of the pending self.
void* prim_dispatch(vessa_thread** slot, tag* name);
void* prim_end_of_function(vessa_thread** slot);
void* prim_end_of_function_cache(vessa_thread** slot);
// Offered every method frame that ends (prim_end_of_function_cache and the
// returns of generated code): frees it when nothing outside the call chain
// can refer to it.
void prim_cache_capture(vessa_thread** slot, capture* c);
// Returns a value out of the current capture by mode, running the handler
// frames it passes; resume (or null) becomes the capture's entry.
void* prim_capture_return(vessa_thread** slot, protean value, uint32_t mode, vessa9_func resume);
// The same after checking the value against the return type named by t.
void* prim_capture_return_constrained(vessa_thread** slot, protean value, uint32_t mode, vessa9_func resume, tag* t);
void prim_complete_signature(protean sig, vessa9_func entry);
int32_t* prim_string_getptr(vessa_string* s);
// The debugger's stop point at LINE and COLUMN of FILE: when the thread has a
// debugger and the point a source position, writes the position into the
// current capture and enters the debugger capture, which goes on later with
// resume; else answers null and the caller goes on.
void* prim_debug_stop(vessa_thread** slot, vessa9_func resume, uint32_t bits, uint32_t line, uint32_t column,
                      const char16_t* file);
// Generated code taking the current capture as a value: see frame_escapes.
void prim_note_frame_escape(vessa_thread** slot);
}

// The argument list text of the failure messages: the type name of every
// pending argument, separated by ", ".
std::u16string callArgumentTypes(const vessa_thread* thread);

// Sends c back to its first piece with an empty operand stack, so that the
// next entry runs it from the start.
inline void resetToRestart(capture* c) {
  c->entry = c->restart;
  c->stack_top = c->stack_base;
}

// ---- lock-free publication of dispatcher fields, which generated code and
// other threads read while the engine lock's holder replaces them.
template <class T>
inline T acquireField(T& field) {
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <class T>
inline void publishField(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}
