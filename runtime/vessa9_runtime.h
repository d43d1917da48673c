// The one runtime object: the prototype table, the well-known tags, the
// settings read from the environment and the type registry's entry points.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/gc_pool.h"
#include "runtime/stable_vector.h"
#include "runtime/vessa9_object.h"
#include "runtime/vessa9_type.h"

// The runtime object's own well-known names, in the order it interns them.
#define VESSA_RUNTIME_TAGS(X)                                                                                   \
  X(any, u"any") X(capture, u"capture") X(string, u"string") X(void, u"void") X(null, u"null") X(tag, u"tag")   \
  X(boolean, u"boolean") X(true, u"true") X(false, u"false") X(integer, u"integer") X(decimal, u"decimal")      \
  X(oncreate, u"oncreate") X(staticarray, u"staticarray") X(pair, u"pair") X(array, u"array")                  \
  X(bytes, u"bytes") X(signature, u"signature") X(trait, u"trait") X(memberstream, u"memberstream")            \
  X(keyword, u"keyword") X(unbound, u"$$unbound$$") X(plus, u"+") X(minus, u"-") X(times, u"*")               \
  X(divide, u"/") X(modulo, u"%") X(oncompare, u"oncompare") X(dsinfo, u"dsinfo")                            \
  X(unknowntag, u"_unknowntag") X(library_thread_loader, u"library_thread_loader")                           \
  X(findsymbols, u"findsymbols") X(html_reply, u"__HTML_REPLY__")

class vessa9_runtime {
 public:
  static constexpr int32_t kDefaultThreadHeapSize = 1048576;

  explicit vessa9_runtime(bool compileOnly);
  vessa9_runtime(const vessa9_runtime&) = delete;
  vessa9_runtime& operator=(const vessa9_runtime&) = delete;

  // Builds the object model and registers what exists of the built-in
  // families. Runs once, on the starting thread.
  bool init();

  // ---- type registry
  // The type of a name, or a new placeholder for it; null for "_".
  struct type* getOrAddType(tag* name);
  // Enters the type of a prototype under its name. Answers true when
  // registered; *message (when given) may receive a constant text.
  bool addType(any* prototype, const char16_t** message);
  // Pool configuration of a type index: the custom mark function and the
  // destructor of the first built-in ancestor.
  void registerObjConfig(uint32_t typeIndex, struct type* t);
  static gc_dtor_func selectCustomDtor(struct type* t);

  any* prototype(uint32_t typeIndex) const { return prototypes_[typeIndex].load(std::memory_order_acquire); }
  size_t prototypeCount() const { return prototypes_.size(); }
  uint32_t builtInTypeCount() const { return builtInTypeCount_; }
  // Member methods of every type plus every unbound method.
  size_t methodCount() const;

  int32_t threadHeapSize() const { return threadHeapSize_; }
  bool compileOnly() const { return compileOnly_; }

#define VESSA_RUNTIME_TAG_FIELD(name, text) tag* name##_tag_ = nullptr;
  VESSA_RUNTIME_TAGS(VESSA_RUNTIME_TAG_FIELD)
#undef VESSA_RUNTIME_TAG_FIELD

 private:
  void readSettings();
  void registerBuiltinObjConfigs();

  // Appends a prototype and answers its type index.
  uint32_t appendPrototype(any* prototype);

  // Grows while other threads read it: slots never move and are published
  // with release stores.
  StableVector<std::atomic<any*>> prototypes_;
  uint32_t builtInTypeCount_ = 0;
  int32_t threadHeapSize_ = kDefaultThreadHeapSize;
  bool compileOnly_;
};

extern "C" {
extern vessa9_runtime* globalRuntime;
}
