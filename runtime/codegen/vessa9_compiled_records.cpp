// Registration of the records a compiled module's body hands over, one per
// definition in source order, and the on-demand load of a parent type or an
// imported trait that is not defined yet.
#include "runtime/codegen/vessa9_compiled_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/threads/vessa9_active_message.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/types/bi_trait.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

constexpr int32_t kRegistrationFailure = -1;

// A failure decided while a lock is held, raised once it is released.
struct Refusal {
  int32_t code = 0;
  std::u16string message;

  explicit operator bool() const { return code != 0; }
};

Refusal refuse(int32_t code, const char16_t* message) {
  return {code ? code : kRegistrationFailure, message ? message : u""};
}

// "<head>"<name>"<tail>", the form of every message that names a definition.
Refusal refuseNamed(const char16_t* head, const char16_t* name, const char16_t* tail) {
  std::u16string text = head;
  text += u'"';
  text += name;
  text += u'"';
  text += tail;
  return {kRegistrationFailure, std::move(text)};
}

void* raise(vessa_thread** slot, const Refusal& r) { return prim_dispatch_failure(slot, r.code, r.message.c_str()); }

tag* tagOrNull(const char16_t* text) { return text ? prim_gettag(text) : nullptr; }

// A copy of the comment that lives for the process, when comments are kept.
char16_t* retainedComment(const char16_t* comment) {
  if (!comment || !globalRuntime->retainComments()) return nullptr;
  size_t n = std::char_traits<char16_t>::length(comment) + 1;
  auto* copy = static_cast<char16_t*>(gc_pool::alloc_nonpool(n * sizeof(char16_t)));
  std::memcpy(copy, comment, n * sizeof(char16_t));
  return copy;
}

// The running module body's position: definitions are reported there.
void stampOrigin(vessa_thread** slot, const char16_t** file, uint16_t* line) {
  capture* body = *slot ? (*slot)->current : nullptr;
  *file = body ? body->source_file : nullptr;
  *line = body ? body->line : 0;
}

// The type a registered (not placeholder) name stands for, or null.
struct type* definedType(const tag* name) {
  if (!name->type_index) return nullptr;
  struct type* t = globalRuntime->prototype(name->type_index)->type;
  return (t->flags & type_flag_placeholder) ? nullptr : t;
}

// Fills count + 1 zeroed entries from the record's parameters, in their order.
void fillRecordParams(signature* s, const compiled_method_rep* rec) {
  if (rec->param_count <= 0) return;
  auto* params = static_cast<param*>(gc_pool::alloc_nonpool((rec->param_count + 1) * sizeof(param)));
  std::memset(params, 0, (rec->param_count + 1) * sizeof(param));
  for (int16_t i = 0; i < rec->param_count; ++i) {
    const compiled_param_rep& p = rec->params[i];
    param& out = params[i];
    out.name = prim_gettag(p.name);
    out.type = p.type ? prim_gettag(p.type) : any_tag;
    if (p.flags & compiled_param_flag_keyword) {
      out.flags = param_flag_keyword | ((p.flags & compiled_param_flag_optional) ? param_flag_optional : 0);
      ++s->keyword_count;
    } else if (p.flags & compiled_param_flag_optional) {
      out.flags = param_flag_optional;
      ++s->optional_count;
    } else {
      ++s->required_count;
    }
  }
  s->params = params;
}

uint8_t signatureFlags(uint16_t recordFlags) {
  uint8_t flags = 0;
  if (recordFlags & compiled_method_flag_private)
    flags = signature_flag_private;
  else if (recordFlags & compiled_method_flag_protected)
    flags = signature_flag_protected;
  if (recordFlags & compiled_method_flag_frozen) flags |= signature_flag_frozen;
  if (recordFlags & compiled_method_flag_keyword_values) flags |= signature_flag_keyword_values;
  return flags;
}

Refusal registerMethod(vessa_thread** slot, const compiled_method_rep* rec, const char16_t* comment) {
  vessa9_runtime& rt = *globalRuntime;
  tag* owner = rec->owner ? prim_gettag(rec->owner) : unbound_tag;
  signature* s = vessa9_new_signature(owner, prim_gettag(rec->name), rec->body);
  stampOrigin(slot, &s->source_file, &s->line);
  s->doc_comment = retainedComment(comment);
  s->rest = tagOrNull(rec->rest);
  s->return_type = tagOrNull(rec->return_type);
  s->flags = signatureFlags(rec->flags);
  fillRecordParams(s, rec);
  if (rec->bound_head && rec->bound_cell) {
    // Filled before the method is added, so that no call selects it first.
    s->bound_head = rec->bound_head;
    __atomic_store_n(rec->bound_cell, s, __ATOMIC_RELEASE);
  }

  const char16_t* message = nullptr;
  int32_t code;
  if (owner == unbound_tag) {
    code = rt.addUnboundMethod(s, &message);
  } else {
    struct type* t = rt.getOrAddType(owner);
    if (!t) return refuseNamed(u"The type ", owner->name, u" was not found");
    code = rt.addMemberMethod(t, s, &message, 0);
    // The body defining a thread type fails here before it calls the
    // object's oncreate.
    if (code) active_message_release_held(owner);
  }
  return code ? refuse(code, message) : Refusal{};
}

// The steps after the registration of the new type t under name.
Refusal completeType(vessa_thread** slot, const compiled_type_rep* rec, struct type* t, tag* name, tag* traitName,
                     const char16_t* comment) {
  vessa9_runtime& rt = *globalRuntime;
  const char16_t* message = nullptr;
  if (traitName) {
    struct type* traitType = rt.prototype(traitName->type_index)->type;
    if (!(traitType->flags & type_flag_trait)) return {kRegistrationFailure, u"The trait was not valid"};
    if (int r = vessa9_set_trait(t, reinterpret_cast<trait*>(rt.prototype(traitName->type_index)), &message))
      return refuse(r, message);
  }
  if (rec->flags & compiled_type_flag_generic_creator) {
    signature* creator = vessa9_new_signature(unbound_tag, name, &prim_empty_oncreate);
    creator->flags = signature_flag_creator;
    if (int32_t r = rt.addUnboundMethod(creator, &message)) return refuse(r, message);
  }
  stampOrigin(slot, &t->dispatch->source_file, &t->dispatch->line);
  t->dispatch->doc_comment = retainedComment(comment);
  return {};
}

// Everything after the derivation of the new type, which exists from here on
// even when a later step refuses.
Refusal finishType(vessa_thread** slot, const compiled_type_rep* rec, any* proto, tag* name, tag* traitName,
                   const char16_t* comment) {
  if (prim_registertype(name, proto) != 0) return refuseNamed(u"The type ", rec->name, u" could not be registered");
  Refusal r = completeType(slot, rec, proto->type, name, traitName, comment);
  // A thread type's body then fails before it calls the object's oncreate.
  if (r) active_message_release_held(name);
  return r;
}

Refusal registerType(vessa_thread** slot, const compiled_type_rep* rec, const char16_t* comment) {
  vessa9_runtime& rt = *globalRuntime;
  EngineLock lock(rt);
  tag* name = prim_gettag(rec->name);
  tag* parent = rec->parent ? prim_gettag(rec->parent) : null_tag;
  tag* traitName = tagOrNull(rec->trait);
  if (!definedType(parent)) return refuseNamed(u"The type ", parent->name, u" was not found");
  if (traitName && !traitName->type_index) return refuseNamed(u"The trait ", traitName->name, u" was not found");

  int32_t n = rec->data_count > 0 ? rec->data_count : 0;
  std::vector<tag*> names(n), types(n);
  std::vector<protean> defaults(n, object_word(global_null_proto));
  std::vector<uint16_t> access(n);
  for (int32_t i = 0; i < n; ++i) {
    names[i] = prim_gettag(rec->data[i].name);
    types[i] = rec->data[i].type ? prim_gettag(rec->data[i].type) : any_tag;
    access[i] = rec->data[i].access & ~compiled_data_flag_constant_default;
  }
  struct type* parentType = rt.getOrAddType(parent);
  uint32_t inherited = parentType->data_member_count;
  any* proto = prim_alloc_custom(nullptr, parent, n, names.data(), types.data(), defaults.data(), access.data());
  struct type* t = proto->type;
  if (rec->flags & compiled_type_flag_thread) t->flags |= type_flag_thread | type_flag_awaits_oncreate;
  bool constant = true;
  for (uint32_t i = 0; i < inherited; ++i)
    if (t->data_members[i].initialiser) constant = parentType->dispatch->constant_initialisers;
  for (int32_t i = 0; i < n; ++i) {
    if (!rec->data[i].initialiser) continue;
    t->data_members[inherited + i].initialiser = rec->data[i].initialiser;
    if (!(rec->data[i].access & compiled_data_flag_constant_default)) constant = false;
  }
  t->dispatch->constant_initialisers = constant;
  return finishType(slot, rec, proto, name, traitName, comment);
}

// The trait object behind a name, or why an import cannot be used.
Refusal importedTrait(const char16_t* importName, trait** out) {
  tag* name = prim_gettag(importName);
  struct type* t = definedType(name);
  if (!t) return refuseNamed(u"The import trait ", name->name, u" was not found");
  // Reading a type's prototype as a trait object would read past it.
  if (!(t->flags & type_flag_trait)) return {kRegistrationFailure, u"The trait was not valid"};
  *out = reinterpret_cast<trait*>(globalRuntime->prototype(name->type_index));
  return {};
}

Refusal registerTrait(vessa_thread** slot, const compiled_trait_rep* rec, const char16_t* comment) {
  tag* name = prim_gettag(rec->name);
  bool redefinable = name->name[0] == u'$' && name->name[1] == u'$';
  if (definedType(name) && !redefinable) return refuseNamed(u"The trait ", name->name, u" could not be defined");

  // The imports before a missing one still reach the trait, which is
  // registered before that failure is raised.
  std::vector<trait*> imports;
  Refusal importFailure;
  for (const char16_t* const* i = rec->imports; i && *i && !importFailure; ++i) {
    trait* import = nullptr;
    importFailure = importedTrait(*i, &import);
    if (!importFailure) imports.push_back(import);
  }
  int32_t code = 0;
  std::u16string message;
  trait* made = vessa9_make_trait(nullptr, imports, {}, {}, &code, &message);
  if (!made) return {code ? code : kRegistrationFailure, message};
  type_dispatch_data* d = made->hdr.type->dispatch;
  stampOrigin(slot, &d->source_file, &d->line);
  d->doc_comment = retainedComment(comment);
  if (prim_registertype(name, &made->hdr) != 0) return refuseNamed(u"The trait ", name->name, u" could not be defined");
  return importFailure;
}

protean trueWord() { return object_word(global_true_proto); }

Refusal notLocated(const tag* name) {
  return refuseNamed(u"The type or trait ", name->name, u" could not be located in any on-demand library");
}

// A registration primitive's answer: 0, or the continuation raising the refusal.
template <class Record, Refusal (*Register)(vessa_thread**, const Record*, const char16_t*)>
void* answerRecord(vessa_thread** slot, const Record* rec, const char16_t* comment) {
  Refusal r = Register(slot, rec, comment);
  return r ? raise(slot, r) : nullptr;
}

}  // namespace

extern "C" void* prim_register_compiled_method2(vessa_thread** slot, const compiled_method_rep* rec,
                                                const char16_t* comment) {
  return answerRecord<compiled_method_rep, registerMethod>(slot, rec, comment);
}

extern "C" void* prim_register_compiled_method(vessa_thread** slot, const compiled_method_rep* rec) {
  return answerRecord<compiled_method_rep, registerMethod>(slot, rec, nullptr);
}

extern "C" void* prim_register_compiled_type2(vessa_thread** slot, const compiled_type_rep* rec,
                                              const char16_t* comment) {
  return answerRecord<compiled_type_rep, registerType>(slot, rec, comment);
}

extern "C" void* prim_register_compiled_type(vessa_thread** slot, const compiled_type_rep* rec) {
  return answerRecord<compiled_type_rep, registerType>(slot, rec, nullptr);
}

extern "C" void* prim_register_compiled_trait2(vessa_thread** slot, const compiled_trait_rep* rec,
                                               const char16_t* comment) {
  return answerRecord<compiled_trait_rep, registerTrait>(slot, rec, comment);
}

extern "C" void* prim_register_compiled_trait(vessa_thread** slot, const compiled_trait_rep* rec) {
  return answerRecord<compiled_trait_rep, registerTrait>(slot, rec, nullptr);
}

// ---------------------------------------------------------------------------
// Loading a parent or an import on demand

extern "C" void* prim_try_load_symbol(vessa_thread** slot, tag* name) {
  vessa_thread* t = *slot;
  if (name->type_index) return reinterpret_cast<void*>(t->current->entry);
  any* loader = libraryLoader();
  // Without a loader nothing can be found: the search fails at once.
  if (!loader) return raise(slot, notLocated(name));

  capture* w = prim_alloc_capture(slot, 0, 0, 0, 0);
  w->entry = &_finish_try_load_symbol;
  w->called_name = name;
  w->flags = capture_flag_waiting_load;
  w->home = t->current;
  w->self = w->given_block = w->returned = object_word(global_void_proto);
  t->current = w;

  ensureParamsCapacity(slot, 2);
  staticarray* params = t->dispatch_params;
  params->begin[0] = object_word(name);
  params->begin[1] = object_word(global_null_proto);
  params->end = params->begin + 2;
  t->self = object_word(loader);
  t->dispatch_type = loader->type;
  t->given_block = object_word(global_void_proto);
  t->call_tag = globalRuntime->findsymbols_tag_;
  return loader->type->dispatcher(slot);
}

extern "C" void* _finish_try_load_symbol(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* w = segmentEnd(t->current);
  protean answerRecord = w->returned;
  tag* name = w->called_name;
  t->current = w->home;
  // The frame is done; nothing may resume it.
  std::memset(reinterpret_cast<char*>(w) + offsetof(capture, entry), 0, sizeof(capture) - offsetof(capture, entry));
  if ((t->flags & thread_flag_failing) || answerRecord != trueWord()) return raise(slot, notLocated(name));
  return reinterpret_cast<void*>(t->current->entry);
}
