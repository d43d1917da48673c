// The built-in prototypes and the well-known tags. vessa9_boots_on writes
// them once at start-up; everything reads them afterwards without locks.
#pragma once

#include "runtime/value/vessa9_object.h"

struct tag;

// X-list of the built-in prototypes, in the order start-up makes them.
#define VESSA_BUILTIN_PROTOS(X) \
  X(void) X(null) X(tag) X(trait) X(integer) X(decimal) X(false) X(true) X(capture) X(string) X(bytes) \
  X(keyword) X(custom) X(staticarray) X(signature) X(memberstream) X(dsinfo) X(sourcefile) X(array) X(pair) X(opaque)

#define VESSA_DECLARE_PROTO(name) extern any* global_##name##_proto;
VESSA_BUILTIN_PROTOS(VESSA_DECLARE_PROTO)
#undef VESSA_DECLARE_PROTO

inline protean voidWord() { return object_word(global_void_proto); }
inline protean booleanWord(bool b) { return object_word(b ? global_true_proto : global_false_proto); }
// Whether v is a keyword argument (-name = value) as a call hands it on.
inline bool isKeywordWord(protean v) { return vessa_is_object(v) && object_type(v) == global_keyword_proto->type; }

// X-list of the well-known tags: C++ name, then the text interned.
#define VESSA_WELL_KNOWN_TAGS(X)                                                                                \
  X(null, u"null") X(any, u"any") X(trait, u"trait") X(string, u"string") X(void, u"void")                      \
  X(decimal, u"decimal") X(integer, u"integer") X(boolean, u"boolean") X(true, u"true") X(false, u"false")     \
  X(keyword, u"keyword") X(tag, u"tag") X(bytes, u"bytes") X(staticarray, u"staticarray")                      \
  X(signature, u"signature") X(array, u"array") X(pair, u"pair") X(capture, u"capture")                        \
  X(oncreate, u"oncreate") X(rest, u"rest") X(memberstream, u"memberstream") X(unbound, u"$$unbound$$")        \
  X(fail, u"fail") X(anonymous, u"_") X(dsinfo, u"dsinfo") X(locale, u"locale") X(sourcefile, u"sourcefile")  \
  X(opaque, u"opaque")

#define VESSA_DECLARE_TAG(name, text) extern tag* name##_tag;
VESSA_WELL_KNOWN_TAGS(VESSA_DECLARE_TAG)
#undef VESSA_DECLARE_TAG

// Number of script worker threads, read at start-up.
extern int vessa9_workers_count;

// Builds the root types, the built-in prototypes and the well-known tags.
// Runs once, during the runtime's initialisation. Answers 0.
int vessa9_boots_on();
