// The natives the runtime registers itself, before any built-in family, and
// the two register natives that enter script-made types and methods.
#include "runtime/registry/vessa9_runtime_natives.h"

#include <string>

#include "runtime/types/bi_decimal.h"
#include "runtime/types/bi_integer.h"
#include "runtime/threads/vessa9_active_message.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_error_levels.h"
#include "runtime/calls/vessa9_failure_frames.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/registry/vessa9_type.h"

namespace {

// register(name::tag, prototype::any)
void* register_type(vessa_thread** slot) {
  auto* name = as_object<tag>(nativeArg(slot, 0));
  auto* proto = as_object<any>(nativeArg(slot, 1));
  struct type* t = proto->type;
  // The name has to be in the record before addType runs, because addType looks up the type index,
  // and addCreators names the creators, through t->name.
  t->name = name;
  const char16_t* message = nullptr;
  // addType answers true on success, the opposite of the add calls in register_method, where 0 is
  // success.
  if (globalRuntime->addType(proto, &message)) return returnVoid(slot);
  // Abstract is tested first, so a type with both flags set (0x06) is reported as an abstract
  // type.
  const char16_t* kind = (t->flags & type_flag_abstract) ? u"abstract type " : (t->flags & type_flag_trait) ? u"trait " : u"type ";
  std::u16string text = std::u16string(u"The ") + kind + name->name + u" could not be registered";
  // The reason is optional: a trait named Shape gives "The trait Shape could not be registered",
  // and a colon and the reason follow only when a message was set.
  if (message) text += std::u16string(u": ") + message;
  return prim_dispatch_failure(slot, -1, text.c_str());
}

// register(signature::signature)
void* register_method(vessa_thread** slot) {
  auto* s = as_object<signature>(nativeArg(slot, 0));
  // Demanding an entry here means that a signature from this native never reaches the branch of
  // addMemberMethod that records a requirement.
  if (!s->entry) return prim_dispatch_failure(slot, -1, u"Signature must accompany an implementation");
  vessa9_runtime& rt = *globalRuntime;
  const char16_t* message = nullptr;
  // A null owner counts as unbound, like unbound_tag. For a named owner, getOrAddType can make a
  // placeholder type, so a method may be registered before the type it belongs to.
  int32_t result = (s->owner && s->owner != unbound_tag)
                       ? rt.addMemberMethod(rt.getOrAddType(s->owner), s, &message, 0)
                       : rt.addUnboundMethod(s, &message);
  if (!result) return returnVoid(slot);
  // The result is passed on as the failure's code, and the fixed text stands in when the failing
  // call left message null.
  return prim_dispatch_failure(slot, result, message ? message : u"Reason for failure was not specified");
}

}  // namespace

// In the order the runtime registers them.
void vessa9_register_runtime_natives() {
  tag* u = unbound_tag;
  tag* any = any_tag;
  tag* t = tag_tag;
  // Each row gives owner, name, function and required parameter types, with a rest type last where
  // there is one. Rows may share a name if their parameters differ: the two for register take one
  // and two parameters, and the two for fail_now differ in the third type.
  vessa9_register_natives({
      {u, u"fail_now", prim_fail_now, {integer_tag, string_tag, string_tag}},
      {u, u"fail_now", prim_fail_now, {integer_tag, string_tag, capture_tag}},
      {u, u"staticarray", type_init_staticarray, {}, rest_tag},
      {u, u"integer", type_init_integer, {}},
      {u, u"decimal", type_init_decimal, {}},
      {u, u"string", type_init_string, {}},
      {u, u"bytes", type_init_bytes, {}},
      {u, u"keyword", type_init_keyword, {t, any}},
      {u, u"signature", type_init_signature, {t, t, any, any, any, any, any, any, any, any, t, any, any}},
      {u, u"register", register_method, {signature_tag}},
      {u, u"register", register_type, {t, any}},
      {u, u"register_thread", register_thread_type, {t, any}},
      {u, u"escape_tag", escape_tag, {t}},
      {null_tag, u"escape_member", null_escape_member, {t}},
      {u, u"handle", prim_handle, {}},
      {u, u"handle_failure", prim_handle_failure, {}},
      {u, u"protect_now", prim_protect, {}},
      {u, u"threadvar_get", prim_threadvar_get, {t, any, t}},
      {u, u"threadvar_set", prim_threadvar_set, {t, any, t}},
      {u, u"threadvar_set_asrt", prim_threadvar_set_asrt, {t, any}},
      {u, u"threadvar_find", prim_threadvar_find, {t}},
      {u, u"abort_now", prim_abort, {}},
      {u, u"abort_clear", prim_abort_clear, {}},
      {u, u"failure_clear", prim_failure_clear, {}},
      {u, u"var_keys", prim_var_keys, {}},
      {u, u"var_values", prim_var_values, {}},
      {u, u"_ensure_params_size", prim_ensure_params_size, {integer_tag}},
  });
  error_levels_init_builtins();
  failure_frames_init_builtins();
}
