// Script text crossing into ICU and back.
#include "runtime/text/vessa9_icutext.h"

#include <unicode/uchar.h>

#include <cstring>

#include "runtime/text/bi_string.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

// Converts script text, held as 32-bit code points, to ICU's UTF-16 strings and back, and builds
// the results that natives hand to their caller. Results are made first as pool strings, then
// filled, then passed to nativeReturn.
icu::UnicodeString icuText(const unistring_t& text) {
  // fromUTF32 substitutes U+FFFD for what UTF-16 cannot carry, as a
  // UTF-32 converter would.
  return icu::UnicodeString::fromUTF32(text.data(), static_cast<int32_t>(text.size()));
}

void appendIcuText(unistring_t& out, const icu::UnicodeString& units) {
  out.appendU(units.getBuffer(), static_cast<uint32_t>(units.length()));
}

void* returnIcuText(vessa_thread** slot, const icu::UnicodeString& units) {
  vessa_string* result = newString(slot);
  appendIcuText(result->text, units);
  return nativeReturn(slot, object_word(result));
}

bool equalsCaseless(const unistring_t& text, const char* word) {
  const size_t n = std::strlen(word);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (foldSimple(text.data()[i]) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

staticarray* newStringArray(vessa_thread** slot, size_t n, const std::function<void(size_t, unistring_t&)>& fill) {
  staticarray* array = prim_alloc_staticarray(slot, static_cast<uint32_t>(n));
  vessa_thread* th = *slot;
  th->pool.push_pinned(array);
  for (size_t k = 0; k < n; ++k) {
    vessa_string* s = newString(slot);
    // Held by the array before the next string is made.
    *array->end++ = object_word(s);
    fill(k, s->text);
  }
  // Takes off the latest pin, so fill must leave the pins as it found them.
  th->pool.pop_pinned();
  return array;
}

void* returnVoidResult(vessa_thread** slot) { return nativeReturn(slot, object_word(global_void_proto)); }
