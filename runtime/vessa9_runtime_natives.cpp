// The natives the runtime registers itself, before any built-in family, and
// the two register natives that enter script-made types and methods.
#include "runtime/vessa9_runtime_natives.h"

#include <string>

#include "runtime/vessa9_failures.h"
#include "runtime/vessa9_globals.h"
#include "runtime/vessa9_native.h"
#include "runtime/vessa9_natives.h"
#include "runtime/vessa9_runtime.h"
#include "runtime/vessa9_tag.h"
#include "runtime/vessa9_type.h"

namespace {

void* returnVoid(vessa_thread** slot) { return nativeReturn(slot, object_word(global_void_proto)); }

// register(name::tag, prototype::any)
void* register_type(vessa_thread** slot) {
  auto* name = as_object<tag>(nativeArg(slot, 0));
  auto* proto = as_object<any>(nativeArg(slot, 1));
  struct type* t = proto->type;
  // addType is handed no name and reads the tag from the prototype's type, so the tag has to be
  // stored there first.
  t->name = name;
  const char16_t* message = nullptr;
  if (globalRuntime->addType(proto, &message)) return returnVoid(slot);
  const char16_t* kind = (t->flags & type_flag_abstract) ? u"abstract type " : (t->flags & type_flag_trait) ? u"trait " : u"type ";
  std::u16string text = std::u16string(u"The ") + kind + name->name + u" could not be registered";
  if (message) text += std::u16string(u": ") + message;
  return prim_dispatch_failure(slot, -1, text.c_str());
}

// register(signature::signature)
void* register_method(vessa_thread** slot) {
  auto* s = as_object<signature>(nativeArg(slot, 0));
  // Tested before any lookup, so a signature without an entry leaves no placeholder type behind
  // for its owner.
  if (!s->entry) return prim_dispatch_failure(slot, -1, u"Signature must accompany an implementation");
  vessa9_runtime& rt = *globalRuntime;
  const char16_t* message = nullptr;
  // An owner other than unbound_tag may be named before it is registered: getOrAddType then makes
  // a placeholder to hold the method. A result of 0 means success; any other value goes on to the
  // script as the failure's code.
  int32_t result = (s->owner && s->owner != unbound_tag)
                       ? rt.addMemberMethod(rt.getOrAddType(s->owner), s, &message, 0)
                       : rt.addUnboundMethod(s, &message);
  if (!result) return returnVoid(slot);
  return prim_dispatch_failure(slot, result, message ? message : u"Reason for failure was not specified");
}

}  // namespace

// The two natives share one name and differ by their parameters: a lone signature reaches
// register_method, a tag with any value reaches register_type.
void vessa9_register_runtime_natives() {
  vessa9_register_natives({
      {unbound_tag, u"register", register_method, {signature_tag}},
      {unbound_tag, u"register", register_type, {tag_tag, any_tag}},
  });
}
