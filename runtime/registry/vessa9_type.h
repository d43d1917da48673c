// Type records and the records method dispatch reads: signatures, parameters,
// member methods, method groups and traits.
#pragma once

#include <atomic>
#include <set>
#include <vector>

#include "runtime/registry/vessa9_retired.h"
#include "runtime/value/vessa9_object.h"

struct type_dispatch_data;
struct signature;
struct member_method;
struct methods_header;
struct trait;
struct creation_recipe;

enum : uint32_t {
  type_flag_user = 0x01,
  type_flag_trait = 0x02,
  type_flag_abstract = 0x04,
  type_flag_placeholder = 0x08,
  type_flag_thread = 0x10,
  type_flag_shared = 0x20,
  type_flag_proxy = 0x40,
  type_flag_has_initialisers = 0x80,
  // A store into a data member counts in vessa9_link_epoch: a native keeps
  // records of these objects' links (runtime/value/vessa9_link_epoch.h).
  type_flag_counted_links = 0x100,
  // A thread type a compiled body defines: the body calls its oncreate right
  // after registering it and its methods, and the object serves that call
  // before any other (runtime/threads/vessa9_active_message.h).
  type_flag_awaits_oncreate = 0x200,
};

struct data_member {
  tag* name;
  tag* type;
  vessa9_func initialiser;
  uint32_t offset;  // byte offset of the value in an instance
};

inline protean memberOf(const any* object, const data_member& m) {
  return *reinterpret_cast<const protean*>(reinterpret_cast<const char*>(object) + m.offset);
}

// Never freed; the data members follow the record in the same block.
struct type {
  tag* name;
  type_dispatch_data* dispatch;
  uint32_t flags;
  struct type* parent;  // null is its own parent
  trait* trait_obj;
  vessa9_func dispatcher;
  uint32_t data_member_count;
  data_member data_members[];
};

// t's data member of that name, or null. A subtype's own member of a name
// its parent has too lies after the parent's, and is the one found.
inline const data_member* dataMemberNamed(const struct type* t, const tag* name) {
  for (uint32_t i = t->data_member_count; i-- > 0;)
    if (t->data_members[i].name == name) return &t->data_members[i];
  return nullptr;
}

inline protean* memberSlotOf(const any* object, const data_member& m) {
  return reinterpret_cast<protean*>(reinterpret_cast<char*>(const_cast<any*>(object)) + m.offset);
}

struct param {
  tag* name;
  tag* type;
  uint8_t flags;
};

enum : uint8_t { param_flag_optional = 1, param_flag_keyword = 2 };

enum : uint8_t {
  signature_kind_mask = 0x03,
  signature_flag_protected = 0x04,
  signature_flag_private = 0x08,
  // The head reads its keyword parameters' values from their positions, where
  // binding puts the values themselves (void for an absent one) instead of
  // keyword objects: nothing in the method can see those objects.
  signature_flag_keyword_values = 0x10,
  signature_flag_creator = 0x20,
  signature_flag_frozen = 0x40,
  signature_flag_unbound_member = 0x80,
};

// What adding to a frozen method group, or a frozen method to a group,
// fails with.
inline constexpr char16_t kFrozenGroup[] = u"Can not replace or add to a frozen method";
inline constexpr char16_t kFrozenAddition[] = u"Can not add a frozen method to an existing method group";

struct signature {
  any hdr;
  tag* owner;
  tag* name;
  param* params;  // required, optional, keyword, then one zeroed entry
  int32_t required_count;
  int32_t optional_count;
  int32_t keyword_count;
  tag* rest;
  tag* return_type;
  vessa9_func entry;
  void* data;
  char16_t* doc_comment;
  const char16_t* source_file;
  uint16_t line;
  uint8_t flags;
  // A compiled method's bound head (compiled_method_rep::bound_head) while
  // its record's cell holds this signature; null for any other.
  vessa9_func bound_head;
};

struct member_method {
  signature* sig;
  void* data;
  vessa9_func entry;
  uint32_t kind;
};

struct methods_header {
  void* generated_dispatcher;
  void* (*dispatch)(vessa_thread** slot, methods_header* group);
  uint32_t count;
  uint32_t capacity;
  member_method** members;  // capacity + 1 slots, null-terminated
  // Fixed when the group is made: a type has one group per name for good.
  struct type* owner;
  tag* name;
};

struct trait {
  any hdr;
  trait** imports;
  signature** requirements;
  member_method** provides;
};

// Orders types by record address, so that iteration is stable across runs of
// the same registration sequence.
using type_set = std::set<struct type*>;

struct type_dispatch_data {
  struct type* owner = nullptr;
  PublishedList<methods_header> groups;  // in creation order
  std::vector<signature*> requirements;
  type_set inheriting;
  type_set* trait_users = nullptr;
  void* discriminator = nullptr;
  vessa9_func discriminator_entry = nullptr;
  int32_t lazy_calls = 0;
  const char16_t* source_file = nullptr;
  char16_t* doc_comment = nullptr;
  uint16_t line = 0;
  // Creation: set at registration when every data-member initialiser of the
  // type answers a constant and does nothing else. The recipe is made from
  // the first instance (calls/vessa9_creation_recipe.h); refused, the type's
  // instances keep the general path. A type that changes is a new record, so
  // neither is ever reset.
  bool constant_initialisers = false;
  std::atomic<const creation_recipe*> recipe{nullptr};
  std::atomic<bool> recipe_refused{false};
  // What value->isa(void) answers for the type's values while its isa
  // methods are all the core's (-1 while they are not), with the dispatch
  // generation it was worked out in: generation << 16 | (answer + 1), 0
  // before the first. One word, so that any thread reads a pair that
  // belongs together (bi_null.cpp).
  std::atomic<uint64_t> isa_void_memo{0};

  // ---- registry (messages are constant UTF-16 texts; results 0 or -1)
  // Records a subtype (or a run-time trait's type) that receives every method
  // and requirement added here, and copies them into it now.
  int addInheritingType(struct type* subtype, const char16_t** message);
  int addMemberMethod(member_method* m, const char16_t** message, bool inherited);
  int addRequiredSignature(signature* s, const char16_t** message);
  static bool signatureMeetsReq(const signature* requirement, const signature* s);

  // ---- traits (on a trait's own type's dispatch data)
  int addTraitRequiredSignature(signature* s, const char16_t** message);
  int addTraitProvidesMethod(member_method* m, const char16_t** message);
  void addTraitUserLink(struct type* user);
  int addTraitUser(struct type* user, const char16_t** message);

  // The group named by a tag, or null.
  methods_header* findGroup(tag* name) const;

  // ---- dispatch entries. Each starts lazy; every registration that could
  // change a decision puts the lazy form back.
  static void* dispatch_type_lazy(vessa_thread** slot);
  static void* dispatch_placeholder_lazy(vessa_thread** slot);
  static void* dispatch_method_lazy(vessa_thread** slot, methods_header* group);
  // Sends every dispatcher of every type and unbound name back to its lazy form.
  static void wipeAllDispatches();
  // The slot of the first of the first count members that duplicates m (same
  // required count, same required types, keyword parameters on both or
  // neither), or null.
  static member_method** methodIsDuplicate(const member_method* m, int count, member_method** members);
  static struct type* getTypeForTag(tag* t);
};

extern "C" {
// The unbound dispatcher of a name whose group changed: builds the name's
// dispatcher on its first call.
void* prim_lazy_unbound_dispatch_builder(vessa_thread** slot);
}

// The first ancestor of t that is not a user-defined type, or null when the
// walk reaches the root (the type that is its own parent) first.
inline struct type* type_first_builtin_ancestor(struct type* t) {
  for (struct type* a = t->parent; a && a != a->parent; a = a->parent)
    if (!(a->flags & type_flag_user)) return a;
  return nullptr;
}
