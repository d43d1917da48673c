// The call protocol: allocating captures, filling and sending the pending
// call, ending methods, and returning out of captures through handler frames.
#include "runtime/calls/vessa9_calls.h"

#include <algorithm>
#include <cstring>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_frame_layout.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/registry/vessa9_type.h"

namespace {

const char16_t kUnableToReturnHome[] = u"Unable to return home";

vessa_thread* threadOf(vessa_thread** slot) { return slot ? *slot : nullptr; }

// Ends the current capture with result void; the entry goes back to the
// restart entry unless the caller keeps it.
capture* endCurrent(vessa_thread** slot, bool resetEntry) {
  vessa_thread* th = *slot;
  capture* ended = th->current;
  if (resetEntry && ended->restart) ended->entry = ended->restart;
  capture* caller = ended->continuation;
  th->current = caller;
  caller->returned = voidWord();
  return ended;
}

// Walks the chain from cur towards target the way a return passes it,
// handing every pending handler frame met to onHandler in order, and every
// other frame it passes to onPassed. Answers false when a segment ends in a
// frame that cannot be passed.
template <class OnHandler, class OnPassed>
bool walkToTarget(capture* cur, const capture* target, OnHandler onHandler, OnPassed onPassed) {
  for (capture* x = cur; x;) {
    if (x->continuation) {
      onPassed(x);
      x = x->continuation;
    } else if (x->flags & capture_flag_protect) {
      x = x->home;
    } else if (x->flags & capture_flag_handler) {
      onHandler(x);
      x = x->home->continuation;
    } else {
      return false;
    }
    if (x == target) break;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Captures

// A method frame without code blocks keeps its locals in its own block, as
// an interior object behind the operand stack: one allocation per call, and
// only the record is zero-filled (the stack is read no further than its top;
// the locals start void). Frames whose locals code blocks share get them
// separately, so that a block keeps only the locals alive.
namespace {

using frame_layout::frameBytes;
using frame_layout::localsBytes;

// Where the inner locals of a frame block of the given size begin.
staticarray* innerLocals(capture* c, uint32_t size, uint32_t count) {
  return reinterpret_cast<staticarray*>(reinterpret_cast<char*>(c) + frame_layout::innerLocalsOffset(size, count));
}

void startLocals(staticarray* locals) {
  std::fill(locals->begin, locals->limit, voidWord());
  locals->end = locals->limit;
}

// The operand stack is read no higher than its top, so a new frame's slots
// keep whatever words their block held. A checked build fills them with a
// word that points nowhere, so that a read above the top fails at once.
inline void poisonStack([[maybe_unused]] capture* c, [[maybe_unused]] uint32_t slots) {
#if defined(VESSA_CHECKED)
  std::fill_n(reinterpret_cast<protean*>(c + 1), slots, vessa_box_object(reinterpret_cast<void*>(0xDEA8)));
#endif
}

// What every new frame takes from its thread: the recycling mark and the
// caller's position, for failures raised before the first statement.
inline void finishFrame(vessa_thread* th, capture* c, bool method) {
  if (method && th && frame_layout::recyclable(c->hdr.size)) {
    c->flags = capture_flag_recyclable;
    c->escape_mark = th->frame_escapes;
  } else {
    noteFrameEscape(th);
  }
  if (th && th->current) {
    c->source_file = th->current->source_file;
    c->line = th->current->line;
    c->column = th->current->column;
  }
}

// A spare of the shape asked for, among the last few ended, made new:
// everything but the block's layout is as a fresh frame has it. Looking a
// few deep lets calls of two or three methods that take turns each find
// their own. When none of a full window fits, the oldest of the window goes
// back to the pool: spares nobody asks for would hide blocks the allocator
// needs, and it would collect for want of them. Giving back the newest
// instead would give back the spare of the call that takes turns with this
// one, which would then miss in its turn, and so on for as long as older
// spares nobody asks for fill the rest of the window.
inline capture* reviveSpare(vessa_thread* th, uint32_t slots, uint32_t localCount) {
  constexpr uint32_t kLookDeep = 4;
  uint32_t size = frameBytes(slots, localCount);
  vessa_thread::spare_frame* top = th->spare_frames + th->spare_count - 1;
  uint32_t deep = th->spare_count < kLookDeep ? th->spare_count : kLookDeep;
  for (vessa_thread::spare_frame* s = top; s != top - deep; --s) {
    capture* c = s->frame;
    staticarray* locals = localCount ? innerLocals(c, size, localCount) : nullptr;
    if (s->size != size || c->locals != locals) continue;
    *s = *top;
    --th->spare_count;
    any hdr = c->hdr;
    gc_zero_fixed<sizeof(capture)>(c);
    c->hdr = hdr;
    if (locals) {
      startLocals(locals);
      c->locals = locals;
    }
    if (slots) c->stack_base = c->stack_top = reinterpret_cast<protean*>(c + 1);
    poisonStack(c, slots);
    finishFrame(th, c, true);
    return c;
  }
  if (deep == kLookDeep) {
    vessa_thread::spare_frame* oldest = top - (kLookDeep - 1);
    th->pool.free(oldest->frame);
    std::copy(oldest + 1, top + 1, oldest);
    --th->spare_count;
  }
  return nullptr;
}

[[gnu::noinline]] capture* newCapture(vessa_thread** slot, uint32_t slots, uint32_t localCount, bool inner,
                                      bool method) {
  vessa_thread* th = threadOf(slot);
  uint32_t size = inner ? frameBytes(slots, localCount) : frameBytes(slots, 0);
  uint32_t localsSize = localsBytes(localCount);
  capture* c;
#if defined(VESSA_CHECKED)
  // Now and then a collection, before a recycled block is taken again,
  // proves that nothing alive still refers to a frame handed back (marking
  // checks that in these builds). Allocating may collect anyway.
  static thread_local uint32_t made = 0;
  if (th && ++made % 16 == 0) th->pool.collect();
#endif
  if (th) {
    // A record of fixed size, zeroed here with inline stores; captures have
    // no destructor.
    c = static_cast<capture*>(th->pool.alloc_plain(static_cast<uint16_t>(capture_tag->type_index), size));
    gc_zero_fixed<sizeof(capture)>(c);
    poisonStack(c, slots);
    c->hdr.size = size;
  } else {
    c = static_cast<capture*>(prim_alloc_object(slot, capture_tag, size));
  }
  c->hdr.type = global_capture_proto->type;
  if (localCount) {
    staticarray* locals;
    if (inner) {
      locals = static_cast<staticarray*>(
          gc_pool::make_interior(c, gc_pool::header_of(innerLocals(c, size, localCount)),
                                 static_cast<uint16_t>(staticarray_tag->type_index), localsSize));
      locals->hdr.size = localsSize;
      locals->hdr.type = global_staticarray_proto->type;
      locals->begin = locals->slots;
      locals->limit = locals->slots + localCount;
    } else {
      if (th) th->pool.push_pinned(c);
      locals = prim_alloc_staticarray(slot, localCount);
      if (th) th->pool.pop_pinned();
    }
    startLocals(locals);
    c->locals = locals;
  }
  if (slots) c->stack_base = c->stack_top = reinterpret_cast<protean*>(c + 1);
  // Only a method's entry links its frame into nothing but the call chain;
  // every other capture may hold on to the frames alive now.
  finishFrame(th, c, method);
  return c;
}

}  // namespace

extern "C" capture* prim_alloc_capture(vessa_thread** slot, int32_t n, int32_t m, int32_t blocks, int32_t kind) {
  static_assert(sizeof(capture) % 8 == 0, "operand-stack slots start right after the record");
  uint32_t slots = n > 0 ? static_cast<uint32_t>(n) : 0;
  uint32_t localCount = m > 0 ? static_cast<uint32_t>(m) : 0;
  bool method = kind == capture_kind_method;
  vessa_thread* th = threadOf(slot);
  if (method && blocks <= 0 && th && th->spare_count)
    if (capture* c = reviveSpare(th, slots, localCount)) return c;
  return newCapture(slot, slots, localCount, th && localCount && blocks <= 0, method);
}

extern "C" void prim_count_block(vessa_thread** slot, capture* c, void* count) {
  auto* live = static_cast<gc_live_count*>(count);
  c->flags |= capture_flag_counted;
  c->escape_mark = reinterpret_cast<uintptr_t>(live);
  if (vessa_thread* th = threadOf(slot))
    th->pool.count_live(c, live);
  else
    live->fetch_add(1, std::memory_order_relaxed);
}

extern "C" void prim_capture_set_local_names(vessa_thread**, capture* c, const char* names) { c->local_names = names; }

// ---------------------------------------------------------------------------
// The pending call

extern "C" void prim_move_stack_to_dispatch(vessa_thread** slot, uint32_t n, staticarray* params) {
  params->end = params->begin + n;
  if (!n) return;
  capture* cur = (*slot)->current;
  cur->stack_top -= n;
  std::memcpy(params->begin, cur->stack_top, n * sizeof(protean));
}

extern "C" void prim_staticarray_append(vessa_thread**, staticarray* a, protean value) { *a->end++ = value; }

std::u16string callArgumentTypes(const vessa_thread* thread) {
  std::u16string text;
  const staticarray* a = thread->dispatch_params;
  for (const protean* v = a->begin; v != a->end; ++v) {
    if (v != a->begin) text += u", ";
    text += prim_type(*v)->name;
  }
  return text;
}

extern "C" void* prim_dispatch(vessa_thread** slot, tag* name) {
  vessa_thread* th = *slot;
  if (!th->dispatch_type) return name->unbound_dispatcher(slot);
  th->dispatch_type = typeOfValue(th->self);
  th->call_tag = name;
  return th->dispatch_type->dispatcher(slot);
}

// ---------------------------------------------------------------------------
// Ending and returning

extern "C" void* prim_end_of_function(vessa_thread** slot) {
  endCurrent(slot, true);
  return reinterpret_cast<void*>((*slot)->current->entry);
}

extern "C" void* prim_end_of_function_cache(vessa_thread** slot) {
  prim_cache_capture(slot, endCurrent(slot, false));
  return reinterpret_cast<void*>((*slot)->current->entry);
}

// A frame nothing outside the call chain can have seen (its thread's escape
// count is what it was when the frame was made) is dead once its method
// ends: its block goes straight back to the pool, where the next call finds
// it still in the cache.
extern "C" void prim_cache_capture(vessa_thread** slot, capture* c) {
  vessa_thread* th = *slot;
  if (!(c->flags & capture_flag_recyclable) || c->escape_mark != th->frame_escapes) return;
  // Kept whole when its locals are its own.
  uint32_t size = c->hdr.size;
  auto* at = reinterpret_cast<char*>(c->locals);
  if (th->spare_count < th->spare_capacity &&
      (!at || (at > reinterpret_cast<char*>(c) && at < reinterpret_cast<char*>(c) + size))) {
    th->spare_frames[th->spare_count++] = {c, size};
    return;
  }
  th->pool.free(c);
}

extern "C" void* prim_capture_return(vessa_thread** slot, protean value, uint32_t mode, vessa9_func resume) {
  vessa_thread* th = *slot;
  capture* cur = th->current;
  // The common return of a block without a home (a query's lambda, a
  // literal block called as a value): straight to its caller, the next
  // frame of the chain, so no handler lies between.
  if (cur && !cur->home && cur->continuation &&
      (mode == capture_return_return || mode == capture_return_returnhome)) {
    if (resume)
      cur->entry = resume;
    else if (cur->restart)
      cur->entry = cur->restart;
    capture* next = cur->continuation;
    th->current = next;
    next->returned = value;
    return reinterpret_cast<void*>(next->entry);
  }
  noteChainMove(th);
  capture* target = nullptr;
  if (mode == capture_return_into) {
    target = as_object<capture>(value);
    value = voidWord();
  }
  if (cur) {
    if (resume)
      cur->entry = resume;
    else if (mode != capture_return_yield && mode != capture_return_into && cur->restart)
      cur->entry = cur->restart;
    capture* home = cur->home;
    switch (mode) {
      case capture_return_return:
      case capture_return_yield:
        target = home ? home->continuation : cur->continuation;
        if (home && mode == capture_return_yield) home->home = cur;
        break;
      case capture_return_returnhome:
      case capture_return_yieldhome:
        target = home ? home : cur->continuation;
        break;
      default:
        break;
    }
  }
  if (!target) return prim_dispatch_failure(slot, -1, kUnableToReturnHome);
  // A handler is the continuation of the frame it guards, so a return out
  // of a handle_failure block of that frame's own lands on the handler's
  // frame: the failure ends there, and the value goes on to the caller.
  bool returns = mode == capture_return_return;
  bool endsFailure = returns && takesHandledFailureUp(target);
  if (endsFailure) target = target->continuation;

  capture* first = nullptr;
  capture* last = nullptr;
  if (cur && target != cur) {
    if (!walkToTarget(
            cur, target,
            [&](capture* frame) {
              if (!first) first = frame;
            },
            [&](capture* frame) { endsFailure = endsFailure || (returns && takesHandledFailureUp(frame)); }))
      return prim_dispatch_failure(slot, -1, kUnableToReturnHome);
    // Every pending handler runs, innermost first, before control reaches
    // the target: each handler block continues into the next frame met.
    if (first)
      walkToTarget(
          cur, target,
          [&](capture* frame) {
            if (last) last->home->continuation = frame;
            last = frame;
          },
          [](capture*) {});
  }
  // A block's return leaves its home for good: a home that is entered again
  // (a code block run once more) must start over, not resume after the call
  // that was under way when the block returned out of it.
  if (mode == capture_return_return && cur && cur->home && cur->home != target && cur->home->restart)
    resetToRestart(cur->home);
  if (endsFailure) endHandledFailure(th);
  capture* next = target;
  if (first) {
    last->home->continuation = target;
    next = first;
  }
  th->current = next;
  next->returned = value;
  return reinterpret_cast<void*>(next->entry);
}

extern "C" void* prim_capture_return_constrained(vessa_thread** slot, protean value, uint32_t mode,
                                                 vessa9_func resume, tag* t) {
  capture* cur = (*slot)->current;
  if (cur && cur->home && t && t != any_tag && !vessa_isa_tag(value, t)) {
    std::u16string message = u"Type constraint failed. Method can return only ";
    message += t->name;
    message += u", but given ";
    message += prim_type(value)->name;
    return prim_dispatch_failure(slot, -1, message.c_str());
  }
  return prim_capture_return(slot, value, mode, resume);
}

// ---------------------------------------------------------------------------
// Small entry points

extern "C" void prim_complete_signature(protean sig, vessa9_func entry) { as_object<signature>(sig)->entry = entry; }

extern "C" int32_t* prim_string_getptr(vessa_string* s) { return s->text.str().data(); }

extern "C" void prim_note_frame_escape(vessa_thread** slot) { noteFrameEscape(*slot); }

extern "C" void* prim_debug_stop(vessa_thread** slot, vessa9_func resume, uint32_t bits, uint32_t line,
                                 uint32_t column, const char16_t* file) {
  vessa_thread* th = *slot;
  capture* cur = th->current;
  capture* debugger = th->debugger;
  if (!debugger || !cur || line == 0 || !file || !file[0]) return nullptr;
  // The frame holds the position the debugger describes and steps by.
  cur->source_file = file;
  cur->line = static_cast<uint16_t>(line);
  cur->column = static_cast<uint16_t>(column);
  th->debug_entry = cur->entry;
  th->flags |= bits;
  noteChainMove(th);
  debugger->continuation = cur;
  debugger->restart = resume;
  th->current = debugger;
  return reinterpret_cast<void*>(debugger->entry);
}
