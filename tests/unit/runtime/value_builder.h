// Builds values by hand in one test thread's pool, each kept alive until the
// builder goes: texts, pairs, keywords, staticarrays, arrays and nestings of
// them a million deep.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "tests/unit/runtime/test_runtime.h"

// The container kinds a nesting is built of.
enum class Nesting { staticarray, array, pair };

class ValueBuilder {
 public:
  explicit ValueBuilder(TestThread& thread) : thread_(thread) {}
  ~ValueBuilder() {
    for (size_t i = 0; i < pinned_; ++i) thread_.pool().pop_pinned();
  }
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  vessa_thread** slot() { return thread_.slot(); }

  protean keep(protean w) {
    if (!vessa_is_object(w)) return w;
    thread_.pool().push_pinned(vessa_unbox_object(w));
    ++pinned_;
    return w;
  }
  protean make(tag* t) { return keep(prim_ascopy_name(slot(), t)); }
  protean text(const char16_t* s) {
    protean w = make(string_tag);
    as_object<vessa_string>(w)->text.appendU(s);
    return w;
  }
  protean bytes(const std::string& raw) {
    protean w = make(bytes_tag);
    as_object<vessa_bytes>(w)->buffer = raw;
    return w;
  }
  protean heapInteger(const char* digits) {
    return keep(prim_alloc_reified_integer64_chars(slot(), digits, 10));
  }
  protean pairOf(protean first, protean second) {
    protean w = make(pair_tag);
    as_object<pair>(w)->first = first;
    as_object<pair>(w)->second = second;
    return w;
  }
  protean keywordOf(const char16_t* name, protean value) {
    protean w = make(keyword_tag);
    as_object<keyword>(w)->name = prim_gettag(name);
    as_object<keyword>(w)->value = value;
    return w;
  }
  protean staticarrayOf(const std::vector<protean>& values) {
    staticarray* a = prim_alloc_staticarray(slot(), static_cast<uint32_t>(values.size()));
    for (protean v : values) *a->end++ = v;
    return keep(object_word(a));
  }
  protean arrayOf(const std::vector<protean>& values) {
    protean w = make(array_tag);
    setElements(w, values);
    return w;
  }
  // The element storage is the native buffer the array's destructor frees.
  static void setElements(protean array, const std::vector<protean>& values) {
    auto& e = as_object<vessa_array>(array)->elements;
    std::free(e.begin);
    e = {};
    if (values.empty()) return;
    e.begin = static_cast<protean*>(std::malloc(values.size() * sizeof(protean)));
    e.end = e.cap = e.begin + values.size();
    std::copy(values.begin(), values.end(), e.begin);
  }

  // depth containers of one kind around inner, each holding the next as its
  // only (for a pair: first) value; a pair's second is the integer 2. Only
  // the outermost stays pinned: it holds the rest.
  protean nested(Nesting kind, int depth, protean inner) {
    protean value = inner;
    for (int n = 0; n < depth; ++n) {
      protean outer = one(kind, value);
      thread_.pool().pop_pinned();
      --pinned_;
      if (n) {
        thread_.pool().pop_pinned();
        --pinned_;
      }
      keep(outer);
      value = outer;
    }
    return value;
  }

  // The only (or first) value of a container that nested made.
  static protean inside(protean container) {
    const tag* kind = object_type(container)->name;
    if (kind == staticarray_tag) return as_object<staticarray>(container)->begin[0];
    if (kind == array_tag) return as_object<vessa_array>(container)->elements.begin[0];
    return as_object<pair>(container)->first;
  }

  static const char* name(Nesting kind) {
    return kind == Nesting::staticarray ? "staticarray" : kind == Nesting::array ? "array" : "pair";
  }

 private:
  protean one(Nesting kind, protean value) {
    if (kind == Nesting::staticarray) return staticarrayOf({value});
    if (kind == Nesting::array) return arrayOf({value});
    return pairOf(value, vessa_box_int(2));
  }

  TestThread& thread_;
  size_t pinned_ = 0;
};
