// Natives of the tag type: names made from text, their ordering, and the
// reflection of the type a name stands for (its prototype and its
// documentation comment).
#include <unicode/unistr.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_retired.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

tag* selfTag(vessa_thread** slot) { return as_object<tag>((*slot)->self); }

const int32_t* textOf(protean string) { return as_object<vessa_string>(string)->text.data(); }

// The type's dispatch data when the tag names a type, else null.
type_dispatch_data* namedType(tag* name) {
  if (!name->type_index) return nullptr;
  return globalRuntime->prototype(name->type_index)->type->dispatch;
}

void* notAType(vessa_thread** slot, tag* name) {
  unistring_t text;
  text.appendU(name->name);
  text.appendC(" does not name a type");
  return raiseFailure(slot, -1, std::move(text));
}

// The documentation comment as a nul-terminated UTF-16 copy on the native
// heap; code points that UTF-16 cannot carry become U+FFFD.
char16_t* utf16Copy(const unistring_t& text) {
  icu::UnicodeString units = icu::UnicodeString::fromUTF32(text.data(), static_cast<int32_t>(text.size()));
  size_t n = static_cast<size_t>(units.length());
  auto* copy = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, units.getBuffer(), n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

// tag(s), the unbound creator from text.
void* tag_oncreatestr(vessa_thread** slot) {
  return nativeReturn(slot, object_word(prim_gettag_u32(textOf(nativeArg(slot, 0)))));
}

// tag_exists(s): interns nothing.
void* tag_exists(vessa_thread** slot) {
  tag* found = prim_tag_exists_u32(textOf(nativeArg(slot, 0)));
  return nativeReturn(slot, found ? object_word(found) : voidWord());
}

// Code units compared case-sensitively, although tags are not; a name that
// is a proper prefix of the other orders after it.
void* tag_oncompare(vessa_thread** slot) {
  tag* a = selfTag(slot);
  tag* b = as_object<tag>(nativeArg(slot, 0));
  int result = 0;
  for (size_t i = 0; a != b; ++i) {
    char16_t x = a->name[i], y = b->name[i];
    if (x != y) {
      result = !x ? 1 : !y ? -1 : x < y ? -1 : 1;
      break;
    }
    if (!x) break;
  }
  return nativeReturn(slot, vessa_box_int(result));
}

void* tag_istype(vessa_thread** slot) {
  return nativeReturn(slot, object_word(selfTag(slot)->type_index ? global_true_proto : global_false_proto));
}

// The prototype itself, not a copy; a placeholder's is its empty prototype.
void* tag_gettype(vessa_thread** slot) {
  tag* name = selfTag(slot);
  if (!name->type_index) return notAType(slot, name);
  return nativeReturn(slot, object_word(globalRuntime->prototype(name->type_index)));
}

void* tag_doccomment(vessa_thread** slot) {
  tag* name = selfTag(slot);
  type_dispatch_data* d = namedType(name);
  if (!d) return notAType(slot, name);
  const char16_t* doc = __atomic_load_n(&d->doc_comment, __ATOMIC_ACQUIRE);
  protean s = ascopyBuiltin(slot, string_tag);
  if (doc) as_object<vessa_string>(s)->text.appendU(doc);
  return nativeReturn(slot, s);
}

// Readers on other threads may hold the old comment: it is retired, not
// freed.
void* tag_setdoccomment(vessa_thread** slot) {
  if (!globalRuntime->retainComments()) return nativeReturn(slot, voidWord());
  tag* name = selfTag(slot);
  protean text = nativeArg(slot, 0);
  type_dispatch_data* d = namedType(name);
  if (!d) return notAType(slot, name);
  char16_t* old =
      __atomic_exchange_n(&d->doc_comment, utf16Copy(as_object<vessa_string>(text)->text), __ATOMIC_ACQ_REL);
  if (old) vessa9_retire(old);
  return nativeReturn(slot, text);
}

}  // namespace

void tag_init_builtins() {
  tag* t = tag_tag;
  tag* string = string_tag;
  vessa9_register_natives({
      {unbound_tag, u"tag", tag_oncreatestr, {string}},
      {t, u"oncompare", tag_oncompare, {t}},
      {t, u"gettype", tag_gettype, {}},
      {t, u"istype", tag_istype, {}},
      {t, u"doccomment", tag_doccomment, {}},
      {t, u"doccomment=", tag_setdoccomment, {string}},
      {unbound_tag, u"tag_exists", tag_exists, {string}},
  });
}
