// The debugger's attachment and message protocol: split_debugging_thread
// starts the controller block on a script thread of its own and makes the
// calling thread debuggable; the command reader takes one command at a time
// from the controller's pipe and the interpreter runs it; replies go back as
// objects that the controller's readobject takes.
#include "runtime/web/vessa9_debugging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/bi_io_objects.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/bi_string.h"
#include "runtime/threads/vessa9_active_message.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

fdData* pipeRecord(vessa_thread** slot, const capture* state, bool commandReader) {
  const pair* pipes = as_object<pair>(debugLocal(state, debug_local_pipes));
  return fdDataSlf(slot, commandReader ? pipes->second : pipes->first);
}

fdData* pipeRecord(vessa_thread** slot, bool commandReader) {
  return pipeRecord(slot, (*slot)->debugger, commandReader);
}

// One direction of a session: a new in-process pipe whose read end waits
// through the event thread.
bool makeSessionPipe(fdData*& reader, fdData*& writer) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  reader = recordOf(ends[0], fd_family_pipe);
  writer = recordOf(ends[1], fd_family_pipe);
  switchRecordToNBIO(reader);
  t_prepNewFD(reader);
  return true;
}

// The controller's ends of a session's two pipes.
struct ControllerEnds {
  fdData* commandWriter;
  fdData* replyReader;
};

// Before the controller thread is queued, on its still private pool: its
// parameter is the pair of the command writer and the reply reader.
void giveControllerEnds(vessa_thread* thread, void* data) {
  const auto* ends = static_cast<const ControllerEnds*>(data);
  vessa_thread* own = thread;
  prim_staticarray_append(&own, thread->dispatch_params, filedescPair(&own, ends->commandWriter, ends->replyReader));
}

// Closes the debuggee's ends of the state's session, whoever still holds
// their records: the controller reads the end of the replies, and a
// command it sends once it has read it fails.
void endSession(vessa_thread** slot, const capture* state) {
  pipeRecord(slot, state, true)->close();
  pipeRecord(slot, state, false)->close();
}

// The debuggee is no longer debugged: its session ends, it goes on from the
// interrupted frame and later stop points pass through.
void* detach(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* state = t->debugger;
  endSession(slot, state);
  t->current = state->continuation;
  state->continuation = nullptr;
  t->debugger = nullptr;
  vessa9_func resume = state->restart;
  state->restart = nullptr;
  return reinterpret_cast<void*>(resume);
}

// Runs one command whose code is 0 to 12; the caller keeps the command
// pinned while replies are built.
void* interpret(vessa_thread** slot, int32_t code, const staticarray* command) {
  vessa_thread* t = *slot;
  capture* state = t->debugger;
  const auto n = command->end - command->begin;
  switch (code) {
    case debugging_step_in:
      return debug_continue_step_in(slot);
    case debugging_step_over:
      return debug_continue_step_over(slot);
    case debugging_step_out:
      return debug_continue_step_out(slot);
    case debugging_run:
      return debug_continue_run(slot);
    case debugging_detach:
      return detach(slot);
    case debugging_get_stack:
      if (n < 2) return debugTooShort(slot, u"debugging_get_stack", 2);
      state->entry = &debug_read_command;
      return debugReply(slot, debugDescribeStack(slot, state->continuation, debugIntElement(command->begin[1])));
    case debugging_get_context:
      if (n < 3) return debugTooShort(slot, u"debugging_get_context", 3);
      state->entry = &debug_read_command;
      return debugReply(slot, debugDescribeContext(slot, debugFrameUp(state->continuation,
                                                                      debugIntElement(command->begin[2])),
                                                   debugIntElement(command->begin[1])));
    case debugging_describe_frame:
      state->entry = &debug_read_command;
      return debugReply(slot, debugDescribeFrame(slot, state->continuation));
    default:
      return debugBreakpointCommand(slot, code, command);
  }
}

}  // namespace

capture* debugFrameUp(capture* frame, int32_t depth) {
  for (int32_t i = 0; i < depth; ++i) {
    capture* above = debugFrameAbove(frame);
    if (!above) break;
    frame = above;
  }
  return frame;
}

int32_t debugIntElement(protean value) {
  return vessa_is_integer(value) ? static_cast<int32_t>(GetIntParam(value)) : 0;
}

void* debugProtocolViolation(vessa_thread** slot, const char16_t* text) {
  std::u16string message = u"Debug message protocol violation: ";
  message += text;
  return prim_dispatch_failure(slot, -1, message.c_str());
}

void* debugTooShort(vessa_thread** slot, const char16_t* command, int32_t elements) {
  std::u16string text = command;
  text += u" message requires ";
  text += static_cast<char16_t>(u'0' + elements);
  text += u" elements.";
  return debugProtocolViolation(slot, text.c_str());
}

// _returnReplyObject: the reply travels as writeobject sends a value. With
// the replies' reader closed (the controller ended, say, before the reply
// to its last step) nobody reads this reply or any later one, so the
// debuggee goes on undebugged, as at the end of the commands.
void* debugReply(vessa_thread** slot, protean value) {
  if (!writeObjectMessage(pipeRecord(slot, false)->fd, value))
    return errno == EPIPE ? detach(slot) : prim_dispatch_failure(slot, -1, kObjectWriteViolation);
  return reinterpret_cast<void*>((*slot)->debugger->entry);
}

// split_debugging_thread with a given block: the block runs as the
// controller, the calling thread goes on debuggable. The replies have a pipe
// of their own rather than the controller's, which the controller's record
// keeps open, so that the controller reads their end once the debuggee has
// ended or left the session.
void* split_debugging_thread(vessa_thread** slot) {
  vessa_thread* t = *slot;
  protean given = t->given_block;
  if (!vessa_is_object(given) || !vessa_isa_tag(given, capture_tag))
    return prim_dispatch_failure(slot, -1, u"Givenblock must be a capture");
  fdData *commandReader, *commandWriter, *replyReader, *replyWriter;
  if (!makeSessionPipe(commandReader, commandWriter)) return raiseOSError(slot, errno);
  if (!makeSessionPipe(replyReader, replyWriter)) {
    const int error = errno;
    commandReader->release();
    commandWriter->release();
    return raiseOSError(slot, error);
  }

  capture* block = as_object<capture>(given);
  block->continuation = block->home = nullptr;
  block->dispatch_type = nullptr;
  block->self = block->given_block = block->returned = voidWord();
  ControllerEnds ends{commandWriter, replyReader};
  prim_run_worker(slot, block, voidWord(), nullptr, &giveControllerEnds, &ends);

  protean pipes = filedescPair(slot, replyWriter, commandReader);
  staticarray* params = t->dispatch_params;
  params->end = params->begin;
  *params->end++ = pipes;
  return debug_start(slot);
}

// The debug state over the pipes of the argument list's pair, stored in the
// thread record; answers void to the caller.
void* debug_start(vessa_thread** slot) {
  vessa_thread* t = *slot;
  gc_pool& pool = t->pool;
  protean pipes = t->dispatch_params->begin[0];
  pool.push_pinned(as_object<any>(pipes));
  capture* state = prim_alloc_capture(slot, 0, debug_locals, 0, capture_kind_other);
  pool.push_pinned(state);
  state->self = state->given_block = state->returned = voidWord();
  state->entry = &debug_read_command;
  setDebugLocal(state, debug_local_pipes, pipes);
  setDebugLocal(state, debug_local_mode, vessa_box_int(debug_mode_step_in));
  setDebugLocal(state, debug_local_line, vessa_box_int(0));
  setDebugLocal(state, debug_local_file, object_word(newString(slot)));
  setDebugLocal(state, debug_local_breakpoints, ascopyBuiltin(slot, array_tag));
  pool.pop_pinned();
  pool.pop_pinned();
  // A thread made debuggable again leaves its earlier session, whose
  // controller would otherwise wait for replies nobody sends.
  if (t->debugger) endSession(slot, t->debugger);
  t->debugger = state;
  return returnVoid(slot);
}

// The stopped debuggee waits for its next command without limit.
void* debug_read_command(vessa_thread** slot) {
  return t_issueRead(slot, pipeRecord(slot, true), kMessageSize, -1, &debug_read_command_continue);
}

// The running debuggee looks for a command without waiting.
void* debug_test_read_command(vessa_thread** slot) {
  return t_issueRead(slot, pipeRecord(slot, true), kMessageSize, 0, &debug_read_command_continue);
}

void* debug_read_command_continue(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* state = t->debugger;
  fdData* r = t_takePendingIO(t);
  const bool stopped = state->entry == &debug_read_command;
  if (r->status == io_status_timed_out) {
    t_freeIOData(r);
    return stopped ? debug_read_command(slot) : debug_recontinue(slot);
  }
  protean command = 0;
  switch (takeObjectMessage(slot, r, command)) {
    case ObjectMessage::none:
      // The controller closed its end or ended: nobody will send another
      // command, so the debuggee goes on undebugged rather than read again.
      return detach(slot);
    case ObjectMessage::foreign:
      return prim_dispatch_failure(slot, -1, kObjectReadViolation);
    case ObjectMessage::taken:
      break;
  }
  if (!vessa_is_object(command) || object_type(command) != global_staticarray_proto->type ||
      as_object<staticarray>(command)->begin == as_object<staticarray>(command)->end)
    return debugProtocolViolation(slot, u"All message replies must be staticarrays.");
  const staticarray* message = as_object<staticarray>(command);
  if (!vessa_is_integer(message->begin[0]))
    return debugProtocolViolation(slot, u"First message reply element must be an integer.");
  // Saturated, so that a code beyond 64 bits is above 12 rather than its
  // low bits.
  const int64_t code = GetIntParamSaturated(message->begin[0]);
  if (code < debugging_step_in || code > debugging_breakpoint_modify)
    return reinterpret_cast<void*>(state->entry);
  t->pool.push_pinned(as_object<any>(command));
  void* next = interpret(slot, static_cast<int32_t>(code), message);
  t->pool.pop_pinned();
  return next;
}

void debug_init_builtins() {
  const bool enabled = globalRuntime->debug();
  prim_registerconstant(prim_gettag(u"debugging_enabled"), booleanWord(enabled));
  if (enabled) vessa9_register_natives({{unbound_tag, u"split_debugging_thread", split_debugging_thread, {}}});
}
