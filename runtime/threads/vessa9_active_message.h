// Active objects: the message that script threads of one process exchange
// over pipes, the continuations of an active object's own script thread, and
// the caller side that forwards member calls on a proxy to that thread.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "runtime/value/vessa9_object.h"

struct fdData;
struct signature;
struct member_method;

// Written whole to a pipe and read whole by a thread of the same process, so
// the pointers are valid on both sides. A call carries the caller's own
// argument (still in the caller's pool), a retained reply record and a
// counted reference to the caller's record; a reply carries only flags and a
// value already copied into the caller's pool. writeobject sends flags 0 and
// a detached pool in the sender word.
struct active_message {
  uint32_t flags;
  uint32_t reserved;  // zero
  tag* method;
  struct type* caller_type;  // the type of the caller's current self
  protean value;
  fdData* reply;
  vessa_thread* sender;
};
constexpr uint32_t kMessageSize = sizeof(active_message);
static_assert(sizeof(active_message) == 48, "six 8-byte words");
static_assert(offsetof(active_message, method) == 8 && offsetof(active_message, caller_type) == 16 &&
                  offsetof(active_message, value) == 24 && offsetof(active_message, reply) == 32 &&
                  offsetof(active_message, sender) == 40,
              "writeobject and readobject read the same words");
// A write of at most PIPE_BUF bytes to a pipe is whole or not at all.
static_assert(sizeof(active_message) <= PIPE_BUF);

enum : uint32_t {
  active_message_array = 0,  // the value is the caller's parameter staticarray
  active_message_one = 1,    // the value is the one parameter
  active_message_none = 2,   // no parameters; the value is 0
  active_message_failed = 4, // reply: the value holds the failure's parameters
  // To an object awaiting its oncreate: no method, no reply; the calls held
  // back are served without the oncreate (active_message_release_held).
  active_message_release = 8,
};

// The calls that reach an active object whose type awaits its oncreate
// (type_flag_awaits_oncreate) before that call: a caller on another thread
// may find the object by its name while the defining body still registers
// its methods. They are served in the order they came once the oncreate
// call has been served.
struct active_held_calls {
  bool created = false;
  // The data-member initialisers failed: the oncreate call is answered with
  // that failure, kept as the thread's failure parameters until then.
  bool initialisersFailed = false;
  std::deque<active_message> calls;
};

// The reply to a call that ended in a failure of the slot's thread: flags
// active_message_failed with the failure's kept parameters as value, its
// stack as text, or for an abort flags 0 and void. May collect.
uint32_t active_message_failure_reply(vessa_thread** slot, bool aborting, protean& value);

// Answers a call: the value deep-copied into the parked requester's pool
// and written with the flags (0, or active_message_failed with the failure's
// parameters) to its reply record; drops the call's references to both.
void active_message_answer(vessa_thread* requester, fdData* reply, protean value, uint32_t flags);

// Drops the calls the thread still holds back, undelivered.
void active_message_drop_held(vessa_thread* t);

// The body defining the thread type registered under name failed before it
// called the object's oncreate, which it calls last: when the object still
// awaits it, its thread serves the calls it held back without it, rather
// than holding them for good. A later oncreate call runs as any call does.
// Nothing for a name of any other type.
void active_message_release_held(tag* name);

// The flags and value of a call with the pending parameters.
void active_message_set_arguments(active_message& message, staticarray* params);

// A member for a proxy type standing for s: a copy of the signature whose
// entry forwards the call to the object's thread, with no implementation
// data and the plain implementation kind.
member_method* active_message_forwarding_member(const signature* s);

// The proxy's two data members of type filedesc: readFromThread, the read
// end the object's thread reads calls from, and writeToThread, the write end
// callers write them to.
tag* active_message_read_member();
tag* active_message_write_member();

// The descriptor record held by the filedesc member of an object, or null.
fdData* active_message_member_record(protean object, tag* member);

extern "C" {
// ---- the object's own script thread
// First continuation: waits for the registration that started the thread,
// takes the message pipe and runs the data-member initialisers.
void* active_message_thread_entry(vessa_thread** slot);
// Where the data-member initialisers end, or a failure of one unwinds to:
// the object serves on in its root frame.
void* active_message_inits_complete(vessa_thread** slot);
// Waits up to 1 second for the next message.
void* active_message_read_loop(vessa_thread** slot);
// Serves a message, or on an idle timeout runs active_tick.
void* active_message_read_ready(vessa_thread** slot);
// The served call's root frame: replies and waits for the next message.
void* active_message_call_complete(vessa_thread** slot);
void* active_message_tick_call_complete(vessa_thread** slot);

// ---- the caller side, on the caller's OS thread
// The proxy type's dispatcher and the entry of every forwarded method: sends
// the pending call and parks the caller until the reply comes.
void* active_message_forward(vessa_thread** slot);
// The entry of forwarded methods with optional parameters; forwards alike.
void* active_message_forward_pop_optionals(vessa_thread** slot);
// Resumes the caller with the reply.
void* active_message_forward_read_ready(vessa_thread** slot);

// register_thread(name::tag, prototype::any): defines a thread type.
void* register_thread_type(vessa_thread** slot);
}
