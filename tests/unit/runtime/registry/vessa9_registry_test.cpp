// The type registry and method groups: registration rules, replacement and
// propagation, requirements and abstract types, and every refusal message.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/registry/vessa9_signature.h"
#include "tests/unit/runtime/registry_fixture.h"

namespace {

// Exercises the runtime that testRuntime() returns: types are registered under a name and get a
// slot, methods join groups by name, and the tests read the slots, groups and signatures back.
// Most cases add through addMemberMethod or addUnboundMethod directly; the last two tests go
// through the register natives instead. Each test picks type names that the others do not use, so
// their registrations do not meet. Where order matters, as with parents and children, the sequence
// of calls is itself what is tested.
std::u16string text(const char16_t* message) { return message ? message : u"(none)"; }

TEST(Registry, RefusalMessages) {
  testRuntime();
  // Asking for an unknown name yields a placeholder, which has a slot but no definition, so
  // methods are refused.
  struct type* placeholder = testRuntime().getOrAddType(T(u"not yet defined anywhere"));
  struct type* frozenOwner = makeType(u"frozen owner");
  ASSERT_EQ(testRuntime().addMemberMethod(frozenOwner, makeSig(frozenOwner->name, u"ice", {}, testNative,
                                                                signature_flag_frozen),
                                          nullptr, 0),
            0);
  // This group starts without the frozen flag, so the later refusal comes from adding a frozen
  // method to it, not from the group being frozen.
  struct type* thawed = makeType(u"thawed owner");
  ASSERT_EQ(testRuntime().addMemberMethod(thawed, makeSig(thawed->name, u"melt", {}), nullptr, 0), 0);
  ASSERT_EQ(testRuntime().addUnboundMethod(makeSig(unbound_tag, u"frozen unbound", {}, testNative,
                                                   signature_flag_frozen),
                                           nullptr),
            0);
  // Each row holds a call that has to be refused with -1 and the message it must leave. The
  // lambdas capture by reference, so the types made above have to outlive the loop.
  struct Case {
    const char* what;
    std::function<int32_t(const char16_t**)> add;
    const char16_t* message;
  } cases[] = {
      {"method on a placeholder",
       [&](const char16_t** m) { return testRuntime().addMemberMethod(placeholder, makeSig(placeholder->name, u"x", {}), m, 0); },
       u"Can not add a method to a type that has not been defined"},
      {"add to a frozen group",
       [&](const char16_t** m) { return testRuntime().addMemberMethod(frozenOwner, makeSig(frozenOwner->name, u"ice", {integer_tag}), m, 0); },
       u"Can not replace or add to a frozen method"},
      {"frozen into an existing group",
       [&](const char16_t** m) {
         return testRuntime().addMemberMethod(thawed, makeSig(thawed->name, u"melt", {string_tag}, testNative, signature_flag_frozen), m, 0);
       },
       u"Can not add a frozen method to an existing method group"},
      {"unbound frozen group",
       [&](const char16_t** m) { return testRuntime().addUnboundMethod(makeSig(unbound_tag, u"frozen unbound", {integer_tag}), m); },
       u"Can not replace or add to a frozen method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each row, so that a message left by the row before cannot pass for this one's.
    const char16_t* message = nullptr;
    EXPECT_EQ(c.add(&message), -1);
    EXPECT_EQ(text(message), c.message);
  }
}

TEST(Registry, DuplicateTypeKeepsTheSlotAndSucceeds) {
  struct type* first = makeType(u"twice registered");
  uint32_t index = first->name->type_index;
  // The prototype is allocated under null_tag and renamed by hand, because addType takes the name
  // from the type itself.
  any* second = prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  second->type->name = first->name;
  const char16_t* message = nullptr;
  // A duplicate is no refusal: the call returns true and still sets a message, so a caller must go
  // by the result and not by the message.
  EXPECT_TRUE(testRuntime().addType(second, &message));
  EXPECT_EQ(text(message), u"Duplicate type. Type already existed.");
  EXPECT_EQ(first->name->type_index, index);
  // The later prototype takes over the existing slot, so the index that the name carries stays
  // valid and now leads to the new type.
  EXPECT_EQ(testRuntime().prototype(index), second);
}

TEST(Registry, PlaceholdersAreTakenOverByTheRealType) {
  testRuntime();
  // The anonymous tag gets no placeholder.
  EXPECT_EQ(testRuntime().getOrAddType(anonymous_tag), nullptr);
  tag* name = T(u"named before defined");
  struct type* placeholder = testRuntime().getOrAddType(name);
  uint32_t index = name->type_index;
  // Index 0 stands for a name without a slot, so a placeholder must already have a real one.
  ASSERT_NE(index, 0u);
  EXPECT_TRUE(placeholder->flags & type_flag_placeholder);
  EXPECT_EQ(testRuntime().getOrAddType(name), placeholder);
  const char16_t* message = nullptr;
  any* proto = prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  proto->type->name = name;
  EXPECT_TRUE(testRuntime().addType(proto, &message));
  EXPECT_EQ(message, nullptr);  // a placeholder is no duplicate
  // The real type moves into the placeholder's slot, so an index read before the definition still
  // leads to the right type afterwards.
  EXPECT_EQ(name->type_index, index);
  EXPECT_EQ(testRuntime().getOrAddType(name), proto->type);
}

TEST(Registry, SubtypesInheritReplaceAndKeepTheirOwn) {
  struct type* parent = makeType(u"shape");
  struct type* child = makeType(u"circle", parent->name);
  vessa9_runtime& rt = testRuntime();
  // Added to the parent after the child exists: propagated.
  ASSERT_EQ(rt.addMemberMethod(parent, makeSig(parent->name, u"area", {}), nullptr, 0), 0);
  ASSERT_NE(group(child, u"area"), nullptr);
  // The child's group holds the parent's method, whose signature still names the parent as owner.
  // That owner is how an inherited entry can be told from the child's own.
  EXPECT_EQ(group(child, u"area")->members[0]->sig->owner, parent->name);
  // The child's own overload with the same required types replaces it...
  ASSERT_EQ(rt.addMemberMethod(child, makeSig(child->name, u"area", {}, otherNative), nullptr, 0), 0);
  // Replaced in place: the count stays 1 instead of the child holding both overloads.
  EXPECT_EQ(group(child, u"area")->count, 1u);
  EXPECT_EQ(group(child, u"area")->members[0]->entry, &otherNative);
  // ...and stays when the parent adds the same overload again.
  ASSERT_EQ(rt.addMemberMethod(parent, makeSig(parent->name, u"area", {}, testNative), nullptr, 0), 0);
  // Propagation must not overwrite what the child defined, even when the required types are equal.
  EXPECT_EQ(group(child, u"area")->members[0]->entry, &otherNative);
  // A new type made later copies what the parent has.
  struct type* late = makeType(u"square", parent->name);
  ASSERT_NE(group(late, u"area"), nullptr);
  EXPECT_EQ(group(late, u"area")->members[0]->sig->owner, parent->name);
}

TEST(Registry, OncreateIsNotPropagatedAndMakesCreators) {
  vessa9_runtime& rt = testRuntime();
  struct type* parent = makeType(u"made thing");
  struct type* child = makeType(u"made child", parent->name);
  // One required integer here, which the creator checked below has to repeat.
  ASSERT_EQ(rt.addMemberMethod(parent, makeSig(parent->name, u"oncreate", {integer_tag}), nullptr, 0), 0);
  // The child keeps only the oncreate it inherited when it was made (the
  // root's); the parent's own one stays with the parent.
  if (methods_header* own = group(child, u"oncreate")) {
    for (uint32_t i = 0; i < own->count; ++i) EXPECT_NE(own->members[i]->sig->owner, parent->name);
  }
  // Adding oncreate also adds a creator to the unbound group that bears the type's name. It
  // carries the creator flag and takes as many required parameters as the oncreate it was made
  // from.
  member_method** creators = rt.unboundGroup(parent->name->unbound_group);
  ASSERT_NE(creators, nullptr);
  ASSERT_NE(creators[0], nullptr);
  EXPECT_EQ(creators[0]->sig->name, parent->name);
  EXPECT_EQ(creators[0]->sig->owner, unbound_tag);
  EXPECT_TRUE(creators[0]->sig->flags & signature_flag_creator);
  EXPECT_EQ(creators[0]->sig->required_count, 1);
  // No oncreate of its own was added to the child, so no creator appeared under the child's name.
  EXPECT_EQ(child->name->unbound_group, 0u);
}

TEST(Registry, DuplicatesIgnoreOptionalAndRestParameters) {
  vessa9_runtime& rt = testRuntime();
  struct type* t = makeType(u"dup owner");
  signature* a = makeSig(t->name, u"f", {integer_tag});
  signature* b = makeSig(t->name, u"f", {integer_tag}, otherNative);
  // Apart from its function, b differs from a only by the rest parameter, which does not count
  // when overloads are compared.
  b->rest = rest_tag;
  signature* c = makeSig(t->name, u"f", {string_tag});
  for (signature* s : {a, b, c}) ASSERT_EQ(rt.addMemberMethod(t, s, nullptr, 0), 0);
  methods_header* g = group(t, u"f");
  // Three additions leave two entries: b took a's slot, and c was appended because its required
  // type is string.
  ASSERT_EQ(g->count, 2u);
  EXPECT_EQ(g->members[0]->entry, &otherNative);  // b replaced a in its slot
  EXPECT_EQ(g->members[1]->sig, c);
}

// Adds eleven overloads of one method: the tenth still fits a capacity of 10, and the eleventh
// raises it to 20. Entries must keep their order across that growth.
TEST(Registry, GroupsGrowInStepsOfTenKeepingOrder) {
  vessa9_runtime& rt = testRuntime();
  struct type* t = makeType(u"wide owner");
  std::vector<signature*> added;
  for (int i = 0; i < 11; ++i) {
    // Distinct shapes: i required parameters each.
    std::vector<tag*> types(i, integer_tag);
    signature* s = vessa9_new_signature(t->name, T(u"many"), testNative);
    if (i) {
      // One entry more than there are parameters, which leaves room for the entry that ends the
      // list.
      s->params = static_cast<param*>(gc_pool::alloc_nonpool((i + 1) * sizeof(param)));
      for (int k = 0; k < i; ++k) s->params[k] = {T(u"x"), integer_tag, 0};
      s->required_count = i;
    }
    added.push_back(s);
    ASSERT_EQ(rt.addMemberMethod(t, s, nullptr, 0), 0);
    // At i == 9 ten signatures are in the group, which is exactly full and must not have grown
    // yet.
    if (i == 9) {
      EXPECT_EQ(group(t, u"many")->capacity, 10u);
    }
  }
  methods_header* g = group(t, u"many");
  EXPECT_EQ(g->capacity, 20u);
  ASSERT_EQ(g->count, 11u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(g->members[i]->sig, added[i]);
  // The entry after the last member is null, so the list can also be walked without its count.
  EXPECT_EQ(g->members[11], nullptr);
}

TEST(Registry, RequirementsMakeTypesAbstract) {
  vessa9_runtime& rt = testRuntime();
  struct type* t = makeType(u"needy");
  // A signature without a function is a requirement: it asks for an implementation and makes the
  // type abstract until one is added.
  ASSERT_EQ(rt.addMemberMethod(t, makeSig(t->name, u"a", {}, nullptr), nullptr, 0), 0);
  ASSERT_EQ(rt.addMemberMethod(t, makeSig(t->name, u"b", {integer_tag}, nullptr), nullptr, 0), 0);
  // A method that matches no requirement leaves the type abstract.
  ASSERT_EQ(rt.addMemberMethod(t, makeSig(t->name, u"unrelated", {}), nullptr, 0), 0);
  EXPECT_TRUE(t->flags & type_flag_abstract);
  // This meets a, but b is still open, so the flag must stay until the last requirement is met.
  ASSERT_EQ(rt.addMemberMethod(t, makeSig(t->name, u"a", {}), nullptr, 0), 0);
  EXPECT_TRUE(t->flags & type_flag_abstract);
  // An any-typed requirement would accept an integer too, but this one asks
  // for integer: a string parameter does not meet it.
  ASSERT_EQ(rt.addMemberMethod(t, makeSig(t->name, u"b", {string_tag}), nullptr, 0), 0);
  EXPECT_TRUE(t->flags & type_flag_abstract);
  ASSERT_EQ(rt.addMemberMethod(t, makeSig(t->name, u"b", {integer_tag}), nullptr, 0), 0);
  // With a() and b(integer) both implemented, nothing is left open and the flag is cleared by the
  // addition itself.
  EXPECT_FALSE(t->flags & type_flag_abstract);
  // A subtype created later inherits no requirement that is already met.
  struct type* sub = makeType(u"needy child", t->name);
  EXPECT_TRUE(sub->dispatch->requirements.empty());
}

TEST(Registry, AbstractAndTraitCreators) {
  vessa9_runtime& rt = testRuntime();
  any* proto = prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  // Set before registration, since the creator checked below is added while the type is being
  // registered.
  proto->type->flags |= type_flag_abstract;
  ASSERT_EQ(prim_registertype(T(u"abstract thing"), proto), 0);
  member_method** creators = rt.unboundGroup(T(u"abstract thing")->unbound_group);
  ASSERT_NE(creators, nullptr);
  // The abstract type's creator has no required parameters and takes whatever it is given as rest.
  EXPECT_EQ(creators[0]->sig->rest, rest_tag);
  EXPECT_EQ(creators[0]->sig->required_count, 0);
}

TEST(Registry, UnboundGroupsReplaceDuplicatesAndAppendOthers) {
  vessa9_runtime& rt = testRuntime();
  ASSERT_EQ(rt.addUnboundMethod(makeSig(unbound_tag, u"free fn", {integer_tag}), nullptr), 0);
  ASSERT_EQ(rt.addUnboundMethod(makeSig(unbound_tag, u"free fn", {string_tag}), nullptr), 0);
  // Same required type as the first addition, so it replaces that entry in slot 0 and the string
  // overload stays in slot 1.
  ASSERT_EQ(rt.addUnboundMethod(makeSig(unbound_tag, u"free fn", {integer_tag}, otherNative), nullptr), 0);
  tag* name = T(u"free fn");
  member_method** g = rt.unboundGroup(name->unbound_group);
  ASSERT_NE(g[0], nullptr);
  ASSERT_NE(g[1], nullptr);
  // Unbound groups are plain arrays that end with a null entry.
  EXPECT_EQ(g[2], nullptr);
  EXPECT_EQ(g[0]->entry, &otherNative);
  // After a change the name points to the lazy builder, not to a finished dispatcher.
  EXPECT_EQ(name->unbound_dispatcher, &prim_lazy_unbound_dispatch_builder);
}

TEST(Registry, NativesAndConstants) {
  testRuntime();
  tag* owner = T(u"native owner");
  tag* types[] = {integer_tag, string_tag};
  // 0 says that nothing was registered, because the owner has no type yet. The same call returns 1
  // once makeType has defined it.
  EXPECT_EQ(prim_registernative(testNative, owner, T(u"m"), 2, types, nullptr), 0);  // not a type yet
  makeType(u"native owner");
  EXPECT_EQ(prim_registernative(testNative, owner, T(u"m"), 2, types, nullptr), 1);
  signature* s = group(testRuntime().getOrAddType(owner), u"m")->members[0]->sig;
  EXPECT_EQ(s->required_count, 2);
  // Natives are registered with types alone, so the parameters get made-up names: p0, p1 and so
  // on. A null name ends the list.
  EXPECT_EQ(s->params[0].name, T(u"p0"));
  EXPECT_EQ(s->params[1].name, T(u"p1"));
  EXPECT_EQ(s->params[1].type, string_tag);
  EXPECT_EQ(s->params[2].name, nullptr);
  EXPECT_EQ(prim_registernative(testNative, owner, T(u"none"), 0, nullptr, rest_tag), 1);
  // Without parameters there is no list at all, rather than one holding just the end entry.
  EXPECT_EQ(group(testRuntime().getOrAddType(owner), u"none")->members[0]->sig->params, nullptr);
  EXPECT_EQ(prim_registerconstant(T(u"answer constant"), vessa_box_int(42)), 0);
  // A constant is reached through an unbound group under its name, as a free function is.
  EXPECT_NE(T(u"answer constant")->unbound_group, 0u);
}

TEST(Registry, CustomTypesGetAccessorsByFlags) {
  testRuntime();
  tag* names[] = {T(u"width"), T(u"height")};
  tag* types[] = {integer_tag, any_tag};
  protean defaults[] = {vessa_box_int(0), vessa_box_int(5)};
  // Two members that differ in their flags: width, with 13, gets accessors under its plain name as
  // well as the quoted one, while height, with 0, gets the quoted pair only.
  uint16_t flags[] = {13, 0};
  any* proto = prim_alloc_custom(nullptr, null_tag, 2, names, types, defaults, flags);
  ASSERT_EQ(prim_registertype(T(u"box type"), proto), 0);
  struct type* t = proto->type;
  EXPECT_EQ(t->data_member_count, 2u);
  // Members follow the object header at 8 bytes each: the first at sizeof(any), the second at
  // sizeof(any) + 8, and two of them end at sizeof(any) + 16.
  EXPECT_EQ(t->data_members[1].offset, sizeof(any) + 8);
  EXPECT_EQ(proto->size, sizeof(any) + 16);
  for (const char16_t* name : {u"'width'", u"'width'=", u"width", u"width=", u"'height'", u"'height'="})
    EXPECT_NE(group(t, name), nullptr) << std::string(name, name + std::char_traits<char16_t>::length(name));
  EXPECT_EQ(group(t, u"height"), nullptr);
  // The accessors with the plain name take their protection from the flags; the quoted one carries
  // no signature flags.
  EXPECT_EQ(group(t, u"width")->members[0]->sig->flags & signature_flag_protected, signature_flag_protected);
  EXPECT_EQ(group(t, u"'width'")->members[0]->sig->flags, 0);
  EXPECT_EQ(group(t, u"width")->members[0]->sig->owner, t->name);  // renamed at registration
  protean value;
  // Index 1 is height, whose default was 5, so the prototype itself holds the defaults.
  prim_custom_getdata(nullptr, object_word(proto), 1, &value);
  EXPECT_EQ(value, vessa_box_int(5));
}

// Three readers walk the slots while this thread registers 3000 types. They count mismatches
// instead of using EXPECT, and the total is checked after they have been joined.
TEST(Registry, TypesRegisterWhileOthersLookUp) {
  testRuntime();
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        vessa9_runtime& rt = testRuntime();
        // Slot 0 is skipped because index 0 means that a name has no slot. The count is read again
        // on each step, so new slots are visited as they appear.
        for (uint32_t i = 1; i < rt.prototypeCount(); ++i) {
          // The slot is published before the name's index, so a reader going
          // from a name to its slot never finds an empty one.
          any* p = rt.prototype(i);
          // The acquire load makes what was written before the index was published visible here.
          // For an empty slot the 1 is just a filler, as the next line counts a null prototype
          // anyway.
          uint32_t index = p ? __atomic_load_n(&p->type->name->type_index, __ATOMIC_ACQUIRE) : 1;
          // An index of 0 is allowed: the slot is filled first, so a reader may arrive before the
          // name has its index. Another index than i would mean that name and slot disagree.
          if (!p || (index != 0 && index != i)) ++mismatches;
        }
      }
    });
  for (int i = 0; i < 3000; ++i) {
    std::u16string name = u"concurrent type ";
    for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
    makeType(name.c_str());
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

#include "runtime/registry/vessa9_runtime_natives.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Both forms share the name register and are told apart by parameter count: one argument is a
// signature to add, two are a tag and the prototype to register under it.
TEST(RegisterNatives, OneGroupOfTwoSignatures) {
  testRuntime();
  member_method** g = testRuntime().unboundGroup(T(u"register")->unbound_group);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g[0], nullptr);
  ASSERT_NE(g[1], nullptr);
  EXPECT_EQ(g[2], nullptr);
  EXPECT_EQ(g[0]->sig->required_count, 1);
  EXPECT_EQ(g[0]->sig->params[0].type, signature_tag);
  EXPECT_EQ(g[1]->sig->required_count, 2);
  EXPECT_EQ(g[1]->sig->params[0].type, tag_tag);
  EXPECT_EQ(g[1]->sig->params[1].type, any_tag);
}

TEST(RegisterNatives, ScriptMadeTypesAndMethods) {
  CallHarness h;
  any* proto = prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  // Success shows twice: the call returns void, and lastCall() records no failure.
  EXPECT_EQ(h.callUnbound(T(u"register"), {object_word(T(u"script made")), object_word(proto)}), CallHarness::voidWord());
  EXPECT_FALSE(lastCall().failed);
  EXPECT_EQ(testRuntime().getOrAddType(T(u"script made")), proto->type);

  signature* s = makeSig(T(u"script made"), u"greet", {});
  EXPECT_EQ(h.callUnbound(T(u"register"), {object_word(s)}), CallHarness::voidWord());
  EXPECT_NE(group(proto->type, u"greet"), nullptr);

  // Through addMemberMethod a null function declares a requirement, but the native refuses it and
  // fails the call.
  h.callUnbound(T(u"register"), {object_word(makeSig(T(u"script made"), u"empty", {}, nullptr))});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().message, "Signature must accompany an implementation");

  // A creator refused by a frozen group of the type's name.
  ASSERT_EQ(testRuntime().addUnboundMethod(makeSig(unbound_tag, u"frozen name", {}, testNative, signature_flag_frozen),
                                           nullptr),
            0);
  any* blocked = prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  // An abstract type needs a creator in the unbound group of its name. That group is frozen, so
  // the addition is refused and the whole registration fails.
  blocked->type->flags |= type_flag_abstract;
  h.callUnbound(T(u"register"), {object_word(T(u"frozen name")), object_word(blocked)});
  EXPECT_TRUE(lastCall().failed);
  // The native wraps the registry's own refusal in a sentence that names the type.
  EXPECT_EQ(lastCall().message,
            "The abstract type frozen name could not be registered: Can not replace or add to a frozen method");
}

}  // namespace
