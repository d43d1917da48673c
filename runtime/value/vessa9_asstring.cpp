// String forms of values by kind, the literal fill primitives of strings and
// bytes, and writing values to standard output.
#include "runtime/value/vessa9_asstring.h"

#include <gmp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_decimal_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Numbers are formatted on the stack; only a heap integer longer than this
// needs a buffer of its own.
constexpr size_t kNumberBuffer = 1024;

void appendFormatted(unistring_t& out, const char* format, auto value) {
  char text[kNumberBuffer];
  int n = std::snprintf(text, sizeof text, format, value);
  if (n > 0) out.appendC(text, static_cast<uint32_t>(std::min<size_t>(n, sizeof text - 1)));
}

// Decodes in pieces that end on a sequence boundary, so that a buffer longer
// than one decoding call takes still decodes as a whole.
void appendUtf8(unistring_t& out, const std::string& bytes) {
  constexpr size_t kPiece = size_t(1) << 30;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > kPiece) {
    size_t cut = kPiece;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(p[cut]) & 0xC0) == 0x80; ++back) --cut;
    out.appendC(p, static_cast<uint32_t>(cut));
    p += cut;
    left -= cut;
  }
  out.appendC(p, static_cast<uint32_t>(left));
}

bool isContainer(const any* o) {
  const tag* kind = o->type->name;
  if (kind == staticarray_tag) {
    auto* a = reinterpret_cast<const staticarray*>(o);
    return a->begin != a->end;
  }
  return kind == array_tag || kind == pair_tag || kind == keyword_tag;
}

size_t childCount(const any* o) {
  const tag* kind = o->type->name;
  if (kind == staticarray_tag) {
    auto* a = reinterpret_cast<const staticarray*>(o);
    return static_cast<size_t>(a->end - a->begin);
  }
  if (kind == array_tag) {
    auto& v = reinterpret_cast<const vessa_array*>(o)->elements;
    return static_cast<size_t>(v.end - v.begin);
  }
  return kind == pair_tag ? 2 : 1;
}

protean childAt(const any* o, size_t i) {
  const tag* kind = o->type->name;
  if (kind == staticarray_tag) return reinterpret_cast<const staticarray*>(o)->begin[i];
  if (kind == array_tag) return reinterpret_cast<const vessa_array*>(o)->elements.begin[i];
  if (kind == pair_tag) {
    auto* p = reinterpret_cast<const pair*>(o);
    return i == 0 ? p->first : p->second;
  }
  return reinterpret_cast<const keyword*>(o)->value;
}

void appendOpening(unistring_t& out, const any* o) {
  const tag* kind = o->type->name;
  if (kind == staticarray_tag) {
    out.appendC("(: ");
  } else if (kind == array_tag) {
    out.appendC("array(");
  } else if (kind == pair_tag) {
    out.appendC("pair(");
  } else {
    appendTagText(out, reinterpret_cast<const keyword*>(o)->name);
    out.appendC(":");
  }
}

// The text of an object that holds no values shown in its own string form.
void appendLeaf(unistring_t& out, const any* o) {
  if (appendPlainText(out, o)) return;
  const tag* kind = o->type->name;
  if (kind == bytes_tag) {
    appendUtf8(out, reinterpret_cast<const vessa_bytes*>(o)->buffer);
  } else if (kind == staticarray_tag) {
    out.appendC("(: )");
  } else if (kind == signature_tag) {
    appendSignatureText(out, reinterpret_cast<const signature*>(o));
  } else {
    // capture, memberstream, sourcefile, opaque values, user types.
    appendTagText(out, kind);
  }
}

// One outermost conversion. Each open container keeps the position of its
// next child; the walk goes down by pushing and back up by popping, so the
// native stack stays flat whatever the nesting.
class StringForm {
 public:
  StringForm(unistring_t& out, asstring_cycle_set* cycles) : out_(out), cycles_(cycles) {}

  void run(protean value) {
    append(value);
    while (!open_.empty()) {
      Open& top = open_.back();
      if (top.next == childCount(top.object)) {
        if (top.object->type->name != keyword_tag) out_.appendC(")");
        cycles_->erase(top.id);
        open_.pop_back();
        continue;
      }
      if (top.next) out_.appendC(", ");
      protean child = childAt(top.object, top.next++);
      append(child);  // may push, which moves top
    }
  }

 private:
  struct Open {
    const any* object;
    uint64_t id;
    size_t next;
  };

  void append(protean value) {
    if (vessa_is_inline_int(value)) return appendDecimal(out_, vessa_unbox_int(value));
    if (vessa_is_decimal(value)) return appendDecimalValue(out_, vessa_unbox_decimal(value));
    const auto* o = as_object<const any>(value);
    if (!isContainer(o)) return appendLeaf(out_, o);
    const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(o));
    if (!cycles_) cycles_ = &own_.emplace();
    if (!cycles_->insert(id).second) {
      out_.appendC("CYCLE_");
      appendFormatted(out_, "%llu", static_cast<unsigned long long>(id));
      return;
    }
    appendOpening(out_, o);
    open_.push_back({o, id, 0});
  }

  unistring_t& out_;
  asstring_cycle_set* cycles_;
  std::optional<asstring_cycle_set> own_;
  std::vector<Open> open_;
};

bool isStringNamed(protean value) { return vessa_is_object(value) && object_type(value)->name == string_tag; }

}  // namespace

// A zero of either sign prints unsigned, as the keyword form of
// decimal->asString prints it without keywords.
void appendDecimalValue(unistring_t& out, double value) { appendFormatted(out, "%lf", value == 0.0 ? 0.0 : value); }

void appendHeapInteger(unistring_t& out, const vessa_integer* i) {
  char text[kNumberBuffer];
  if (int64_t v; heapInt64(i, &v)) {
    std::to_chars_result r = std::to_chars(text, std::end(text), v);
    out.appendC(text, static_cast<uint32_t>(r.ptr - text));
    return;
  }
  int n = gmp_snprintf(text, sizeof text, "%Zd", i->value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof text) {
    out.appendC(text, static_cast<uint32_t>(n));
    return;
  }
  std::string digits(static_cast<size_t>(n) + 1, '\0');
  gmp_snprintf(digits.data(), digits.size(), "%Zd", i->value);
  out.appendC(digits.data(), static_cast<uint32_t>(n));
}

bool appendPlainText(unistring_t& out, const any* o) {
  const tag* kind = o->type->name;
  if (kind == null_tag || kind == void_tag) return true;
  if (kind == boolean_tag) {
    out.appendC(o == global_true_proto ? "true" : "false");
  } else if (kind == integer_tag) {
    appendHeapInteger(out, reinterpret_cast<const vessa_integer*>(o));
  } else if (kind == decimal_tag) {
    appendDecimalValue(out, reinterpret_cast<const vessa_decimal*>(o)->value);
  } else if (kind == string_tag) {
    out.str().append(reinterpret_cast<const vessa_string*>(o)->text.str());
  } else if (kind == tag_tag) {
    appendTagText(out, reinterpret_cast<const tag*>(o));
  } else {
    return false;
  }
  return true;
}

void appendTagText(unistring_t& out, const tag* name) {
  if (name && name->name) out.appendU(name->name);
}

void appendDecimal(unistring_t& out, int64_t number) {
  StringText& text = out.str();
  const size_t at = text.size();
  const size_t length = decimalLength(number);
  writeDecimal(text.resizeForOverwrite(at + length) + at, number, length);
}

void appendSignatureText(unistring_t& out, const signature* s) {
  if (s->owner && s->owner != unbound_tag) {
    appendTagText(out, s->owner);
    out.appendC("->");
  }
  appendTagText(out, s->name);
  out.appendC("(");
  int32_t count = s->required_count + s->optional_count + s->keyword_count;
  for (int32_t i = 0; i < count; ++i) {
    const param& p = s->params[i];
    if (i) out.appendC(", ");
    if (p.flags & param_flag_keyword) out.appendC("-");
    appendTagText(out, p.name);
    if (p.type && p.type != any_tag) {
      out.appendC("::");
      appendTagText(out, p.type);
    }
    if (p.flags & param_flag_optional) out.appendC(" =?");
  }
  if (s->rest) {
    if (count) out.appendC(", ");
    out.appendC("...");
    if (s->rest != rest_tag) appendTagText(out, s->rest);
  }
  out.appendC(")");
}

void _asstring(protean value, unistring_t& text, asstring_cycle_set* cycles) { StringForm(text, cycles).run(value); }

extern "C" void prim_asstringtype(vessa_thread**, unistring_t* text, protean value) { _asstring(value, *text); }

extern "C" protean prim_asstring(vessa_thread** slot, protean value) {
  if (isStringNamed(value)) return value;
  unistring_t text;
  _asstring(value, text);
  // The value is not needed past this point, so the allocation may collect it.
  protean result = ascopyBuiltin(slot, string_tag);
  as_object<vessa_string>(result)->text.str().swap(text.str());
  return result;
}

extern "C" void prim_string_appendstring(vessa_thread**, vessa_string* s, protean value) {
  // Appending a string's text to itself is safe; any other form is built
  // apart first, since it may contain s.
  if (isStringNamed(value)) {
    s->text.str().append(as_object<vessa_string>(value)->text.str());
    return;
  }
  unistring_t text;
  _asstring(value, text);
  s->text.str().append(text.str());
}

extern "C" void prim_stdout(vessa_thread**, protean value) {
  if (vessa_is_decimal(value)) {
    std::printf("%.9lf", vessa_unbox_decimal(value));
    return;
  }
  if (vessa_is_inline_int(value)) {
    std::printf("%lld", static_cast<long long>(vessa_unbox_int(value)));
    return;
  }
  std::string utf8;
  if (isStringNamed(value)) {
    as_object<vessa_string>(value)->text.toUTF8(utf8, -1, nullptr);
  } else {
    unistring_t text;
    _asstring(value, text);
    text.toUTF8(utf8, -1, nullptr);
  }
  std::fputs(utf8.c_str(), stdout);
  std::fflush(stdout);
}

extern "C" void prim_string_setptr(vessa_string* s, const char16_t* text) {
  s->text.clear();
  s->text.appendU(text);
}

extern "C" protean prim_string_literal(vessa_thread** slot, const int32_t* text, uint32_t count) {
  // What a copy of the string prototype is, made without the general copy's
  // walk: the prototype's header and the code points, written once.
  vessa_string* s = newStringOfLength(slot, count);
  copyCodePoints(s->text.str().data(), text, count);
  return object_word(s);
}

extern "C" void prim_string_appendptr(vessa_string* s, const char16_t* text) { s->text.appendU(text); }

extern "C" void prim_bytes_setptr(vessa_bytes* b, const uint8_t* data, uint32_t length) {
  b->buffer.clear();
  b->marker = 0;
  prim_bytes_appendptr(b, data, length);
}

// What the append grows the buffer by counts toward the bytes' pool's next
// collection, as a bytes' own edits count it: data-source modules fill
// every field they answer as bytes this way.
extern "C" void prim_bytes_appendptr(vessa_bytes* b, const uint8_t* data, uint32_t length) {
  if (!length) return;
  const size_t before = b->buffer.capacity();
  b->buffer.append(reinterpret_cast<const char*>(data), length);
  countBytesGrowth(b, before);
}
