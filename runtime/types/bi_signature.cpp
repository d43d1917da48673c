// Natives of the signature type: the parts of a method's description. Its
// string form is the runtime's one rule (vessa9_asstring), which every value
// inherits from null.
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

const signature* selfSignature(vessa_thread** slot) { return as_object<signature>((*slot)->self); }

// The tag, or the fallback when the field is empty.
protean tagOr(const tag* t, const void* fallback) { return object_word(t ? static_cast<const void*>(t) : fallback); }

void* signature_name(vessa_thread** slot) {
  return nativeReturn(slot, tagOr(selfSignature(slot)->name, global_void_proto));
}

void* signature_type(vessa_thread** slot) { return nativeReturn(slot, tagOr(selfSignature(slot)->owner, unbound_tag)); }

void* signature_returntype(vessa_thread** slot) {
  return nativeReturn(slot, tagOr(selfSignature(slot)->return_type, any_tag));
}

void* signature_restname(vessa_thread** slot) {
  return nativeReturn(slot, tagOr(selfSignature(slot)->rest, global_void_proto));
}

// One (name, type, flags) staticarray per parameter, in stored order. The
// outer array stays pinned while the inner ones are made, since each
// allocation may collect the pool.
void* signature_paramdescs(vessa_thread** slot) {
  const signature* s = selfSignature(slot);
  uint32_t n = static_cast<uint32_t>(s->required_count + s->optional_count + s->keyword_count);
  staticarray* list = prim_alloc_staticarray(slot, n);
  (*slot)->pool.push_pinned(list);
  for (uint32_t i = 0; i < n; ++i) {
    const param& p = s->params[i];
    staticarray* desc = prim_alloc_staticarray(slot, 3);
    *desc->end++ = tagOr(p.name, global_void_proto);
    *desc->end++ = tagOr(p.type, global_void_proto);
    *desc->end++ = vessa_box_int(p.flags);
    *list->end++ = object_word(desc);
  }
  (*slot)->pool.pop_pinned();
  return nativeReturn(slot, object_word(list));
}

void* signature_doccomment(vessa_thread** slot) {
  const char16_t* doc = selfSignature(slot)->doc_comment;
  protean text = ascopyBuiltin(slot, string_tag);
  if (doc) as_object<vessa_string>(text)->text.appendU(doc);
  return nativeReturn(slot, text);
}

}  // namespace

void signature_init_builtins() {
  tag* s = signature_tag;
  vessa9_register_natives({
      {s, u"methodName", signature_name, {}},
      {s, u"typeName", signature_type, {}},
      {s, u"returntype", signature_returntype, {}},
      {s, u"restname", signature_restname, {}},
      {s, u"paramdescs", signature_paramdescs, {}},
      {s, u"doccomment", signature_doccomment, {}},
  });
}
