// Dispatch of member and unbound calls: the selection rule's edge cases,
// shortcuts, optional and keyword parameters, access checks, the
// _unknowntag fallback and the switch of a type's dispatcher to its fast form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/types/bi_trait.h"
#include "runtime/calls/vessa9_dispatch_method.h"
#include "runtime/calls/vessa9_dispatch_type.h"
#include "runtime/calls/vessa9_dispatch_unbound.h"
#include "runtime/calls/vessa9_failures.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// A parameter of a method made here; flags as in the param record.
struct P {
  // A null type means any_tag: method() puts it in, so {} would be a required untyped parameter.
  tag* type;
  // With no flag set the parameter is a required positional one.
  uint8_t flags = 0;
  // Left null, the name becomes "p" and the position, such as p0 or p1. Keyword parameters here
  // set it, since keyword arguments are made with a name to match.
  const char16_t* name = nullptr;
};

constexpr uint8_t kOpt = param_flag_optional;
constexpr uint8_t kKw = param_flag_keyword;

// A signature whose parameters come in the order required, optional, keyword.
signature* method(tag* owner, const char16_t* name, std::vector<P> params, vessa9_func entry, tag* rest = nullptr,
                  uint8_t flags = 0) {
  // makeSig gets an empty parameter list. The flags and the three counts are filled in below, on
  // top of what it set up for no parameters.
  signature* s = makeSig(owner, name, {}, entry, flags);
  s->rest = rest;
  if (params.empty()) return s;
  s->params = static_cast<param*>(gc_pool::alloc_nonpool((params.size() + 1) * sizeof(param)));
  for (size_t i = 0; i < params.size(); ++i) {
    const P& p = params[i];
    // One character holds the position, so the made-up names are digits only for the first ten
    // parameters.
    std::u16string fallback = u"p" + std::u16string(1, char16_t(u'0' + i));
    s->params[i] = {T(p.name ? p.name : fallback.c_str()), p.type ? p.type : any_tag, p.flags};
    // The keyword flag is tested first, so a parameter flagged kKw | kOpt counts as a keyword and
    // not as an optional one. The counts say nothing about position, which is why the list has to
    // come in the order required, optional, keyword.
    if (p.flags & kKw)
      ++s->keyword_count;
    else if (p.flags & kOpt)
      ++s->optional_count;
    else
      ++s->required_count;
  }
  return s;
}

// Zero means the member was accepted. A failed ASSERT leaves only this helper, so the test goes on
// and reports the calls that then go wrong as well.
void addMember(struct type* t, signature* s) { ASSERT_EQ(testRuntime().addMemberMethod(t, s, nullptr, 0), 0); }

// No owner is passed beside the signature: the name the method is filed under comes from the
// signature itself.
void addUnbound(signature* s) { ASSERT_EQ(testRuntime().addUnboundMethod(s, nullptr), 0); }

// The markers used in these tests are positive numbers, which leaves 0 and -1 free to stand for
// the two failures in the same field.
constexpr int kNotFound = 0;
constexpr int kAmbiguous = -1;

// One call of a table: the arguments and the member expected to run (its
// marker), or a failure.
struct Call {
  const char* what;
  std::vector<protean> args;
  int expect;
};

// rfind with start position 0 can match only at index 0, so this is a prefix test and does not
// search the rest of the string.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Reads the record of the most recent call, so no other call may come between the one tested and
// this check. When a failure is expected the result is not looked at, which is why some callers
// pass 0.
void expectOutcome(const protean result, int expect) {
  const CallRecord& r = lastCall();
  if (expect == kNotFound) {
    // Only the start is compared, because the text goes on with the call's own name and argument
    // types and may list candidates.
    EXPECT_TRUE(r.failed && startsWith(r.message, "Definition Not Found: ")) << r.message;
    EXPECT_EQ(r.code, -9948);
  } else if (expect == kAmbiguous) {
    EXPECT_TRUE(r.failed) << "expected an ambiguous call";
    EXPECT_NE(r.message.find(" ERROR AMBIGUOUS CALL"), std::string::npos) << r.message;
  } else {
    // Checked before the result so that an unexpected failure prints its message and not just two
    // unequal words.
    EXPECT_FALSE(r.failed) << r.message;
    EXPECT_EQ(result, ran(expect));
  }
}

// The calls run in order against the same self. The first may build the group's dispatcher and the
// later ones then run through it, so one table covers both the building call and the built form.
void runTable(CallHarness& h, protean self, const char16_t* name, const std::vector<Call>& calls) {
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    expectOutcome(h.callMember(self, T(name), c.args), c.expect);
  }
}

protean integer(int64_t v) { return vessa_box_int(v); }

// ---------------------------------------------------------------------------
// The selection rule

// foo() and foo(x = 1) have the same required parameters, so the later one
// takes the earlier one's place.
TEST(SelectionRule, NoArgumentsRunTheZeroArgumentMemberAddedLast) {
  CallHarness h;
  struct type* a = makeType(u"zero first");
  addMember(a, method(a->name, u"foo", {}, marker<1>));
  addMember(a, method(a->name, u"foo", {{any_tag, kOpt}}, marker<2>));
  struct type* b = makeType(u"optional first");
  addMember(b, method(b->name, u"foo", {{any_tag, kOpt}}, marker<1>));
  addMember(b, method(b->name, u"foo", {}, marker<2>));
  // The second addMember took the first one's place: the count is 1, not 2, and marker 1 can no
  // longer run.
  EXPECT_EQ(group(a, u"foo")->count, 1u);
  // foo(5, 6) has one argument more than the optional member declares, and is still accepted
  // because the group has a single member.
  runTable(h, h.instance(a->name), u"foo",
           {{"foo()", {}, 2}, {"foo(5)", {integer(5)}, 2}, {"foo(5, 6): one member takes the surplus", {integer(5), integer(6)}, 2}});
  // Here the zero-argument member came last and took the optional one's place, so no parameter is
  // left to take the 5.
  runTable(h, h.instance(b->name), u"foo", {{"foo()", {}, 2}, {"foo(5)", {integer(5)}, kNotFound}});
  // With a second member the plan picks the zero-argument member itself.
  addMember(a, method(a->name, u"foo", {{string_tag}}, marker<3>));
  // The same foo(5, 6) that ran above is now not found: with two members in the group, the surplus
  // is no longer let through.
  runTable(h, h.instance(a->name), u"foo",
           {{"foo()", {}, 2}, {"foo(5)", {integer(5)}, 2}, {"foo('x')", {h.instance(string_tag)}, 3}, {"foo(5, 6)", {integer(5), integer(6)}, kNotFound}});
}

TEST(SelectionRule, TypedRanksBeforeUntypedInEitherOrder) {
  CallHarness h;
  protean text = h.instance(string_tag);
  struct type* a = makeType(u"typed added first");
  addMember(a, method(a->name, u"foo", {{integer_tag}}, marker<1>));
  addMember(a, method(a->name, u"foo", {{any_tag}}, marker<2>));
  struct type* b = makeType(u"untyped added first");
  addMember(b, method(b->name, u"foo", {{any_tag}}, marker<1>));
  addMember(b, method(b->name, u"foo", {{integer_tag}}, marker<2>));
  // Marker numbers follow the order of adding, so the integer call expects 1 here and 2 in the
  // next table: the typed member wins both times.
  runTable(h, h.instance(a->name), u"foo", {{"integer", {integer(3)}, 1}, {"string", {text}, 2}});
  runTable(h, h.instance(b->name), u"foo", {{"integer", {integer(3)}, 2}, {"string", {text}, 1}});
}

TEST(SelectionRule, ATypeAndItsSubtypeRankEqualSoTheLowerPositionWins) {
  CallHarness h;
  struct type* animal = makeType(u"rank animal");
  struct type* dog = makeType(u"rank dog", animal->name);
  struct type* a = makeType(u"type member first");
  addMember(a, method(a->name, u"foo", {{animal->name}}, marker<1>));
  addMember(a, method(a->name, u"foo", {{dog->name}}, marker<2>));
  struct type* b = makeType(u"subtype member first");
  addMember(b, method(b->name, u"foo", {{dog->name}}, marker<1>));
  addMember(b, method(b->name, u"foo", {{animal->name}}, marker<2>));
  protean aDog = h.instance(dog->name), anAnimal = h.instance(animal->name);
  // A dog fits both members. Their ranks are equal, so position decides and marker 1 runs,
  // although marker 2 names the dog's own type.
  runTable(h, h.instance(a->name), u"foo", {{"dog", {aDog}, 1}, {"animal", {anAnimal}, 1}, {"integer", {integer(1)}, kNotFound}});
  // With the dog member first, a dog again runs marker 1. An animal is not a dog, so that member
  // drops out and marker 2 takes it.
  runTable(h, h.instance(b->name), u"foo", {{"dog", {aDog}, 1}, {"animal", {anAnimal}, 2}});
}

TEST(SelectionRule, TraitsRankAfterTypesAndBeforeUntyped) {
  CallHarness h;
  int32_t code = 0;
  std::u16string message;
  trait* pet = vessa9_make_trait(nullptr, {}, {}, {}, &code, &message);
  ASSERT_NE(pet, nullptr);
  // The trait is registered under its name before any member uses that name as a parameter type,
  // and before cat is given the trait.
  ASSERT_EQ(prim_registertype(T(u"rank pet"), &pet->hdr), 0);
  struct type* cat = makeType(u"rank cat");
  ASSERT_EQ(vessa9_set_trait(cat, pet, nullptr), 0);
  struct type* all = makeType(u"three ranks");
  // The members are added in the reverse of their rank: untyped, trait, type. If position decided,
  // the cat would run marker 1, so the expected 3 can only come from the ranking.
  addMember(all, method(all->name, u"foo", {{any_tag}}, marker<1>));
  addMember(all, method(all->name, u"foo", {{T(u"rank pet")}}, marker<2>));
  addMember(all, method(all->name, u"foo", {{cat->name}}, marker<3>));
  // Without a member for cat itself, the trait member has to beat an untyped one that was added
  // earlier.
  struct type* two = makeType(u"two ranks");
  addMember(two, method(two->name, u"foo", {{any_tag}}, marker<1>));
  addMember(two, method(two->name, u"foo", {{T(u"rank pet")}}, marker<2>));
  protean aCat = h.instance(cat->name);
  runTable(h, h.instance(all->name), u"foo", {{"cat takes its own type", {aCat}, 3}, {"integer", {integer(1)}, 1}});
  runTable(h, h.instance(two->name), u"foo", {{"cat takes the trait", {aCat}, 2}, {"integer", {integer(1)}, 1}});
}

TEST(SelectionRule, RestAndFixedMembers) {
  CallHarness h;
  struct type* t = makeType(u"rest and fixed");
  // The member with the rest parameter comes first, so foo(1, 2) running marker 2 shows that the
  // fixed member wins by rank and not by position. For foo(1, 'x') the fixed member fails on the
  // string, which leaves the rest member.
  addMember(t, method(t->name, u"foo", {{integer_tag}}, marker<1>, rest_tag));
  addMember(t, method(t->name, u"foo", {{integer_tag}, {integer_tag}}, marker<2>));
  runTable(h, h.instance(t->name), u"foo",
           {{"foo(1)", {integer(1)}, 1},
            {"foo(1, 2)", {integer(1), integer(2)}, 2},
            {"foo(1, 'x')", {integer(1), h.instance(string_tag)}, 1},
            {"foo(1, 2, 3): the fixed member wins the ranking and fails the count", {integer(1), integer(2), integer(3)}, kNotFound}});
}

TEST(SelectionRule, AOneMemberGroupAcceptsSurplusArgumentsUntilItGrows) {
  CallHarness h;
  struct type* t = makeType(u"growing group");
  // The instance is made before the type has a member. Calls find members through the type, so it
  // sees both of those added later.
  protean self = h.instance(t->name);
  addMember(t, method(t->name, u"foo", {{integer_tag}}, marker<1>));
  runTable(h, self, u"foo", {{"foo(1, 2) by the shortcut", {integer(1), integer(2)}, 1}, {"foo('x')", {h.instance(string_tag)}, kNotFound}});
  // The call is made again outside the table because the argument list of this particular call is
  // checked next.
  h.callMember(self, T(u"foo"), {integer(1), integer(2)});
  EXPECT_EQ(lastCall().args.size(), 2u) << "the surplus stays in the parameters";
  // The string member does not fit foo(1, 2) at all, yet its presence changes that call from
  // marker 1 to not found, since the group now goes by the full rule. foo(1) is unaffected.
  addMember(t, method(t->name, u"foo", {{string_tag}}, marker<2>));
  runTable(h, self, u"foo", {{"foo(1, 2) by the rule", {integer(1), integer(2)}, kNotFound}, {"foo(1)", {integer(1)}, 1}});
}

TEST(SelectionRule, TheShortcutOfEachOneMemberShape) {
  CallHarness h;
  struct type* t = makeType(u"shortcut shapes");
  addMember(t, method(t->name, u"none", {}, marker<1>));
  addMember(t, method(t->name, u"rest", {}, marker<2>, rest_tag));
  addMember(t, method(t->name, u"one", {{integer_tag}}, marker<3>));
  // The string parameter is optional but still typed: leaving it out is fine, while an integer in
  // its place makes the call fail.
  addMember(t, method(t->name, u"general", {{integer_tag}, {string_tag, kOpt}}, marker<4>));
  protean self = h.instance(t->name);
  protean text = h.instance(string_tag);
  // Pairs a member's shape with the shortcut its group should end up with. Each of the four groups
  // holds a single member, which is what makes a shortcut possible.
  struct Case {
    const char16_t* name;
    void* (*entry)(vessa_thread**, methods_header*);
    std::vector<Call> calls;
  } cases[] = {
      {u"none", dispatch_method_no_params, {{"no arguments", {}, 1}, {"one argument", {integer(1)}, kNotFound}}},
      {u"rest", dispatch_method_no_params_rest, {{"none", {}, 2}, {"two", {integer(1), text}, 2}}},
      {u"one", dispatch_method_one_req_param_isa_test, {{"none", {}, kNotFound}, {"integer", {integer(1)}, 3}, {"string", {text}, kNotFound}}},
      {u"general",
       dispatch_method_isa_tests,
       {{"integer", {integer(1)}, 4}, {"integer, string", {integer(1), text}, 4}, {"integer, integer", {integer(1), integer(2)}, kNotFound}}},
  };
  for (const Case& c : cases) {
    // Copies the name one code unit at a time into a narrow string, which is enough for these
    // ASCII names.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    runTable(h, self, c.name, c.calls);
    // Checked after the calls, because a group picks its entry on its first call and stands at the
    // lazy one until then.
    EXPECT_EQ(group(t, c.name)->dispatch, c.entry);
  }
}

TEST(SelectionRule, MissingOptionalArgumentsArriveAsVoid) {
  CallHarness h;
  struct type* t = makeType(u"optional arguments");
  // "single" is served by a one-member shortcut and "pair" by a plan. The string member of "pair"
  // cannot take the integer 7; it is there only to make the group two members strong. Both routes
  // must fill the parameters in the same way.
  addMember(t, method(t->name, u"single", {{any_tag}, {any_tag, kOpt}, {any_tag, kOpt}}, marker<1>));
  addMember(t, method(t->name, u"pair", {{any_tag}, {any_tag, kOpt}, {any_tag, kOpt}}, marker<1>));
  addMember(t, method(t->name, u"pair", {{string_tag}}, marker<2>));
  protean self = h.instance(t->name);
  for (const char16_t* name : {u"single", u"pair"}) {
    EXPECT_EQ(h.callMember(self, T(name), {integer(7)}), ran(1));
    // One argument was passed and two optional parameters remain, so two voids follow the 7. In
    // the next call the 8 takes one of those places and a single void is left.
    EXPECT_EQ(lastCall().args, (std::vector<protean>{integer(7), h.voidWord(), h.voidWord()}));
    EXPECT_EQ(h.callMember(self, T(name), {integer(7), integer(8)}), ran(1));
    EXPECT_EQ(lastCall().args, (std::vector<protean>{integer(7), integer(8), h.voidWord()}));
  }
}

TEST(SelectionRule, AFullParameterArrayGrowsForOptionalArguments) {
  CallHarness h;
  struct type* t = makeType(u"full parameters");
  addMember(t, method(t->name, u"single", {{any_tag}, {any_tag, kOpt}, {any_tag, kOpt}}, marker<1>));
  addMember(t, method(t->name, u"pair", {{any_tag}, {any_tag, kOpt}, {any_tag, kOpt}}, marker<1>));
  addMember(t, method(t->name, u"pair", {{string_tag}}, marker<2>));
  protean self = h.instance(t->name);
  for (const char16_t* name : {u"single", u"pair"}) {
    // Room for exactly one parameter: the 7 fills the array and the two voids no longer fit. A
    // fresh array is used for each name because the call replaces it on the thread.
    staticarray* tight = prim_alloc_staticarray(h.slot(), 1);
    // The array is read again at the end of the loop, after the thread has moved on to another
    // one, so the harness is told to keep it.
    h.keep(object_word(tight));
    h.thread()->dispatch_params = tight;
    EXPECT_EQ(h.callMember(self, T(name), {integer(7)}), ran(1));
    EXPECT_EQ(lastCall().args, (std::vector<protean>{integer(7), h.voidWord(), h.voidWord()}));
    staticarray* grown = h.thread()->dispatch_params;
    EXPECT_NE(grown, tight);
    // Three is the one argument plus the two voids.
    EXPECT_GE(grown->limit - grown->begin, 3);
    EXPECT_EQ(tight->end, tight->limit) << "nothing was written past the old array";
  }
}

// At position 1 the first two members take only keywords; the third still
// takes a positional value there, so the rule has not ended.
void addKeywordOnlyAtSecondPosition(tag* owner, const char16_t* name, const std::function<void(signature*)>& add) {
  // The add callback lets the same three members go into a type's group or under an unbound name,
  // so that both kinds of dispatch are tested on the same case.
  add(method(owner, name, {{any_tag}, {any_tag, kKw, u"a"}}, marker<1>));
  add(method(owner, name, {{integer_tag}, {any_tag, kKw, u"b"}}, marker<2>));
  add(method(owner, name, {{integer_tag}, {integer_tag}}, marker<3>));
}

TEST(SelectionRule, KeywordArgumentsAtAPositionOfKeywordOnlyMembers) {
  CallHarness h;
  struct type* two = makeType(u"two keyword members");
  addKeywordOnlyAtSecondPosition(two->name, u"foo", [&](signature* s) { addMember(two, s); });
  protean self = h.instance(two->name);
  // The keyword is named a, which only the first member declares, yet the call is ambiguous: the
  // name of the keyword does not settle the choice between the two keyword members.
  h.callMember(self, T(u"foo"), {integer(1), h.keywordArg(u"a", integer(1))});
  expectOutcome(0, kAmbiguous);
  EXPECT_EQ(lastCall().message, "Dispatching: two keyword members->foo(integer, keyword) ERROR AMBIGUOUS CALL");
  // A plain integer in second place fits only the third member, so the same group answers this
  // call without doubt.
  EXPECT_EQ(h.callMember(self, T(u"foo"), {integer(1), integer(2)}), ran(3));

  struct type* one = makeType(u"one keyword member");
  addMember(one, method(one->name, u"foo", {{integer_tag}}, marker<1>));
  // With a single keyword member there is nothing to be ambiguous with: a keyword argument selects
  // it, and a positional integer goes to marker 1.
  addMember(one, method(one->name, u"foo", {{any_tag, kKw, u"k"}}, marker<2>));
  protean k = h.keywordArg(u"k", integer(1));
  runTable(h, h.instance(one->name), u"foo", {{"the keyword member", {k}, 2}, {"the positional member", {integer(1)}, 1}});
  h.callMember(h.instance(one->name), T(u"foo"), {k});
  // The member receives the keyword argument word itself and not the value inside it.
  EXPECT_EQ(lastCall().args, std::vector<protean>{k});
}

// A keyword right after the required arguments leaves the optional
// parameters out: their voids go before it, in the plan and the shortcut.
TEST(SelectionRule, AKeywordAfterTheRequiredArgumentsLeavesTheOptionalOnesOut) {
  CallHarness h;
  // The last parameter carries both flags. method() counts it as a keyword, so the counts are one
  // required, one optional and one keyword.
  const std::vector<P> params = {{integer_tag}, {integer_tag, kOpt}, {any_tag, kKw | kOpt, u"c"}};
  tag* name = T(u"optional before keyword");
  addUnbound(method(unbound_tag, u"optional before keyword", params, marker<1>));
  struct type* t = makeType(u"optional before keyword owner");
  // The member drops the required parameter and keeps the other two, so here a keyword can be the
  // very first argument.
  addMember(t, method(t->name, u"foo", {params[1], params[2]}, marker<2>));
  protean c = h.keywordArg(u"c", integer(100));
  EXPECT_EQ(h.callUnbound(name, {integer(1), c}), ran(1));
  // Two arguments arrive as three: the 1, a void for the optional integer that was left out, then
  // the keyword. Without the void the keyword would sit in the optional parameter's place.
  EXPECT_EQ(lastCall().args, (std::vector<protean>{integer(1), h.voidWord(), c}));
  EXPECT_EQ(h.callUnbound(name, {integer(1), integer(2), c}), ran(1));
  EXPECT_EQ(lastCall().args, (std::vector<protean>{integer(1), integer(2), c}));
  // The keyword alone does not make up for the missing required integer, so the call is not found.
  h.callUnbound(name, {h.keywordArg(u"c", integer(1))});
  expectOutcome(0, kNotFound);
  EXPECT_EQ(h.callMember(h.instance(t->name), T(u"foo"), {c}), ran(2));
  // The shortcut case: no argument is required, so the void comes first and the keyword second.
  EXPECT_EQ(lastCall().args, (std::vector<protean>{h.voidWord(), c}));
}

// A lone unbound member with required parameters only: exact types, a
// subtype, a wrong type and a wrong count all get the rule's answer.
TEST(UnboundDispatch, ALoneRequiredOnlyMemberAnswersAsTheWholeRule) {
  CallHarness h;
  struct type* base = makeType(u"exact base");
  struct type* derived = makeType(u"exact derived", base->name);
  tag* name = T(u"exact unbound");
  // The first parameter is typed and the second untyped, so the cases below can vary the type of
  // the first and the number of arguments separately.
  addUnbound(method(unbound_tag, u"exact unbound", {{base->name}, {any_tag}}, marker<1>));
  protean text = h.instance(string_tag);
  // "too many" is not found, whereas a type's group with one member lets surplus arguments
  // through. A lone unbound method has no such allowance.
  for (const Call& c : std::vector<Call>{{"exact type", {h.instance(base->name), text}, 1},
                                         {"subtype", {h.instance(derived->name), integer(1)}, 1},
                                         {"wrong type", {text, text}, kNotFound},
                                         {"too few", {h.instance(base->name)}, kNotFound},
                                         {"too many", {h.instance(base->name), text, text}, kNotFound}}) {
    SCOPED_TRACE(c.what);
    expectOutcome(h.callUnbound(name, c.args), c.expect);
  }
}

// ---------------------------------------------------------------------------
// Access checks

TEST(AccessCheck, PrivateAndProtectedInBothForms) {
  CallHarness h;
  struct type* vault = makeType(u"vault");
  struct type* inner = makeType(u"inner vault", vault->name);
  struct type* other = makeType(u"stranger");
  addMember(vault, method(vault->name, u"secret", {}, marker<1>, nullptr, signature_flag_private));
  addMember(vault, method(vault->name, u"guarded", {}, marker<2>, nullptr, signature_flag_protected));
  // The same two in groups of two members, served by the plan.
  addMember(vault, method(vault->name, u"secret2", {}, marker<1>, nullptr, signature_flag_private));
  // The added member is open to callers and takes an integer. The calls below pass no arguments,
  // so the restricted member is still the one chosen, but the group now has two members.
  addMember(vault, method(vault->name, u"secret2", {{integer_tag}}, marker<3>));
  addMember(vault, method(vault->name, u"guarded2", {}, marker<2>, nullptr, signature_flag_protected));
  addMember(vault, method(vault->name, u"guarded2", {{integer_tag}}, marker<3>));
  protean self = h.instance(vault->name);
  // The empty suffix tests the one-member groups and "2" the two-member ones; the answers must
  // match, messages included.
  for (const char16_t* suffix : {u"", u"2"}) {
    std::u16string secret = u"secret" + std::u16string(suffix), guarded = u"guarded" + std::u16string(suffix);
    std::string secret8(secret.begin(), secret.end());
    SCOPED_TRACE(secret8);
    // The last argument is the type the call is made from. The owner may run its own private
    // member.
    EXPECT_EQ(h.callMember(self, T(secret.c_str()), {}, vault), ran(1));
    h.callMember(self, T(secret.c_str()), {}, other);
    EXPECT_EQ(lastCall().message, "Access was not permitted for type stranger to: vault->" + secret8 + "()");
    EXPECT_EQ(lastCall().code, -9948);
    // A call made from no type is refused too, and its message leaves out the "for type" part.
    h.callMember(self, T(secret.c_str()), {}, nullptr);
    EXPECT_EQ(lastCall().message, "Access was not permitted to: vault->" + secret8 + "()");
    // Being a subtype of the owner is not enough to reach a private member.
    h.callMember(self, T(secret.c_str()), {}, inner);
    EXPECT_TRUE(lastCall().failed) << "private: only the owner itself";

    EXPECT_EQ(h.callMember(self, T(guarded.c_str()), {}, vault), ran(2));
    // This call and the next fit a test of self against the calling type. An inner vault called
    // from vault passes because self is a vault; a vault called from inner vault fails because
    // self is not an inner vault. It is not enough that the caller derives from the owner.
    EXPECT_EQ(h.callMember(h.instance(inner->name), T(guarded.c_str()), {}, vault), ran(2)) << "an inner vault is a vault";
    h.callMember(self, T(guarded.c_str()), {}, inner);
    EXPECT_TRUE(lastCall().failed) << "a vault is not an inner vault";
    h.callMember(self, T(guarded.c_str()), {}, other);
    EXPECT_EQ(lastCall().message, "Access was not permitted for type stranger to: vault->" + std::string(guarded.begin(), guarded.end()) + "()");
  }
}

// ---------------------------------------------------------------------------
// _unknowntag

TEST(UnknownTag, ReceivesMissingNamesWithTheCallTagKept) {
  CallHarness h;
  struct type* lenient = makeType(u"lenient");
  // The rest parameter lets the fallback take whatever arguments the failed call carried.
  addMember(lenient, method(lenient->name, u"_unknowntag", {}, marker<9>, rest_tag));
  addMember(lenient, method(lenient->name, u"foo", {{integer_tag}}, marker<1>));
  addMember(lenient, method(lenient->name, u"foo", {{string_tag}}, marker<2>));
  protean self = h.instance(lenient->name);
  EXPECT_EQ(h.callMember(self, T(u"missing"), {integer(1)}), ran(9));
  EXPECT_EQ(lastCall().callTag, T(u"missing"));
  // A decimal fits neither the integer nor the string member, so the name exists but no member
  // does. The fallback then runs with foo, and not _unknowntag, as the call tag.
  EXPECT_EQ(h.callMember(self, T(u"foo"), {vessa_box_decimal(1.5)}), ran(9)) << "the plan falls back too";
  EXPECT_EQ(lastCall().callTag, T(u"foo"));
  EXPECT_EQ(h.callMember(self, T(u"foo"), {integer(1)}), ran(1));

  struct type* strict = makeType(u"strict");
  addMember(strict, method(strict->name, u"foo", {}, marker<1>));
  protean plain = h.instance(strict->name);
  // The fallback is itself missing here and is asked for by name; the answer is the ordinary
  // not-found failure, with _unknowntag in the message.
  h.callMember(plain, T(u"_unknowntag"), {});
  EXPECT_EQ(lastCall().message, "Definition Not Found: strict->_unknowntag()");
  h.callMember(plain, T(u"foo"), {integer(1)});
  EXPECT_TRUE(startsWith(lastCall().message, "Definition Not Found: strict->foo(integer)")) << "shortcuts do not fall back";
}

// ---------------------------------------------------------------------------
// The type-level dispatcher

TEST(TypeDispatcher, SwitchesToItsFastFormOnThe5002ndLazyCall) {
  CallHarness h;
  struct type* busy = makeType(u"busy");
  addMember(busy, method(busy->name, u"ping", {}, marker<1>));
  addMember(busy, method(busy->name, u"pong", {}, marker<2>));
  protean self = h.instance(busy->name);
  ASSERT_EQ(busy->dispatcher, &type_dispatch_data::dispatch_type_lazy);
  // The loop includes its upper bound, so it makes kLazyTypeCalls + 1 calls, even ones to ping and
  // odd ones to pong. ASSERT stops at the first wrong answer, which saves thousands of repeated
  // failures.
  for (int i = 0; i <= kLazyTypeCalls; ++i) ASSERT_EQ(h.callMember(self, T(i % 2 ? u"pong" : u"ping"), {}), ran(i % 2 ? 2 : 1));
  EXPECT_EQ(busy->dispatcher, &type_dispatch_data::dispatch_type_lazy) << "5001 lazy calls scan";
  // This call finds the count already past the limit, so it builds the fast form and is answered
  // through it.
  EXPECT_EQ(h.callMember(self, T(u"pong"), {}), ran(2));
  EXPECT_EQ(busy->dispatcher, &dispatch_type_fast);
  // The count starts over with the switch, so a later return to the lazy form gets its full run of
  // calls again.
  EXPECT_EQ(busy->dispatch->lazy_calls, 0);
  runTable(h, self, u"ping", {{"fast", {}, 1}});
  runTable(h, self, u"nothing", {{"fast, not found", {}, kNotFound}});

  // A new group sends the type back to the lazy form, which counts again.
  addMember(busy, method(busy->name, u"third", {}, marker<3>));
  EXPECT_EQ(busy->dispatcher, &type_dispatch_data::dispatch_type_lazy);
  runTable(h, self, u"third", {{"lazy again", {}, 3}});
  // Exactly one call was made since the type went back to lazy.
  EXPECT_EQ(busy->dispatch->lazy_calls, 1);
}

TEST(TypeDispatcher, ATypeWithoutGroupsAnswersNotFoundInBothForms) {
  CallHarness h;
  struct type* empty = makeType(u"no groups");
  protean self = h.instance(empty->name);
  // dispatchMember hands back the entry the dispatcher chose, so the error entry can be compared
  // directly.
  EXPECT_EQ(h.dispatchMember(self, T(u"anything"), {}), reinterpret_cast<void*>(&prim_error_tagnotfound));
  // Puts the count past the limit by hand, so the next dispatch has to build the fast form for a
  // type that has no groups to put in it.
  empty->dispatch->lazy_calls = kLazyTypeCalls + 1;
  EXPECT_EQ(h.dispatchMember(self, T(u"anything"), {}), reinterpret_cast<void*>(&prim_error_tagnotfound));
  EXPECT_EQ(empty->dispatcher, &dispatch_type_fast);
  // A type with no groups has no fallback either, and asking for the fallback's own name must end
  // in the same error entry.
  EXPECT_EQ(h.dispatchMember(self, T(u"_unknowntag"), {}), reinterpret_cast<void*>(&prim_error_tagnotfound));
}

// The next call of t's dispatcher builds its table and takes the fast form.
void makeFast(struct type* t) { t->dispatch->lazy_calls = kLazyTypeCalls + 1; }

// Both forms remember the last two groups a name ran; every call must still
// see the types it is sent to and the members added since.
TEST(TypeDispatcher, TheNameCacheFollowsTypesAndLaterMembers) {
  CallHarness h;
  struct type* types[3];
  protean selves[3];
  for (int i = 0; i < 3; ++i) {
    types[i] = makeType((u"cached " + std::u16string(1, char16_t(u'a' + i))).c_str());
    selves[i] = h.instance(types[i]->name);
  }
  addMember(types[0], method(types[0]->name, u"area", {}, marker<1>));
  addMember(types[1], method(types[1]->name, u"area", {}, marker<2>));
  addMember(types[2], method(types[2]->name, u"area", {}, marker<3>));
  // Only the second type gets a fallback, which the test for "late" further down depends on.
  addMember(types[1], method(types[1]->name, u"_unknowntag", {}, marker<9>));
  for (struct type* t : types) makeFast(t);
  // The inner order sends one name to three types while the cache holds two groups. 0, 1, 0 moves
  // between two entries; the 2 that follows needs a third, so something has to give way; 1 and 2
  // then come back. Repeating the round runs the sequence on a cache that is already filled.
  for (int round = 0; round < 3; ++round)
    for (int i : {0, 1, 0, 2, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", type " << i);
      EXPECT_EQ(h.callMember(selves[i], T(u"area"), {}), ran(i + 1));
      EXPECT_EQ(types[i]->dispatcher, &dispatch_type_fast);
    }

  // A member added to a group the name cache holds: the group's own entry
  // was sent back to lazy, and the type stays fast.
  addMember(types[0], method(types[0]->name, u"area", {{integer_tag}}, marker<4>));
  EXPECT_EQ(types[0]->dispatcher, &dispatch_type_fast);
  // Before the new member, area(5) would have been refused by the no-parameter shortcut. Marker 4
  // running shows that the remembered group is entered through its current dispatcher.
  runTable(h, selves[0], u"area", {{"area() as before", {}, 1}, {"area(5) added after the call", {integer(5)}, 4}});

  // A name that only the _unknowntag group answered: once the name has a
  // group of its own, the fast form runs that.
  runTable(h, selves[1], u"late", {{"before late exists", {}, 9}});
  // Unlike the extra area member, this one starts a new group, so the type itself goes back to
  // lazy.
  addMember(types[1], method(types[1]->name, u"late", {}, marker<5>));
  EXPECT_EQ(types[1]->dispatcher, &type_dispatch_data::dispatch_type_lazy);
  runTable(h, selves[1], u"late", {{"lazy, after late is added", {}, 5}});
  // Forces the fast form again, because the risk lies there: a fallback group remembered for
  // "late" would run marker 9 where 5 is expected.
  makeFast(types[1]);
  runTable(h, selves[1], u"late", {{"fast, after late is added", {}, 5}});
  EXPECT_EQ(types[1]->dispatcher, &dispatch_type_fast);
}

TEST(TypeDispatcher, APlaceholderPassesTheCallToTheTypeThatTookItsName) {
  CallHarness h;
  tag* name = T(u"defined late");
  // The name has no type yet, so the registry gives out a type that only holds its place.
  struct type* placeholder = testRuntime().getOrAddType(name);
  h.pend(h.voidWord(), T(u"hello"), {}, nullptr);
  // The dispatcher is called directly and self is void, so the type it should work on is set by
  // hand. This is done again after the second pend.
  h.thread()->dispatch_type = placeholder;
  EXPECT_EQ(type_dispatch_data::dispatch_placeholder_lazy(h.slot()), reinterpret_cast<void*>(&prim_error_tagnotfound));
  struct type* real = makeType(u"defined late");
  addMember(real, method(name, u"hello", {}, marker<1>));
  h.pend(h.voidWord(), T(u"hello"), {}, nullptr);
  // The old placeholder pointer is used on purpose, as a caller that got it before the definition
  // would still hold it.
  h.thread()->dispatch_type = placeholder;
  EXPECT_EQ(h.run(&type_dispatch_data::dispatch_placeholder_lazy), ran(1));
  // The member runs with the real type as its dispatch type and not with the placeholder the call
  // came in through.
  EXPECT_EQ(lastCall().dispatchType, real);
}

// ---------------------------------------------------------------------------
// Plans and the type hierarchy

TEST(MethodPlan, ASubtypeDefinedLaterIsListedAfterTheWipe) {
  CallHarness h;
  struct type* base = makeType(u"plan base");
  struct type* t = makeType(u"plan owner");
  addMember(t, method(t->name, u"foo", {{base->name}}, marker<1>));
  addMember(t, method(t->name, u"foo", {{integer_tag}}, marker<2>));
  protean self = h.instance(t->name);
  runTable(h, self, u"foo", {{"base", {h.instance(base->name)}, 1}});
  // Two members and one call made: the group now stands on a plan, which is what the next
  // registration has to undo.
  EXPECT_EQ(group(t, u"foo")->dispatch, &dispatch_method_plan);
  // The plan was built when this type did not exist. Registering the type sends the group back to
  // lazy, so that the next call builds a plan that covers it.
  struct type* derived = makeType(u"plan derived", base->name);
  EXPECT_EQ(group(t, u"foo")->dispatch, &type_dispatch_data::dispatch_method_lazy);
  runTable(h, self, u"foo", {{"derived", {h.instance(derived->name)}, 1}});
}

// A start-up registers hundreds of types and traits without calling
// anything in between: only the first registration after a call wipes.
TEST(MethodPlan, ARegistrationWipesOnlyWhenADispatcherWasBuiltSinceTheLastWipe) {
  CallHarness h;
  struct type* t = makeType(u"wipe owner");
  addMember(t, method(t->name, u"foo", {{integer_tag}}, marker<1>));
  addMember(t, method(t->name, u"foo", {{string_tag}}, marker<2>));
  protean self = h.instance(t->name);
  methods_header* foo = group(t, u"foo");
  // This call builds a dispatcher, which gives the next registration something to wipe.
  runTable(h, self, u"foo", {{"built", {integer(1)}, 1}});
  makeType(u"wipe after a call");
  EXPECT_EQ(foo->dispatch, &type_dispatch_data::dispatch_method_lazy);
  // The plan built before is still the group's: putting its entry back by
  // hand, unseen by the registry, shows whether the next registration wipes.
  foo->dispatch = &dispatch_method_plan;
  makeType(u"wipe after no call");
  // Nothing was dispatched since the last wipe, so this registration leaves the entry alone. Had
  // it wiped, the entry would read dispatch_method_lazy.
  EXPECT_EQ(foo->dispatch, &dispatch_method_plan);
  // Left as the registry believes it is, for the tests that follow.
  foo->dispatch = &type_dispatch_data::dispatch_method_lazy;
}

TEST(MethodPlan, AnArgumentWhoseTypeHasNoIndexTakesItsParentsCase) {
  CallHarness h;
  struct type* parent = makeType(u"indexed parent");
  struct type* t = makeType(u"index owner");
  addMember(t, method(t->name, u"foo", {{parent->name}}, marker<1>));
  addMember(t, method(t->name, u"foo", {{integer_tag}}, marker<2>));
  // Built on the spot and not passed to the registry. Only its name and its parent are set.
  struct type unindexed {};
  unindexed.name = T(u"a name no type was registered under");
  unindexed.parent = parent;
  protean value = h.instance(parent->name);
  // Overwrites the type pointer in the instance, so the call meets an argument whose type the plan
  // knows nothing about. Its parent is the way to marker 1.
  as_object<any>(value)->type = &unindexed;
  runTable(h, h.instance(t->name), u"foo", {{"unindexed", {value}, 1}});
}

TEST(MethodPlan, ADispatchedMemberRunsWithItsOwnersType) {
  CallHarness h;
  struct type* base = makeType(u"owner base");
  struct type* sub = makeType(u"owner sub", base->name);
  addMember(base, method(base->name, u"inherited", {}, marker<1>));
  EXPECT_EQ(h.callMember(h.instance(sub->name), T(u"inherited"), {}), ran(1));
  // Self is an instance of the subtype, but the dispatch type is the type that owns the member.
  EXPECT_EQ(lastCall().dispatchType, base);
}

// Generated code reads a plan's choice to run a native in line; the choice
// must follow every change a call would see.
TEST(MethodPlan, ThePlainEntryAPlanChoosesIsReadWithoutACall) {
  CallHarness h;
  struct type* t = makeType(u"entry owner");
  addMember(t, method(t->name, u"foo", {{string_tag}}, marker<1>));
  methods_header* foo = group(t, u"foo");
  protean self = h.instance(t->name);
  protean text = h.instance(string_tag);
  protean three = integer(3);
  EXPECT_EQ(builtMethodPlan(foo), nullptr) << "no plan before the first call";
  runTable(h, self, u"foo", {{"one member", {text}, 1}});
  const MethodPlan* single = builtMethodPlan(foo);
  ASSERT_NE(single, nullptr);
  // The plan is asked with the address of the first argument and the argument count, and answers
  // with the native's entry without running it.
  EXPECT_EQ(methodPlanEntry(single, &text, 1), &marker<1>);
  // Null means there is no plain entry to run in line: here the integer does not fit the string
  // parameter, and next the required argument is missing.
  EXPECT_EQ(methodPlanEntry(single, &three, 1), nullptr);
  EXPECT_EQ(methodPlanEntry(single, nullptr, 0), nullptr);

  addMember(t, method(t->name, u"foo", {{any_tag}}, marker<2>));
  EXPECT_EQ(builtMethodPlan(foo), nullptr) << "a new member sends the group back to lazy";
  runTable(h, self, u"foo", {{"two members", {three}, 2}});
  const MethodPlan* both = builtMethodPlan(foo);
  ASSERT_NE(both, nullptr);
  // A new plan was built beside the old one, so a pointer taken before a member was added is out
  // of date and has to be fetched again.
  EXPECT_NE(both, single);
  EXPECT_EQ(methodPlanEntry(both, &text, 1), &marker<1>);
  EXPECT_EQ(methodPlanEntry(both, &three, 1), &marker<2>);

  // This has the same parameter type as marker 1 and takes its place, so the number of members
  // stays the same while the choice for a string changes.
  addMember(t, method(t->name, u"foo", {{string_tag}}, marker<3>));
  EXPECT_EQ(builtMethodPlan(foo), nullptr) << "a replaced member sends the group back to lazy";
  runTable(h, self, u"foo", {{"replaced", {text}, 3}});
  EXPECT_EQ(methodPlanEntry(builtMethodPlan(foo), &text, 1), &marker<3>);

  // A choice that binds keywords or supplies optional arguments is no plain entry.
  addMember(t, method(t->name, u"bar", {{string_tag}, {any_tag, kKw | kOpt, u"k"}}, marker<4>));
  addMember(t, method(t->name, u"bar", {{any_tag}, {any_tag, kOpt}}, marker<5>));
  runTable(h, self, u"bar", {{"keywords", {text}, 4}, {"optional", {three}, 5}});
  // Both calls ran just above, as markers 4 and 5, yet neither has a plain entry: each member has
  // a second parameter that the single argument does not supply, so its native cannot simply be
  // run on the arguments as they stand.
  EXPECT_EQ(methodPlanEntry(builtMethodPlan(group(t, u"bar")), &text, 1), nullptr);
  EXPECT_EQ(methodPlanEntry(builtMethodPlan(group(t, u"bar")), &three, 1), nullptr);
}

// A native that stands in for calls asks their plan before any call was
// made: the plan is built as the first call would build it, and that call
// then runs what the plan chose.
TEST(MethodPlan, AWaitingGroupGetsThePlanItsFirstCallWouldBuild) {
  CallHarness h;
  struct type* t = makeType(u"ready owner");
  addMember(t, method(t->name, u"foo", {{string_tag}}, marker<1>));
  addMember(t, method(t->name, u"foo", {{any_tag}}, marker<2>));
  methods_header* foo = group(t, u"foo");
  protean self = h.instance(t->name);
  protean text = h.instance(string_tag);
  protean three = integer(3);
  // The test is only of use if no plan exists yet, so it stops here if one does.
  ASSERT_EQ(builtMethodPlan(foo), nullptr);
  const MethodPlan* ready = readyMethodPlan(foo, t->dispatch);
  ASSERT_NE(ready, nullptr);
  // The plan is stored in the group and not just returned, so the first real call finds it there.
  EXPECT_EQ(builtMethodPlan(foo), ready);
  EXPECT_EQ(methodPlanEntry(ready, &text, 1), &marker<1>);
  EXPECT_EQ(methodPlanEntry(ready, &three, 1), &marker<2>);
  EXPECT_EQ(readyMethodPlan(foo, t->dispatch), ready) << "a built plan is kept";
  runTable(h, self, u"foo", {{"text", {text}, 1}, {"other", {three}, 2}});
  EXPECT_EQ(builtMethodPlan(foo), ready) << "the calls run the plan built for them";

  addMember(t, method(t->name, u"foo", {{string_tag}}, marker<3>));
  ASSERT_EQ(builtMethodPlan(foo), nullptr);
  // The earlier plan chose marker 1 for a string. After the replacement the plan has to be asked
  // for again, and it names marker 3.
  EXPECT_EQ(methodPlanEntry(readyMethodPlan(foo, t->dispatch), &text, 1), &marker<3>);
  runTable(h, self, u"foo", {{"replaced", {text}, 3}});
}

// ---------------------------------------------------------------------------
// Unbound dispatch

TEST(UnboundDispatch, ASingleMethodGetsAPlanThatAppliesTheWholeRule) {
  CallHarness h;
  tag* solo = T(u"solo unbound");
  addUnbound(method(unbound_tag, u"solo unbound", {{integer_tag}}, marker<1>));
  // Adding a method only installs the builder; the plan waits for the first call.
  EXPECT_EQ(solo->unbound_dispatcher, &prim_lazy_unbound_dispatch_builder);
  EXPECT_EQ(h.callUnbound(solo, {integer(1)}), ran(1));
  // A single unbound method gets a plan, where a type's group of one member gets a shortcut.
  EXPECT_EQ(solo->unbound_dispatcher, &dispatch_unbound_plan);
  EXPECT_EQ(lastCall().dispatchType, nullptr) << "an unbound member sets no dispatch type";
  // As a result the surplus argument is refused, and the failure lists the candidates.
  h.callUnbound(solo, {integer(1), integer(2)});
  EXPECT_TRUE(startsWith(lastCall().message, "Definition Not Found: solo unbound(integer, integer) Candidates were: "))
      << lastCall().message;

  // A string parameter does not replace the integer one. Both methods stay, as the two calls that
  // follow show.
  addUnbound(method(unbound_tag, u"solo unbound", {{string_tag}}, marker<2>));
  EXPECT_EQ(solo->unbound_dispatcher, &prim_lazy_unbound_dispatch_builder);
  EXPECT_EQ(h.callUnbound(solo, {h.instance(string_tag)}), ran(2));
  // The new type has nothing to do with this name, but the registration still sends it back to the
  // builder. The next call builds the plan again and finds the integer method.
  makeType(u"any new subtype");
  EXPECT_EQ(solo->unbound_dispatcher, &prim_lazy_unbound_dispatch_builder);
  EXPECT_EQ(h.callUnbound(solo, {integer(1)}), ran(1));
}

TEST(UnboundDispatch, ANameWithoutUnboundMethodsIsNotFoundWithoutAPlan) {
  CallHarness h;
  tag* nothing = T(u"no unbound method here");
  h.callUnbound(nothing, {});
  EXPECT_EQ(lastCall().message, "Definition Not Found: no unbound method here()");
  // The failed call leaves nothing stored on the name.
  EXPECT_EQ(nothing->unbound_dispatch_fn, nullptr);
}

TEST(UnboundDispatch, AKeywordWhereTwoMembersTakeOnlyKeywordsIsAmbiguous) {
  CallHarness h;
  tag* name = T(u"unbound keywords");
  addKeywordOnlyAtSecondPosition(unbound_tag, u"unbound keywords", [](signature* s) { addUnbound(s); });
  // Uses b, the second member's keyword, where the member test used a, the first one's. Either way
  // the call is ambiguous. The message shows void in the place where a member call shows the type.
  h.callUnbound(name, {integer(1), h.keywordArg(u"b", integer(1))});
  EXPECT_EQ(lastCall().message, "Dispatching: void->unbound keywords(integer, keyword) ERROR AMBIGUOUS CALL");
  EXPECT_EQ(h.callUnbound(name, {integer(1), integer(2)}), ran(3));
}

}  // namespace
