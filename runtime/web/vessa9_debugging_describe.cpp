// What the debugger tells its controller about the debuggee: frame
// descriptions, the stack, and value descriptions of a frame's locals, the
// thread's variables or self's data members, with the objects met once per
// top-level value shown as cycles after their first description.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/web/vessa9_debugging.h"

namespace {

constexpr int32_t kWholeStack = -1;
constexpr uint32_t kStackFrames = 100;
constexpr uint32_t kFrameElements = 6;
constexpr uint32_t kValueElements = 4;

enum : int32_t { context_locals = 0, context_thread_variables = 1, context_members = 2 };

// A new string of UTF-16 text (none gives the empty string), or of a text.
protean debugStringOf(vessa_thread** slot, const char16_t* text) {
  vessa_string* s = newString(slot);
  if (text) prim_string_setptr(s, text);
  return object_word(s);
}
protean debugStringOf(vessa_thread** slot, unistring_t&& text) {
  vessa_string* s = newString(slot);
  s->text = std::move(text);
  return object_word(s);
}
const char16_t* debugTagText(const tag* t) { return t ? t->name : nullptr; }

bool isDebugType(protean v, const any* proto) { return vessa_is_object(v) && object_type(v) == proto->type; }

// The values a description never enters into its cycle set.
bool neverACycle(protean v) {
  if (!vessa_is_object(v)) return true;  // inline integers and decimals
  const struct type* t = object_type(v);
  for (const any* proto : {global_void_proto, global_null_proto, global_tag_proto, global_signature_proto,
                           global_true_proto, global_false_proto, global_bytes_proto, global_string_proto,
                           global_integer_proto, global_decimal_proto, global_sourcefile_proto, global_opaque_proto})
    if (t == proto->type) return true;
  if (t == global_staticarray_proto->type) {
    const staticarray* a = as_object<staticarray>(v);
    return a->begin == a->end;
  }
  return false;
}

// One part still to describe: its name and value.
struct Part {
  unistring_t name;
  protean value;
};

// The parts of a container value, in order; none for other values.
std::vector<Part> partsOf(protean v, bool& container) {
  std::vector<Part> parts;
  container = true;
  auto numbered = [&](const protean* begin, const protean* end) {
    for (const protean* p = begin; p != end; ++p) {
      unistring_t name;
      appendDecimal(name, (p - begin) + 1);
      parts.push_back({std::move(name), *p});
    }
  };
  if (isDebugType(v, global_pair_proto)) {
    const pair* p = as_object<pair>(v);
    unistring_t first, second;
    parts.push_back({std::move(first.appendC("first")), p->first});
    parts.push_back({std::move(second.appendC("second")), p->second});
  } else if (isDebugType(v, global_staticarray_proto)) {
    const staticarray* a = as_object<staticarray>(v);
    numbered(a->begin, a->end);
  } else if (isDebugType(v, global_array_proto)) {
    const value_vector& e = as_object<vessa_array>(v)->elements;
    numbered(e.begin, e.end);
  } else if (vessa_is_object(v) && (object_type(v)->flags & type_flag_user)) {
    const struct type* t = object_type(v);
    for (uint32_t i = 0; i < t->data_member_count; ++i) {
      unistring_t name;
      appendTagText(name, t->data_members[i].name);
      parts.push_back({std::move(name), memberOf(as_object<any>(v), t->data_members[i])});
    }
  } else {
    container = false;
  }
  return parts;
}

// The summary of a value that is not met again.
protean summaryOf(vessa_thread** slot, protean v, size_t partCount) {
  unistring_t text;
  if (isDebugType(v, global_pair_proto)) {
    text.appendC("pair(");
    appendTagText(text, prim_type(as_object<pair>(v)->first));
    text.appendC(",");
    appendTagText(text, prim_type(as_object<pair>(v)->second));
    text.appendC(")");
  } else if (isDebugType(v, global_staticarray_proto) || isDebugType(v, global_array_proto)) {
    text.appendC(isDebugType(v, global_array_proto) ? "array[" : "staticarray[");
    appendDecimal(text, static_cast<int64_t>(partCount));
    text.appendC("]");
  } else if (isDebugType(v, global_string_proto) || isDebugType(v, global_bytes_proto)) {
    return v;
  } else if (vessa_is_object(v) && (object_type(v)->flags & type_flag_user)) {
    appendTagText(text, object_type(v)->name);
  } else {
    return prim_asstring(slot, v);
  }
  return debugStringOf(slot, std::move(text));
}

// A value's description, built depth first with a work list of its own, so
// that nesting depth is bounded by memory rather than by the native stack.
// Each description is made inside its parent's parts, which keeps it
// reachable while its own elements are made; the top one stays pinned.
class ValueDescriber {
 public:
  explicit ValueDescriber(vessa_thread** slot) : slot_(slot) {}

  protean describe(unistring_t&& name, protean value) {
    gc_pool& pool = (*slot_)->pool;
    staticarray* top = prim_alloc_staticarray(slot_, kValueElements);
    pool.push_pinned(top);
    fill(top, std::move(name), value);
    while (!work_.empty()) {
      Pending& p = work_.back();
      if (p.next == p.parts.size()) {
        work_.pop_back();
        continue;
      }
      Part part = std::move(p.parts[p.next++]);
      staticarray* into = p.into;
      staticarray* d = prim_alloc_staticarray(slot_, kValueElements);
      *into->end++ = object_word(d);
      fill(d, std::move(part.name), part.value);
    }
    pool.pop_pinned();
    return object_word(top);
  }

 private:
  struct Pending {
    staticarray* into;  // the parts array being filled
    std::vector<Part> parts;
    size_t next;
  };

  // Elements 0 to 3 of d, which is reachable; a container's parts go on the
  // work list.
  void fill(staticarray* d, unistring_t&& name, protean v) {
    *d->end++ = debugStringOf(slot_, std::move(name));
    *d->end++ = debugStringOf(slot_, debugTagText(prim_type(v)));
    if (!neverACycle(v) && !seen_.insert(prim_anyself(v)).second) {
      unistring_t cycle;
      *d->end++ = debugStringOf(slot_, std::move(cycle.appendC("<CYCLE DETECTED>")));
      *d->end++ = voidWord();
      return;
    }
    bool container = false;
    std::vector<Part> parts = partsOf(v, container);
    *d->end++ = summaryOf(slot_, v, parts.size());
    if (!container) {
      *d->end++ = voidWord();
      return;
    }
    staticarray* into = prim_alloc_staticarray(slot_, static_cast<uint32_t>(parts.size()));
    *d->end++ = object_word(into);
    if (!parts.empty()) work_.push_back({into, std::move(parts), 0});
  }

  vessa_thread** slot_;
  std::unordered_set<const any*> seen_;
  std::vector<Pending> work_;
};

// The named values of a context, each described with a set of its own,
// in a staticarray of the pool.
protean describeAll(vessa_thread** slot, std::vector<Part>& named) {
  gc_pool& pool = (*slot)->pool;
  staticarray* all = prim_alloc_staticarray(slot, static_cast<uint32_t>(named.size()));
  pool.push_pinned(all);
  for (Part& p : named) {
    protean d = ValueDescriber(slot).describe(std::move(p.name), p.value);
    *all->end++ = d;
  }
  pool.pop_pinned();
  return object_word(all);
}

}  // namespace

protean debugDescribeFrame(vessa_thread** slot, const capture* frame) {
  gc_pool& pool = (*slot)->pool;
  staticarray* d = prim_alloc_staticarray(slot, kFrameElements);
  pool.push_pinned(d);
  *d->end++ = debugStringOf(slot, frame->dispatch_type ? debugTagText(frame->dispatch_type->name) : nullptr);
  *d->end++ = debugStringOf(slot, debugTagText(frame->called_name));
  *d->end++ = debugStringOf(slot, frame->source_file);
  *d->end++ = vessa_box_int(frame->line);
  *d->end++ = vessa_box_int(frame->column);
  *d->end++ = object_word(prim_type(frame->returned));
  pool.pop_pinned();
  return object_word(d);
}

protean debugDescribeStack(vessa_thread** slot, capture* frame, int32_t depth) {
  if (depth != kWholeStack) return debugDescribeFrame(slot, debugFrameUp(frame, depth));
  gc_pool& pool = (*slot)->pool;
  staticarray* all = prim_alloc_staticarray(slot, kStackFrames);
  pool.push_pinned(all);
  uint32_t looked = 0;
  for (const capture* f = frame; f && looked < kStackFrames; f = debugFrameAbove(f), ++looked)
    if (f->source_file && f->source_file[0]) {
      protean d = debugDescribeFrame(slot, f);
      *all->end++ = d;
    }
  pool.pop_pinned();
  return object_word(all);
}

protean debugDescribeContext(vessa_thread** slot, capture* frame, int32_t kind) {
  std::vector<Part> named;
  if (kind == context_locals && frame->local_names && frame->locals) {
    // One name per local: names beyond the frame's locals have none to show.
    const std::string names(frame->local_names);
    const staticarray* locals = frame->locals;
    size_t at = 0;
    for (const protean* v = locals->begin; v != locals->end && at <= names.size() && !names.empty(); ++v) {
      size_t comma = names.find(',', at);
      if (comma == std::string::npos) comma = names.size();
      unistring_t name;
      decodeUTF8Text(*slot, names.substr(at, comma - at), name);
      named.push_back({std::move(name), *v});
      at = comma + 1;
    }
  } else if (kind == context_thread_variables && (*slot)->threadvars) {
    (*slot)->threadvars->forEach([&](const tag* name, protean value) {
      unistring_t text;
      appendTagText(text, name);
      named.push_back({std::move(text), value});
    });
  } else if (kind == context_members && vessa_is_object(frame->self)) {
    const struct type* t = object_type(frame->self);
    for (uint32_t i = 0; i < t->data_member_count; ++i) {
      unistring_t text;
      appendTagText(text, t->data_members[i].name);
      named.push_back({std::move(text), memberOf(as_object<any>(frame->self), t->data_members[i])});
    }
  }
  return describeAll(slot, named);
}

protean debugDescribeValue(vessa_thread** slot, protean name, protean value) {
  unistring_t text = as_object<vessa_string>(name)->text;
  return ValueDescriber(slot).describe(std::move(text), value);
}
