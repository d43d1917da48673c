// Start-up of the object model: the root types, every built-in prototype and
// the well-known tags.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

// Builds the runtime's root objects by hand, in dependency order, because types need names, names
// are tags, and tags need a type. The macros define one null global per built-in prototype and per
// well-known tag. vessa9_boots_on then makes the null, void, tag and trait types, names them,
// registers them with the runtime, and adds the remaining kinds as children of null. The
// well-known tag globals are filled last, so code that compares a type's name with them depends on
// this having finished.
#define VESSA_DEFINE_PROTO(name) any* global_##name##_proto = nullptr;
VESSA_BUILTIN_PROTOS(VESSA_DEFINE_PROTO)
#undef VESSA_DEFINE_PROTO

#define VESSA_DEFINE_TAG(name, text) tag* name##_tag = nullptr;
VESSA_WELL_KNOWN_TAGS(VESSA_DEFINE_TAG)
#undef VESSA_DEFINE_TAG

int vessa9_workers_count = 0;

namespace {

const char16_t kPrototypeTagName[] = u"::PROTOTYPE_TAG::";

// A null parent makes the type its own parent, so a walk up the chain must stop at that self-link,
// not at a null pointer. The name is left to the caller, because the first types are made before
// tags can be.
struct type* makeType(struct type* parent, uint32_t flags) {
  auto* t = static_cast<struct type*>(gc_pool::alloc_nonpool(sizeof(struct type)));
  t->parent = parent ? parent : t;
  t->flags = flags;
  return t;
}

// Constructs the record first and writes the header after it, so that the
// constructor cannot be taken to overwrite the header.
template <class Record>
any* makeProto(struct type* t) {
  void* block = gc_pool::alloc_nonpool(sizeof(Record));
  auto* p = reinterpret_cast<any*>(new (block) Record());
  p->size = sizeof(Record);
  p->type = t;
  return p;
}

// No constructor runs here, so a kind with native members needs them set up by its caller, or has
// to go through makeProto.
any* makePlainProto(struct type* t, uint32_t size) {
  auto* p = static_cast<any*>(gc_pool::alloc_nonpool(size));
  p->size = size;
  p->type = t;
  return p;
}

// Reads null's type and its dispatch, so null has to be registered first. Null itself cannot come
// this way, as it would be listed as inheriting from itself.
void registerBuiltin(vessa9_runtime& rt, any* proto) {
  rt.addType(proto, nullptr);
  global_null_proto->type->dispatch->addInheritingType(proto->type, nullptr);
}

// The processor count, replaced by VESSA9_THREAD_WORKERS_COUNT only when it
// begins with a digit and is 1 to 99.
int readWorkersCount() {
  // sysconf returns -1 on failure, which the lower bound turns into one worker.
  long count = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  const char* v = std::getenv("VESSA9_THREAD_WORKERS_COUNT");
  // The digit test shuts out the blanks and signs strtol would accept, while text after the number
  // is ignored: "12abc" gives 12, but "+12" and "100" leave the processor count.
  if (v && *v >= '0' && *v <= '9') {
    long n = std::strtol(v, nullptr, 10);
    if (n >= 1 && n <= 99) count = n;
  }
  return static_cast<int>(count);
}

}  // namespace

int vessa9_boots_on() {
  vessa9_runtime& rt = *globalRuntime;
  vessa9_workers_count = readWorkersCount();

  struct type* nullType = makeType(nullptr, type_flag_shared);
  struct type* voidType = makeType(nullType, type_flag_shared);
  struct type* tagType = makeType(nullType, type_flag_shared);
  struct type* traitType = makeType(nullType, 0);
  global_null_proto = makePlainProto(nullType, sizeof(any));
  global_void_proto = makePlainProto(voidType, sizeof(any));
  auto* tagProto = reinterpret_cast<tag*>(makePlainProto(tagType, sizeof(tag)));
  tagProto->name = const_cast<char16_t*>(kPrototypeTagName);
  global_tag_proto = &tagProto->hdr;
  global_trait_proto = makePlainProto(traitType, sizeof(trait));

  // Names wait until the tag type and prototype exist, since prim_gettag yields tags.
  nullType->name = prim_gettag(u"null");
  tagType->name = prim_gettag(u"tag");
  voidType->name = prim_gettag(u"void");
  traitType->name = prim_gettag(u"trait");

  rt.addType(global_null_proto, nullptr);
  rt.addType(global_void_proto, nullptr);
  nullType->dispatch->addInheritingType(voidType, nullptr);
  registerBuiltin(rt, global_tag_proto);
  registerBuiltin(rt, global_trait_proto);

  auto builtin = [&](const char16_t* name) {
    struct type* t = makeType(nullType, 0);
    t->name = prim_gettag(name);
    return t;
  };
  auto add = [&](any*& global, any* proto) {
    global = proto;
    registerBuiltin(rt, proto);
  };

  {
    struct type* t = builtin(u"integer");
    any* p = makePlainProto(t, sizeof(vessa_integer));
    // GMP needs an integer initialised before any other use, and makePlainProto does not do that.
    mpz_init(reinterpret_cast<vessa_integer*>(p)->value);
    add(global_integer_proto, p);
    vessa9_integer_type = t;
  }
  add(global_decimal_proto, makePlainProto(builtin(u"decimal"), sizeof(vessa_decimal)));
  {
    struct type* t = builtin(u"boolean");
    // False and true share one type, so only false is registered. The shared flag makes copying
    // return the same object, which keeps each boolean a single instance.
    add(global_false_proto, makePlainProto(t, sizeof(any)));
    global_true_proto = makePlainProto(t, sizeof(any));
    t->flags |= type_flag_shared;
  }
  add(global_capture_proto, makePlainProto(builtin(u"capture"), sizeof(capture)));
  // String, bytes and dsinfo hold C++ members whose constructors must run.
  add(global_string_proto, makeProto<vessa_string>(builtin(u"string")));
  add(global_bytes_proto, makeProto<vessa_bytes>(builtin(u"bytes")));
  add(global_keyword_proto, makePlainProto(builtin(u"keyword"), sizeof(keyword)));
  add(global_custom_proto, makePlainProto(builtin(u"custom"), sizeof(custom)));
  add(global_staticarray_proto, makePlainProto(builtin(u"staticarray"), sizeof(staticarray)));
  add(global_signature_proto, makePlainProto(builtin(u"signature"), sizeof(signature)));
  add(global_memberstream_proto, makePlainProto(builtin(u"memberstream"), sizeof(memberstream)));
  add(global_dsinfo_proto, makeProto<dsinfo>(builtin(u"dsinfo")));
  add(global_sourcefile_proto, makePlainProto(builtin(u"sourcefile"), sizeof(sourcefile)));
  add(global_array_proto, makePlainProto(builtin(u"array"), sizeof(vessa_array)));
  add(global_pair_proto, makePlainProto(builtin(u"pair"), sizeof(pair)));
  add(global_opaque_proto, makePlainProto(builtin(u"opaque"), sizeof(opaque_lt)));

  auto* p = reinterpret_cast<pair*>(global_pair_proto);
  p->first = p->second = object_word(global_null_proto);
  tag* none = prim_gettag(u"none");
  reinterpret_cast<signature*>(global_signature_proto)->owner = none;
  reinterpret_cast<signature*>(global_signature_proto)->name = none;
  reinterpret_cast<keyword*>(global_keyword_proto)->name = none;

#define VESSA_INTERN_TAG(name, text) name##_tag = prim_gettag(text);
  VESSA_WELL_KNOWN_TAGS(VESSA_INTERN_TAG)
#undef VESSA_INTERN_TAG

  true_tag->type_index = boolean_tag->type_index;
  // With boolean's index, a prototype lookup through either tag reaches boolean.
  false_tag->type_index = boolean_tag->type_index;
  return 0;
}
