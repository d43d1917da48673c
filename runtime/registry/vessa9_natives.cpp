// Registration of natives, constants and native-backed custom types.
#include "runtime/registry/vessa9_natives.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/value/gc_pool.h"
#include "runtime/registry/vessa9_accessors.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_link_epoch.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/registry/vessa9_type.h"

namespace {

// Builds signatures and hands them to the runtime, which is how natives, constants and custom
// types enter the registry. The native entry points fill in a signature and end in
// prim_register_signature, which picks the unbound or the member road by the owner. Constants are
// unbound methods that share one accessor and keep their value in the signature's data word.
// prim_alloc_custom derives a type and its prototype from a parent and gives every new data member
// accessors; prim_registertype then names and adds the type.
param* newParams(int32_t n) {
  return n ? static_cast<param*>(gc_pool::alloc_nonpool((n + 1) * sizeof(param))) : nullptr;
}

// The positional parameter name p<i>.
tag* positionalName(int32_t i) {
  // The initialiser zeroes the rest of text, which ends the name after the copied digits: 3 gives
  // p3. The longest int takes 11 characters, so both buffers have room.
  char16_t text[16] = u"p";
  char digits[12];
  int len = std::snprintf(digits, sizeof digits, "%d", i);
  for (int k = 0; k < len; ++k) text[1 + k] = static_cast<char16_t>(digits[k]);
  return prim_gettag(text);
}

// A constant answers the value its member keeps in its data word.
void* constantAccessor(vessa_thread** slot) {
  // One function serves all constants, so it finds its value through the tag being called: the
  // first member of that unbound group whose entry is this function holds it. Void is the answer
  // when there is none.
  tag* name = (*slot)->call_tag;
  for (member_method** m = globalRuntime->unboundGroup(name->unbound_group); m && *m; ++m)
    if ((*m)->entry == &constantAccessor) return nativeReturn(slot, reinterpret_cast<protean>((*m)->data));
  return nativeReturn(slot, object_word(global_void_proto));
}

tag* accessorName(const char16_t* prefix, tag* member, const char16_t* suffix) {
  std::u16string text = prefix;
  text += member->name;
  text += suffix;
  return prim_gettag(text.c_str());
}

// A null setterParam makes a getter without parameters; otherwise the accessor requires one
// argument of the member's type. Both show that type as their return type.
void addAccessor(struct type* t, tag* name, vessa9_func entry, tag* memberType, tag* setterParam, uint8_t flags) {
  signature* s = vessa9_new_signature(anonymous_tag, name, entry);
  s->return_type = memberType;
  s->flags = flags;
  if (setterParam) {
    s->params = newParams(1);
    s->params[0] = {setterParam, memberType, 0};
    s->required_count = 1;
  }
  globalRuntime->addMemberMethod(t, s, nullptr, 0);
}

}  // namespace

// Starts from a copy of the prototype signature, so that fields a caller leaves alone keep its
// defaults. The prototype must exist before the first registration.
signature* vessa9_new_signature(tag* owner, tag* name, vessa9_func entry) {
  auto* s = static_cast<signature*>(gc_pool::alloc_nonpool(sizeof(signature)));
  std::memcpy(s, global_signature_proto, sizeof(signature));
  s->owner = owner;
  s->name = name;
  s->entry = entry;
  return s;
}

// A null owner means unbound, just as unbound_tag does. Answers 1 for success and 0 for refusal,
// the reverse of prim_registertype.
extern "C" int32_t prim_register_signature(signature* s) {
  vessa9_runtime& rt = *globalRuntime;
  if (!s->owner || s->owner == unbound_tag) return rt.addUnboundMethod(s, nullptr) == 0;
  return rt.addMemberMethod(rt.getOrAddType(s->owner), s, nullptr, 0) == 0;
}

extern "C" int32_t prim_registernative_flags(vessa9_func fn, tag* owner, tag* name, int32_t n, tag** types, tag* rest,
                                             int32_t flags) {
  signature* s = vessa9_new_signature(owner, name, fn);
  s->flags = static_cast<uint8_t>(flags);
  if (n > 0) {
    // The tags are copied out of types, so the caller's array need not outlive the call.
    s->params = newParams(n);
    for (int32_t i = 0; i < n; ++i) s->params[i] = {positionalName(i), types[i], 0};
    s->required_count = n;
  }
  s->rest = rest;
  return prim_register_signature(s);
}

extern "C" int32_t prim_registernative(vessa9_func fn, tag* owner, tag* name, int32_t n, tag** types, tag* rest) {
  return prim_registernative_flags(fn, owner, name, n, types, rest, 0);
}

extern "C" int32_t prim_register_native(vessa9_func fn, tag* owner, tag* name, int32_t required, tag** requiredNames,
                                        tag** requiredTypes, int32_t optional, tag** optionalNames,
                                        tag** optionalTypes, tag* rest, tag* returnType) {
  signature* s = vessa9_new_signature(owner, name, fn);
  s->params = newParams(required + optional);
  for (int32_t i = 0; i < required; ++i) s->params[i] = {requiredNames[i], requiredTypes[i], 0};
  // Optional parameters follow the required ones in the same array: with two required, the first
  // optional is params[2].
  for (int32_t i = 0; i < optional; ++i)
    s->params[required + i] = {optionalNames[i], optionalTypes[i], param_flag_optional};
  s->required_count = required;
  s->optional_count = optional;
  s->rest = rest;
  s->return_type = returnType;
  return prim_register_signature(s);
}

// The return type a constant's signature shows.
static tag* constantType(protean value) {
  if (vessa_is_inline_int(value)) return integer_tag;
  if (value == object_word(global_true_proto) || value == object_word(global_false_proto)) return boolean_tag;
  if (vessa_is_decimal(value)) return decimal_tag;
  return prim_type(value);
}

// The value word travels as a pointer in data, and constantAccessor casts it back; it is never
// followed as an address there.
int32_t vessa9_runtime::addScalarConstant(tag* name, protean value) {
  signature* s = vessa9_new_signature(unbound_tag, name, &constantAccessor);
  s->data = reinterpret_cast<void*>(value);
  s->return_type = constantType(value);
  return addUnboundMethod(s, nullptr) == 0 ? 1 : 0;
}

uint8_t vessa9_runtime::addConstant(tag* name, double value) {
  // Only a NaN differs from itself. It is stored as one fixed quiet NaN, so the sign and payload
  // bits of the one passed in do not reach the value word.
  protean word = value != value ? protean{0x7FF8000000000000} : vessa_box_decimal(value);
  return static_cast<uint8_t>(addScalarConstant(name, word));
}

uint8_t vessa9_runtime::addConstant(tag* name, int32_t value) {
  return static_cast<uint8_t>(addScalarConstant(name, vessa_box_int(value)));
}

extern "C" int32_t prim_registerconstant(tag* name, protean value) {
  globalRuntime->addScalarConstant(name, value);
  return 0;
}

extern "C" int32_t prim_registertype(tag* name, any* prototype) {
  // The name must be set before addType, because prim_alloc_custom leaves the type under
  // anonymous_tag.
  prototype->type->name = name;
  return globalRuntime->addType(prototype, nullptr) ? 0 : 1;
}

extern "C" any* prim_alloc_custom(vessa_thread**, tag* parentTag, int32_t n, tag** names, tag** types,
                                  protean* defaults, const uint16_t* flags) {
  vessa9_runtime& rt = *globalRuntime;
  struct type* parent = rt.getOrAddType(parentTag);
  // A name that no module has defined yet has nothing to derive from.
  if (!parent || (parent->flags & type_flag_placeholder)) return nullptr;
  any* parentProto = rt.prototype(parentTag->type_index);
  // k and d are where the new members begin, by index and by byte. With a parent of 2 members and
  // 32 bytes and n = 2, the new members get indexes 2 and 3, offsets 32 and 40, and the prototype
  // is 48 bytes.
  uint32_t k = parent->data_member_count;
  uint32_t d = parentProto->size;

  size_t typeSize = sizeof(struct type) + (k + n) * sizeof(data_member);
  auto* t = static_cast<struct type*>(gc_pool::alloc_nonpool(typeSize));
  // Brings over the parent's member table, which lies directly behind the type record, so
  // inherited members keep their indexes and offsets. The fields below must then be replaced: with
  // the copied dispatch pointer, methods added to t would land in the parent's groups.
  std::memcpy(t, parent, sizeof(struct type) + k * sizeof(data_member));
  t->name = anonymous_tag;
  t->flags = type_flag_user;
  t->parent = parent;
  t->trait_obj = nullptr;
  t->dispatcher = &type_dispatch_data::dispatch_type_lazy;
  t->data_member_count = k + n;
  t->dispatch = new type_dispatch_data();
  t->dispatch->owner = t;
  // Needs t's dispatch and its owner in place, since adding the inherited members reads both.
  parent->dispatch->addInheritingType(t, nullptr);

  uint32_t size = d + 8 * static_cast<uint32_t>(n);
  auto* proto = static_cast<any*>(gc_pool::alloc_nonpool(size));
  std::memcpy(proto, parentProto, d);
  proto->size = size;
  proto->type = t;
  auto* bytes = reinterpret_cast<char*>(proto);
  // The byte copy above left the inherited defaults pointing at the parent prototype's own values;
  // deep copies keep the two prototypes apart.
  for (uint32_t i = 0; i < k; ++i) {
    auto* value = reinterpret_cast<protean*>(bytes + t->data_members[i].offset);
    *value = prim_ascopydeep(nullptr, *value);
  }
  for (int32_t j = 0; j < n; ++j) {
    uint32_t index = k + j;
    uint32_t offset = d + 8 * j;
    t->data_members[index] = {names[j], types[j], nullptr, offset};
    *reinterpret_cast<protean*>(bytes + offset) = prim_ascopydeep(nullptr, defaults[j]);
    AccessorPair pair = vessa9_accessor_pair(index);
    // Bits 1 and 2 choose protected or private, protected winning if both are set; bits 4 and 8
    // ask for a plain getter and setter. For member x, 13 (1 + 4 + 8) gives 'x' and 'x'= without
    // access flags, and protected x and x=. Null flags give only the quoted pair.
    uint16_t f = flags ? flags[j] : 0;
    uint8_t access = (f & 1) ? signature_flag_protected : (f & 2) ? signature_flag_private : 0;
    addAccessor(t, accessorName(u"'", names[j], u"'"), pair.getter, types[j], nullptr, 0);
    addAccessor(t, accessorName(u"'", names[j], u"'="), pair.setter, types[j], names[j], 0);
    if (f & 4) addAccessor(t, names[j], pair.getter, types[j], nullptr, access);
    if (f & 8) addAccessor(t, accessorName(u"", names[j], u"="), pair.setter, types[j], names[j], access);
  }
  return proto;
}

extern "C" int32_t prim_register_custom(tag* name, tag* parent, int32_t n, tag** names, tag** types,
                                        protean* defaults) {
  any* proto = prim_alloc_custom(nullptr, parent, n, names, types, defaults, nullptr);
  if (!proto) return 1;
  // Requirements taken over from the parent do not set the flag by themselves, so it is settled
  // here, before the type is registered.
  if (!proto->type->dispatch->requirements.empty()) proto->type->flags |= type_flag_abstract;
  return prim_registertype(name, proto);
}

// The index counts inherited members first, as the type's member table does, and must lie within
// that table.
extern "C" int32_t prim_custom_getdata(vessa_thread**, protean object, int32_t index, protean* out) {
  auto* o = as_object<any>(object);
  *out = *reinterpret_cast<protean*>(reinterpret_cast<char*>(o) + o->type->data_members[index].offset);
  return 0;
}

extern "C" int32_t prim_custom_setdata(vessa_thread**, protean object, int32_t index, protean value) {
  auto* o = as_object<any>(object);
  vessa9_noteMemberStore(o->type);
  *reinterpret_cast<protean*>(reinterpret_cast<char*>(o) + o->type->data_members[index].offset) = value;
  return 0;
}

void vessa9_register_natives(std::initializer_list<NativeRow> rows) {
  for (const NativeRow& r : rows) {
    // A vector per row is enough, because registration copies the tags into the signature's
    // parameters before the vector goes away.
    std::vector<tag*> types(r.params);
    prim_registernative_flags(r.fn, r.owner, prim_gettag(r.name), static_cast<int32_t>(types.size()), types.data(),
                              r.rest, r.flags);
  }
}
