// Active objects at run time: the object's script thread reading, serving
// and answering messages one at a time, its idle ticks, and the callers that
// send it member calls and park until its reply arrives.
#include "runtime/threads/vessa9_active_message.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failure_frames.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/modules/vessa9_load_threads.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_signature.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Idle waits of the object's thread: the first after a call, then the next.
constexpr int32_t kFirstIdleSeconds = 1;
constexpr int32_t kLaterIdleSeconds = 5;

const char16_t kReadReadyError[] = u"Error in active_message_read_ready";
const char16_t kReplyUnread[] = u"Failed to read reply message";
const char16_t kFailedInObject[] = u"Failure occurred in active thread";
const char16_t kNotSent[] = u"Failed to send the call to the active thread";

struct ActiveTags {
  tag* readFromThread = prim_gettag(u"readFromThread");
  tag* writeToThread = prim_gettag(u"writeToThread");
  tag* activeTick = prim_gettag(u"active_tick");
  tag* errors[4] = {prim_gettag(u"_error_code"), prim_gettag(u"_error_msg"), prim_gettag(u"_error_stack"),
                    prim_gettag(u"_error_obj")};
};

const ActiveTags& activeTags() {
  static const ActiveTags tags;
  return tags;
}

// The proxy type an object stands under: its own type or the nearest
// ancestor that forwards.
struct type* proxyOf(protean self) {
  for (struct type* t = typeOfValue(self); t && t != t->parent; t = t->parent)
    if (t->flags & type_flag_proxy) return t;
  return nullptr;
}

// Makes the object's capture the root frame of the call it is about to
// serve: a return or an unwinding failure ends in entry.
void enterCallFrame(vessa_thread* t, vessa9_func entry) {
  capture* c = t->current;
  c->entry = entry;
  c->home = c->continuation;
  c->continuation = nullptr;
}

// The end of a served call or tick: back in the root frame, with the failure
// (if one unwound there) settled. Answers whether the thread was failing.
bool leaveCallFrame(vessa_thread* t) {
  bool failing = t->flags & thread_flag_failing;
  if (failing) t->current = segmentEnd(t->current);
  capture* c = t->current;
  c->continuation = c->home;
  c->home = nullptr;
  return failing;
}

void setPendingCall(vessa_thread* t, tag* method, struct type* callerType) {
  capture* c = t->current;
  struct type* proxy = proxyOf(c->self);
  t->self = c->self;
  t->caller_dispatch_type = callerType;
  t->dispatch_type = proxy->parent;
  t->given_block = voidWord();
  t->call_tag = method;
}

// Sends the pending call to the implementation type, as the object's thread
// runs every member; a method that ends up dispatched on the proxy runs as
// the implementation type's.
void* dispatchOnImplementation(vessa_thread** slot, struct type* proxy) {
  vessa_thread* t = *slot;
  struct type* impl = proxy->parent;
  t->dispatch_type = impl;
  void* next = acquireField(impl->dispatcher)(slot);
  if (t->dispatch_type == proxy) t->dispatch_type = impl;
  return next;
}

// The pending parameters become deep copies of the caller's, taken while the
// caller is parked and its pool idle.
void receiveArguments(vessa_thread** slot, const active_message& m) {
  vessa_thread* t = *slot;
  t->dispatch_params->end = t->dispatch_params->begin;
  if (m.flags == active_message_none) return;
  if (m.flags == active_message_one) {
    protean copied = prim_ascopydeep(slot, m.value);
    *t->dispatch_params->end++ = copied;
    return;
  }
  const auto* from = as_object<staticarray>(m.value);
  uint64_t n = from->end - from->begin;
  ensureParamsCapacity(slot, n);
  // One identity map for all of them keeps what the arguments share; each
  // copy is in the parameter array, a root, before the next one allocates.
  copy_map copies;
  for (uint64_t i = 0; i < n; ++i) {
    protean copied = _prim_ascopydeep(slot, from->begin[i], &copies);
    *t->dispatch_params->end++ = copied;
  }
}

// Undoes what a call message holds when it never reached the object.
void dropCall(const active_message& m) {
  m.reply->release();
  m.sender->release();
}

// Starts serving the call: the pending call becomes the message's, in a
// root frame whose end replies to its sender.
void* serveCall(vessa_thread** slot, const active_message& m) {
  vessa_thread* t = *slot;
  struct type* proxy = proxyOf(t->current->self);
  t->requester = m.sender;
  t->reply = m.reply;
  receiveArguments(slot, m);
  enterCallFrame(t, &active_message_call_complete);
  setPendingCall(t, m.method, m.caller_type);
  return dispatchOnImplementation(slot, proxy);
}

void writeReply(int fd, const active_message& m) {
  // The reply pipe is the caller's own, which the caller reads on while it
  // waits, keeping what comes before the reply: a blocking write that finds
  // it full waits only until the caller has read.
  ssize_t n;
  do n = ::write(fd, &m, kMessageSize);
  while (n < 0 && errno == EINTR);
}

// The library loader's proxy type.
struct type* loaderType() {
  any* loader = libraryLoader();
  return loader ? loader->type : nullptr;
}

void* readNext(vessa_thread** slot, int32_t timeoutSeconds) {
  return t_issueRead(slot, (*slot)->message_pipe, kMessageSize, timeoutSeconds, &active_message_read_ready);
}

// After a served call: the next call held back, else the next message.
void* nextCall(vessa_thread** slot) {
  vessa_thread* t = *slot;
  active_held_calls* held = t->held_calls;
  if (held && held->created) {
    if (!held->calls.empty()) {
      active_message m = held->calls.front();
      held->calls.pop_front();
      return serveCall(slot, m);
    }
    delete held;
    t->held_calls = nullptr;
  }
  return readNext(slot, kFirstIdleSeconds);
}

void* forwardWrote(vessa_thread** slot);

}  // namespace

// ---------------------------------------------------------------------------
// Messages and members

uint32_t active_message_failure_reply(vessa_thread** slot, bool aborting, protean& value) {
  value = voidWord();
  if (aborting) return 0;
  if (any* kept = (*slot)->failure_params) {
    failureFramesAsText(slot, reinterpret_cast<staticarray*>(kept));
    value = object_word(kept);
  }
  return active_message_failed;
}

void active_message_answer(vessa_thread* requester, fdData* replyRecord, protean value, uint32_t flags) {
  active_message reply{};
  reply.flags = flags;
  vessa_thread* target = requester;
  // The requester is parked on its reply, so its pool is not in use.
  reply.value = prim_ascopydeep(&target, value);
  writeReply(replyRecord->fd, reply);
  replyRecord->release();
  requester->release();
}

void active_message_drop_held(vessa_thread* t) {
  if (!t->held_calls) return;
  for (const active_message& m : t->held_calls->calls) dropCall(m);
  delete t->held_calls;
  t->held_calls = nullptr;
}

void active_message_release_held(tag* name) {
  if (!name->type_index) return;
  protean object = object_word(globalRuntime->prototype(name->type_index));
  struct type* proxy = object_type(object);
  if (!(proxy->flags & type_flag_proxy) || !(proxy->parent->flags & type_flag_awaits_oncreate)) return;
  fdData* out = active_message_member_record(object, activeTags().writeToThread);
  if (!out) return;
  active_message m{};
  m.flags = active_message_release;
  // The write end is non-blocking: the object's thread drains the pipe into
  // its held calls, so a full pipe has room again soon.
  for (int tries = 0; tries < 100; ++tries) {
    if (write(out->fd, &m, kMessageSize) == static_cast<ssize_t>(kMessageSize)) return;
    if (errno != EAGAIN && errno != EINTR) return;
    pollfd room{out->fd, POLLOUT, 0};
    poll(&room, 1, 10);
  }
}

void active_message_set_arguments(active_message& m, staticarray* params) {
  uint64_t n = params->end - params->begin;
  if (n == 0) {
    m.flags = active_message_none;
    m.value = 0;
  } else if (n == 1) {
    m.flags = active_message_one;
    m.value = params->begin[0];
  } else {
    m.flags = active_message_array;
    m.value = object_word(params);
  }
}

member_method* active_message_forwarding_member(const signature* s) {
  signature* copy = vessa9_copy_signature(s);
  copy->entry = s->optional_count ? &active_message_forward_pop_optionals : &active_message_forward;
  copy->data = nullptr;
  copy->flags &= static_cast<uint8_t>(~signature_kind_mask);
  return vessa9_make_member(copy);
}

tag* active_message_read_member() { return activeTags().readFromThread; }

tag* active_message_write_member() { return activeTags().writeToThread; }

fdData* active_message_member_record(protean object, tag* member) {
  if (!vessa_is_object(object)) return nullptr;
  auto* o = as_object<any>(object);
  const data_member* m = dataMemberNamed(o->type, member);
  if (!m) return nullptr;
  protean v = memberOf(o, *m);
  if (!vessa_is_object(v) || object_type(v) != global_opaque_proto->type) return nullptr;
  return static_cast<fdData*>(as_object<opaque_lt>(v)->data);
}

// ---------------------------------------------------------------------------
// The object's thread

extern "C" void* active_message_thread_entry(vessa_thread** slot) {
  // The registration that started this thread holds the engine lock until
  // the type is complete.
  { EngineLock registered(*globalRuntime); }
  vessa_thread* t = *slot;
  capture* c = t->current;
  fdData* in = active_message_member_record(c->self, activeTags().readFromThread);
  in->retain();
  t->message_pipe = in;
  c->entry = &active_message_read_loop;
  if (proxyOf(c->self)->parent->flags & type_flag_awaits_oncreate) t->held_calls = new active_held_calls;
  if (proxyOf(c->self)->flags & type_flag_has_initialisers) {
    // A failing initialiser unwinds to this frame, as a served call's does.
    enterCallFrame(t, &active_message_inits_complete);
    return prim_run_type_inits(slot, c->self, &active_message_inits_complete);
  }
  return active_message_read_loop(slot);
}

extern "C" void* active_message_inits_complete(vessa_thread** slot) {
  vessa_thread* t = *slot;
  if (leaveCallFrame(t)) {
    t->flags &= ~(thread_flag_failing | thread_flag_abort | thread_flag_handling);
    if (t->held_calls)
      t->held_calls->initialisersFailed = true;
    else
      t->failure_params = nullptr;
  }
  t->current->entry = &active_message_read_loop;
  return active_message_read_loop(slot);
}

extern "C" void* active_message_read_loop(vessa_thread** slot) { return readNext(slot, kFirstIdleSeconds); }

extern "C" void* active_message_read_ready(vessa_thread** slot) {
  vessa_thread* t = *slot;
  fdData* r = t_takePendingIO(t);
  uint16_t status = r->status;
  bool whole = status == io_status_read && r->done == kMessageSize;
  active_message m{};
  if (whole) std::memcpy(&m, r->buffer, kMessageSize);
  t_freeIOData(r);
  struct type* proxy = proxyOf(t->current->self);

  active_held_calls* held = t->held_calls;
  if (whole && (m.flags & active_message_release)) {
    if (held) held->created = true;
    t->failure_params = nullptr;
    return nextCall(slot);
  }
  if (whole) {
    if (!m.method) return prim_dispatch_failure(slot, -1, kReadReadyError);
    if (held && !held->created) {
      if (m.method != oncreate_tag) {
        held->calls.push_back(m);
        return readNext(slot, kFirstIdleSeconds);
      }
      held->created = true;
      if (held->initialisersFailed) {
        protean failure = voidWord();
        uint32_t flags = active_message_failure_reply(slot, false, failure);
        active_message_answer(m.sender, m.reply, failure, flags);
        t->failure_params = nullptr;
        return nextCall(slot);
      }
    }
    if (proxy == loaderType() && loaderHoldsCall(m)) return readNext(slot, kFirstIdleSeconds);
    return serveCall(slot, m);
  }
  if (status != io_status_timed_out) return prim_dispatch_failure(slot, -1, kReadReadyError);
  // No tick runs before the object is made.
  if (held && !held->created) return readNext(slot, kLaterIdleSeconds);
  tag* tick = activeTags().activeTick;
  if (!proxy->parent->dispatch->findGroup(tick)) return readNext(slot, kLaterIdleSeconds);
  t->dispatch_params->end = t->dispatch_params->begin;
  enterCallFrame(t, &active_message_tick_call_complete);
  setPendingCall(t, tick, proxy);
  return dispatchOnImplementation(slot, proxy);
}

extern "C" void* active_message_call_complete(vessa_thread** slot) {
  vessa_thread* t = *slot;
  bool aborting = t->flags & thread_flag_abort;
  uint32_t replyFlags = 0;
  protean value = voidWord();
  if (leaveCallFrame(t)) {
    // The object goes on serving: nothing of the failure stays with it.
    t->flags &= ~(thread_flag_failing | thread_flag_abort | thread_flag_handling);
    replyFlags = active_message_failure_reply(slot, aborting, value);
  } else {
    value = t->current->returned;
  }
  vessa_thread* requester = t->requester;
  fdData* replyRecord = t->reply;
  t->requester = nullptr;
  t->reply = nullptr;
  // A call whose answer another thread took over (the library loader's
  // loads) has no one to answer here.
  if (requester) active_message_answer(requester, replyRecord, value, replyFlags);
  t->failure_params = nullptr;
  for (tag* name : activeTags().errors) prim_threadvar_remove2(slot, name);
  return nextCall(slot);
}

extern "C" void* active_message_tick_call_complete(vessa_thread** slot) {
  vessa_thread* t = *slot;
  // A failure inside active_tick is dropped.
  if (leaveCallFrame(t)) {
    t->flags &= ~(thread_flag_failing | thread_flag_abort | thread_flag_handling);
    t->failure_params = nullptr;
    return readNext(slot, kFirstIdleSeconds);
  }
  protean r = t->current->returned;
  if (!vessa_is_integer(r)) return readNext(slot, kFirstIdleSeconds);
  return readNext(slot, static_cast<int32_t>(static_cast<uint32_t>(GetIntParam(r))));
}

// ---------------------------------------------------------------------------
// The caller side

extern "C" void* active_message_forward(vessa_thread** slot) {
  vessa_thread* t = *slot;
  protean self = t->self;
  struct type* proxy = proxyOf(self);
  fdData* in = proxy ? active_message_member_record(self, activeTags().readFromThread) : nullptr;
  fdData* out = proxy ? active_message_member_record(self, activeTags().writeToThread) : nullptr;
  if (!in || !out) return prim_dispatch_failure(slot, -1, kNotSent);
  // A method of the object calling a method on self runs it at once.
  if (t->message_pipe == in) return dispatchOnImplementation(slot, proxy);
  if (!t->pipe_read && !t_makePipePair(t)) return raiseOSError(slot, errno);

  // Each call writes through a record of its own: the object's write end is
  // shared by every caller, and a parked transfer keeps its state in the
  // record. The descriptor stays the write end's.
  fdData* w = fdData::make();
  w->fd = out->fd;
  w->family = fd_family_unowned;
  auto* m = reinterpret_cast<active_message*>(t_allocIOData(w, kMessageSize));
  std::memset(static_cast<void*>(m), 0, kMessageSize);
  active_message_set_arguments(*m, t->dispatch_params);
  m->method = t->call_tag;
  m->caller_type = typeOfValue(t->current->self);
  t->pipe_write->retain();
  m->reply = t->pipe_write;
  t->retain();
  m->sender = t;

  // The write end is non-blocking and a message is at most PIPE_BUF bytes:
  // it is written whole at once, or the caller parks until the pipe has room.
  void* next = t_issueWrite(slot, w, w->buffer, kMessageSize, -1, &forwardWrote);
  // Only a failure raised at issue time leaves the caller running here
  // without its pending record (a parked caller may already run elsewhere).
  if (*slot == t && !t->pending_io) {
    dropCall(*m);
    t_freeIOData(w);
    w->release();
  }
  return next;
}

extern "C" void* active_message_forward_pop_optionals(vessa_thread** slot) { return active_message_forward(slot); }

namespace {
// The call is in the object's pipe; the caller waits for the reply.
void* forwardWrote(vessa_thread** slot) {
  vessa_thread* t = *slot;
  fdData* w = t_takePendingIO(t);
  bool sent = w->status == io_status_written && w->done == kMessageSize;
  if (!sent) dropCall(*reinterpret_cast<active_message*>(w->buffer));
  t_freeIOData(w);
  w->release();
  if (!sent) return prim_dispatch_failure(slot, -1, kNotSent);
  // The reply is read from the thread's own pipe through a record of its
  // own, so that the pipe's record keeps for the pipe's next reader what
  // comes before the reply (active_message_forward_read_ready). Nothing may
  // allocate in this thread's pool from here until the reply is read: the
  // object copies the reply into it.
  fdData* r = fdData::make();
  r->fd = t->pipe_read->fd;
  r->family = fd_family_unowned;
  return t_issueRead(slot, r, kMessageSize, -1, &active_message_forward_read_ready);
}
}  // namespace

extern "C" void* active_message_forward_read_ready(vessa_thread** slot) {
  vessa_thread* t = *slot;
  fdData* r = t_takePendingIO(t);
  bool whole = r->status == io_status_read && r->done == kMessageSize;
  active_message m{};
  if (whole) std::memcpy(&m, r->buffer, kMessageSize);
  t_freeIOData(r);
  // An object that another thread wrote to this thread's pipe, as a thread
  // split from it does, came first (a reply names no sender): the pipe's
  // record keeps it for its next reader, and the wait for the reply goes on.
  if (whole && m.sender) {
    t_keepAhead(t->pipe_read, reinterpret_cast<const uint8_t*>(&m), kMessageSize);
    return t_issueRead(slot, r, kMessageSize, -1, &active_message_forward_read_ready);
  }
  r->release();
  if (!whole) return prim_dispatch_failure(slot, -1, kReplyUnread);
  if (m.flags & active_message_failed) {
    if (vessa_is_object(m.value) && object_type(m.value) == global_staticarray_proto->type) {
      auto* a = as_object<staticarray>(m.value);
      if (a->end - a->begin == 3) return prim_dispatch_failure2(slot, a->begin[0], a->begin[1], a->begin[2]);
    }
    return prim_dispatch_failure(slot, -1, kFailedInObject);
  }
  capture* c = t->current;
  c->returned = m.value;
  return continuation(c->entry);
}
