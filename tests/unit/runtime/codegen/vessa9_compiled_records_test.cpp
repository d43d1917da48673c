// Registration of compiled module records built by hand as a module's
// constant data would hold them: methods with their parameters and flags,
// types with data members, traits with imports, their failure messages, and
// the on-demand load of a missing parent through a test library loader.
#include "runtime/codegen/vessa9_compiled_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/failure_test_support.h"

namespace {

// The vector is only borrowed: the record points into its storage, so it must stay alive and
// unchanged until the record has been registered. Without one, the count is 0 and the pointer
// null. The rest name and return type also start out null, and a test sets them on the result when
// it needs them.
compiled_method_rep methodRep(const char16_t* owner, const char16_t* name, vessa9_func body, uint16_t flags = 0,
                              const std::vector<compiled_param_rep>* params = nullptr) {
  compiled_method_rep r{};
  r.owner = owner;
  r.name = name;
  r.body = body;
  r.flags = flags;
  if (params) {
    r.param_count = static_cast<int16_t>(params->size());
    r.params = params->data();
  }
  return r;
}

// A null parent or trait name is passed on as it is, since the registration gives both a meaning.
// Data members are borrowed from the vector in the same way as the parameters of a method record.
compiled_type_rep typeRep(const char16_t* name, const char16_t* parent, const char16_t* traitName = nullptr,
                          uint16_t flags = 0, const std::vector<compiled_data_rep>* data = nullptr) {
  compiled_type_rep r{};
  r.name = name;
  r.parent = parent;
  r.trait = traitName;
  r.flags = flags;
  if (data) {
    r.data_count = static_cast<int16_t>(data->size());
    r.data = data->data();
  }
  return r;
}

// The cast is unchecked, so the name must already be registered as a trait. A name that was never
// registered has type index 0 and would give the wrong prototype.
trait* traitNamed(const char16_t* name) {
  return reinterpret_cast<trait*>(testRuntime().prototype(T(name)->type_index));
}

// Null means either that the type has no such group or that the group holds several overloads, so
// a non-null answer also proves that nothing else was added under the name.
signature* onlyMember(struct type* t, const char16_t* name) {
  methods_header* g = group(t, name);
  return g && g->count == 1 ? g->members[0]->sig : nullptr;
}

// The list ends at a null entry and may itself be null, which gives an empty vector. Tags are
// compared by address, so a test can hold the result against T(name).
std::vector<tag*> providedNames(const trait* t) {
  std::vector<tag*> names;
  for (member_method** m = t->provides; m && *m; ++m) names.push_back((*m)->sig->name);
  return names;
}

// Unlike the provided members, requirements are bare signatures, as there is no body to go with
// them.
std::vector<tag*> requiredNames(const trait* t) {
  std::vector<tag*> names;
  for (signature** r = t->requirements; r && *r; ++r) names.push_back((*r)->name);
  return names;
}

// Passes records to the registration entry points and turns each answer into text, so that a test
// can compare success and failure alike with one string.
class CompiledRecords : public ::testing::Test {
 protected:
  CompiledRecords() { loadCoreLibrary(); }

  // "ok", or the code and message of the failure the answer raises.
  std::string outcome(void* answer) {
    // A registration that succeeds answers null and leaves nothing to run. Any other answer has to
    // be run first, because only that puts the code and message on the thread where the next lines
    // read them.
    if (!answer) return "ok";
    runOn(h.slot(), answer);
    return std::to_string(errorCode(h.thread())) + " " + errorMessage(h.thread());
  }
  std::string method(const compiled_method_rep& r) { return outcome(prim_register_compiled_method(h.slot(), &r)); }
  std::string type(const compiled_type_rep& r) { return outcome(prim_register_compiled_type(h.slot(), &r)); }
  // Takes the imports by value because it appends the terminator to its own copy: {crA, crB} is
  // passed as {crA, crB, null}. An empty list is passed as a null pointer. The array lives only
  // until this method returns.
  std::string traitOf(const char16_t* name, std::vector<const char16_t*> imports = {}) {
    compiled_trait_rep r{name, nullptr};
    if (!imports.empty()) {
      imports.push_back(nullptr);
      r.imports = imports.data();
    }
    return outcome(prim_register_compiled_trait(h.slot(), &r));
  }

  CallHarness h;
};

TEST_F(CompiledRecords, MethodParametersKeepTheirOrderAndKinds) {
  struct type* t = namedType(u"crParams");
  // Set before the registration, because the signature takes its source file and line from the
  // running capture and not from the record.
  h.root()->source_file = u"module.vessa";
  h.root()->line = 12;
  std::vector<compiled_param_rep> params = {
      {u"a", u"integer", 0},
      {u"b", nullptr, compiled_param_flag_optional},
      {u"k", nullptr, compiled_param_flag_keyword | compiled_param_flag_optional},
      {u"j", u"string", compiled_param_flag_keyword},
  };
  compiled_method_rep r = methodRep(u"crParams", u"m", &marker<1>, 0, &params);
  r.rest = u"more";
  r.return_type = u"integer";
  ASSERT_EQ(method(r), "ok");

  signature* s = onlyMember(t, u"m");
  ASSERT_NE(s, nullptr);
  // k is both optional and keyword but is counted as keyword only. So a is the one required
  // parameter, b the one optional, and k and j the two keywords, which makes four in all.
  EXPECT_EQ(s->required_count, 1);
  EXPECT_EQ(s->optional_count, 1);
  EXPECT_EQ(s->keyword_count, 2);
  std::vector<std::pair<tag*, uint8_t>> seen;
  // The flags come through unchanged, optional as 1 and keyword as 2, so k carries 3. A parameter
  // without a type name, such as b or k, gets the any type.
  for (int i = 0; i < 4; ++i) seen.emplace_back(s->params[i].type, s->params[i].flags);
  EXPECT_EQ(seen,
            (std::vector<std::pair<tag*, uint8_t>>{{integer_tag, 0}, {any_tag, 1}, {any_tag, 3}, {string_tag, 2}}));
  EXPECT_EQ(s->params[2].name, T(u"k"));
  // An entry with a null name follows the last parameter and ends the list.
  EXPECT_EQ(s->params[4].name, nullptr);
  EXPECT_EQ(s->rest, T(u"more"));
  EXPECT_EQ(s->return_type, integer_tag);
  EXPECT_EQ(s->owner, t->name);
  EXPECT_STREQ(reinterpret_cast<const char*>(s->source_file), reinterpret_cast<const char*>(u"module.vessa"));
  EXPECT_EQ(s->line, 12);
}

TEST_F(CompiledRecords, RecordFlagsBecomeSignatureFlags) {
  struct type* t = namedType(u"crFlags");
  // The two lowest bits of the record choose the access: 1 is protected, 2 is private, and 3 has
  // both bits set but comes out as private alone. Bit 0x40 adds frozen independently, so 0x42 is
  // private and frozen. Each case has its own method name, which keeps every group at one member.
  const struct {
    const char16_t* name;
    uint16_t record;
    uint8_t expected;
  } cases[] = {
      {u"none", 0, 0},
      {u"prot", 1, signature_flag_protected},
      {u"priv", 2, signature_flag_private},
      {u"both", 3, signature_flag_private},
      {u"frozenpriv", 0x42, signature_flag_private | signature_flag_frozen},
      {u"frozen", 0x40, signature_flag_frozen},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(method(methodRep(u"crFlags", c.name, &marker<1>, c.record)), "ok");
    signature* s = onlyMember(t, c.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, c.expected) << reinterpret_cast<const char*>(c.name);
  }
}

TEST_F(CompiledRecords, MethodWithoutParametersRuns) {
  struct type* t = namedType(u"crRuns");
  ASSERT_EQ(method(methodRep(u"crRuns", u"go", &marker<7>)), "ok");
  // Without parameters there is no list at all, rather than a list holding just its end entry.
  EXPECT_EQ(onlyMember(t, u"go")->params, nullptr);
  EXPECT_EQ(h.callMember(h.instance(t->name), T(u"go"), {}), ran(7));
}

// A null owner registers the method as unbound. The second record differs in its parameter type,
// so it joins the group as an overload instead of replacing the first, and the argument's type
// then picks the body: 1 reaches marker 3, a string marker 4.
TEST_F(CompiledRecords, UnboundMethodAndItsOverloads) {
  std::vector<compiled_param_rep> onInteger = {{u"x", u"integer", 0}};
  std::vector<compiled_param_rep> onString = {{u"x", u"string", 0}};
  ASSERT_EQ(method(methodRep(nullptr, u"cr_unbound", &marker<3>, 0, &onInteger)), "ok");
  ASSERT_EQ(method(methodRep(nullptr, u"cr_unbound", &marker<4>, 0, &onString)), "ok");
  // The tag holds only the group's number; the runtime turns it into the array of members, which
  // ends at a null entry.
  member_method** g = testRuntime().unboundGroup(T(u"cr_unbound")->unbound_group);
  ASSERT_NE(g[0], nullptr);
  ASSERT_NE(g[1], nullptr);
  EXPECT_EQ(g[2], nullptr);
  EXPECT_EQ(g[0]->sig->owner, unbound_tag);
  EXPECT_EQ(h.callUnbound(T(u"cr_unbound"), {vessa_box_int(1)}), ran(3));
  EXPECT_EQ(h.callUnbound(T(u"cr_unbound"), {h.keep(prim_ascopy_name(h.slot(), string_tag))}), ran(4));
}

TEST_F(CompiledRecords, RegistryRefusalIsRaisedWithItsMessage) {
  namedType(u"crFrozen");
  ASSERT_EQ(method(methodRep(u"crFrozen", u"m", &marker<1>, compiled_method_flag_frozen)), "ok");
  // The parameter list differs from the frozen method's, so this would be a new overload and not a
  // replacement. Freezing refuses both.
  std::vector<compiled_param_rep> one = {{u"x", nullptr, 0}};
  EXPECT_EQ(method(methodRep(u"crFrozen", u"m", &marker<2>, 0, &one)), "-1 Can not replace or add to a frozen method");
}

TEST_F(CompiledRecords, TypeWithoutParentDerivesFromNullAndGetsTheGenericCreator) {
  ASSERT_EQ(type(typeRep(u"crGen", nullptr, nullptr, compiled_type_flag_generic_creator)), "ok");
  struct type* t = namedType(u"crGen");
  EXPECT_EQ(t->parent, global_null_proto->type);
  // The creator is an unbound method filed under the type's own name, which is why calling that
  // name without arguments makes an instance.
  member_method** creator = testRuntime().unboundGroup(T(u"crGen")->unbound_group);
  ASSERT_NE(creator[0], nullptr);
  EXPECT_EQ(creator[0]->sig->flags, signature_flag_creator);
  EXPECT_EQ(creator[0]->entry, &prim_empty_oncreate);
  protean made = h.callUnbound(T(u"crGen"), {});
  ASSERT_TRUE(vessa_is_object(made));
  EXPECT_EQ(object_type(made), t);
}

TEST_F(CompiledRecords, DataMembersTheirAccessorsAndInitialisers) {
  ASSERT_EQ(type(typeRep(u"crBase", nullptr, nullptr, 0, nullptr)), "ok");
  std::vector<compiled_data_rep> data = {
      {u"x", u"integer", &marker<1>, compiled_data_access_public},
      {u"y", nullptr, nullptr, compiled_data_access_none},
  };
  ASSERT_EQ(type(typeRep(u"crData", u"crBase", nullptr, 0, &data)), "ok");
  struct type* t = namedType(u"crData");
  // Inherited members come first, so the type's own start at the parent's count: with k inherited
  // members, x is at k, y at k + 1, and the total is k + 2.
  uint32_t k = namedType(u"crBase")->data_member_count;
  ASSERT_EQ(t->data_member_count, k + 2);
  EXPECT_EQ(t->data_members[k].name, T(u"x"));
  EXPECT_EQ(t->data_members[k].type, integer_tag);
  EXPECT_EQ(t->data_members[k].initialiser, &marker<1>);
  EXPECT_EQ(t->data_members[k + 1].type, any_tag);
  EXPECT_EQ(t->data_members[k + 1].initialiser, nullptr);
  EXPECT_TRUE(t->flags & type_flag_has_initialisers);
  // Public access gives x a reader and a writer, named x and x=. With no access, y has no group
  // under its plain name, only the one whose name includes the quotes.
  EXPECT_NE(group(t, u"x"), nullptr);
  EXPECT_NE(group(t, u"x="), nullptr);
  EXPECT_EQ(group(t, u"y"), nullptr);
  EXPECT_NE(group(t, u"'y'"), nullptr);
}

TEST_F(CompiledRecords, TypeFailures) {
  // A placeholder has an entry for its name but no definition, so as a parent it is reported as
  // not found, just like a name never seen.
  testRuntime().getOrAddType(T(u"crPlaceholder"));
  // An ordinary type, used below as a trait: the name is found, so the failure is that it is not
  // valid rather than that it is missing.
  ASSERT_EQ(type(typeRep(u"crUser", nullptr)), "ok");
  const struct {
    compiled_type_rep record;
    const char* expected;
  } cases[] = {
      {typeRep(u"crOrphan", u"crNoSuchParent"), "-1 The type \"crNoSuchParent\" was not found"},
      {typeRep(u"crOrphan", u"crPlaceholder"), "-1 The type \"crPlaceholder\" was not found"},
      {typeRep(u"crOrphan", nullptr, u"crNoSuchTrait"), "-1 The trait \"crNoSuchTrait\" was not found"},
      {typeRep(u"crBadTrait", nullptr, u"crUser"), "-1 The trait was not valid"},
  };
  for (const auto& c : cases) EXPECT_EQ(type(c.record), c.expected);
  // The first three cases can share this name because a missing parent or trait is noticed before
  // the type is registered, which leaves the name unused.
  EXPECT_EQ(T(u"crOrphan")->type_index, 0u);
  // The type is registered before its trait is rejected, and stays.
  EXPECT_NE(T(u"crBadTrait")->type_index, 0u);
}

TEST_F(CompiledRecords, TraitMembersAndATypeUsingTheTrait) {
  ASSERT_EQ(traitOf(u"crShape"), "ok");
  // A null body turns the method into a requirement of the trait; the next one has a body and is
  // provided.
  ASSERT_EQ(method(methodRep(u"crShape", u"area", nullptr)), "ok");
  ASSERT_EQ(method(methodRep(u"crShape", u"describe", &marker<5>)), "ok");
  trait* shape = traitNamed(u"crShape");
  EXPECT_EQ(requiredNames(shape), std::vector<tag*>{T(u"area")});
  EXPECT_EQ(providedNames(shape), std::vector<tag*>{T(u"describe")});

  ASSERT_EQ(type(typeRep(u"crSquare", nullptr, u"crShape")), "ok");
  struct type* square = namedType(u"crSquare");
  EXPECT_EQ(square->trait_obj, shape);
  // The type defines no area of its own, so the trait's requirement stays open and makes the type
  // abstract. The provided describe can still be called through it.
  EXPECT_TRUE(square->flags & type_flag_abstract);
  EXPECT_EQ(h.callMember(h.instance(square->name), T(u"describe"), {}), ran(5));
}

TEST_F(CompiledRecords, ImportsProvideWhatOthersRequireAndClashesAreDropped) {
  ASSERT_EQ(traitOf(u"crA"), "ok");
  ASSERT_EQ(method(methodRep(u"crA", u"m", &marker<1>)), "ok");
  ASSERT_EQ(traitOf(u"crB"), "ok");
  ASSERT_EQ(method(methodRep(u"crB", u"m", nullptr)), "ok");
  ASSERT_EQ(traitOf(u"crC"), "ok");
  ASSERT_EQ(method(methodRep(u"crC", u"m", &marker<2>)), "ok");

  // crB requires the m that crA provides, so the combined trait has m as provided and nothing left
  // to require.
  ASSERT_EQ(traitOf(u"crAB", {u"crA", u"crB"}), "ok");
  trait* ab = traitNamed(u"crAB");
  EXPECT_TRUE(requiredNames(ab).empty());
  EXPECT_EQ(providedNames(ab), std::vector<tag*>{T(u"m")});
  EXPECT_EQ(ab->imports[0], traitNamed(u"crA"));
  EXPECT_EQ(ab->imports[1], traitNamed(u"crB"));
  EXPECT_EQ(ab->imports[2], nullptr);

  // Both imports provide m. Only the first one's survives, as the owner checked below shows, and
  // the clash does not turn m into a requirement.
  ASSERT_EQ(traitOf(u"crAC", {u"crA", u"crC"}), "ok");
  trait* ac = traitNamed(u"crAC");
  ASSERT_EQ(providedNames(ac), std::vector<tag*>{T(u"m")});
  EXPECT_EQ(ac->provides[0]->sig->owner, T(u"crA"));
  EXPECT_TRUE(requiredNames(ac).empty());
}

TEST_F(CompiledRecords, TraitFailures) {
  ASSERT_EQ(traitOf(u"crPartBase"), "ok");
  // Makes the name an ordinary type, so it can neither be defined as a trait here nor be imported
  // as one at the end.
  namedType(u"crNotATrait");
  EXPECT_EQ(traitOf(u"crNotATrait"), "-1 The trait \"crNotATrait\" could not be defined");
  EXPECT_EQ(traitOf(u"crPartBase"), "-1 The trait \"crPartBase\" could not be defined");
  EXPECT_EQ(traitOf(u"crPart", {u"crPartBase", u"crMissing", u"crPartBase"}),
            "-1 The import trait \"crMissing\" was not found");
  // Registered with the imports before the missing one.
  trait* part = traitNamed(u"crPart");
  // Imports are resolved in order and stop at the first one missing. The third name is valid but
  // is never reached, so the list ends after one entry.
  EXPECT_EQ(part->imports[0], traitNamed(u"crPartBase"));
  EXPECT_EQ(part->imports[1], nullptr);
  EXPECT_EQ(traitOf(u"crWrongImport", {u"crNotATrait"}), "-1 The trait was not valid");
}

TEST_F(CompiledRecords, TraitOfATypeClauseIsDefinedAgainEachTime) {
  // An ordinary trait name is refused the second time, as crPartBase is in the test above. A name
  // with this prefix is accepted again and gets a new trait object.
  ASSERT_EQ(traitOf(u"$$trait.crAgain"), "ok");
  trait* first = traitNamed(u"$$trait.crAgain");
  ASSERT_EQ(traitOf(u"$$trait.crAgain"), "ok");
  EXPECT_NE(traitNamed(u"$$trait.crAgain"), first);
}

// Null gives a marker text, so that a comment that was not kept can be told from an empty one.
std::string utf8(const char16_t* text) {
  unistring_t u;
  if (text) u.appendU(text);
  return text ? u.toString() : "<none>";
}

// Prints where the comments went: method, type and trait, in that order.
TEST_F(CompiledRecords, ChildKeepsComments) {
  // The setting under test comes from the environment of the process, so this body runs only in a
  // child started with it and is skipped in an ordinary run.
  if (!inChildTest()) GTEST_SKIP() << "run by CommentsAreKeptOnlyWhenRetained";
  namedType(u"crCommented");
  compiled_method_rep m = methodRep(u"crCommented", u"m", &marker<1>);
  std::u16string comment = u"Adds one \U0001F600";
  // The answers are joined, so three successful registrations read "okokok" and a failure shows up
  // as its code and message in the same place.
  std::string answers = outcome(prim_register_compiled_method2(h.slot(), &m, comment.c_str()));
  compiled_type_rep t = typeRep(u"crCommentedType", nullptr);
  answers += outcome(prim_register_compiled_type2(h.slot(), &t, u"A type"));
  compiled_trait_rep tr{u"crCommentedTrait", nullptr};
  answers += outcome(prim_register_compiled_trait2(h.slot(), &tr, u"A trait"));
  comment[0] = u'X';  // the registry keeps a copy
  // The double brackets let the parent find this text among the test framework's own output.
  std::printf("[[%s|%s|%s|%s]]", answers.c_str(),
              utf8(onlyMember(namedType(u"crCommented"), u"m")->doc_comment).c_str(),
              utf8(namedType(u"crCommentedType")->dispatch->doc_comment).c_str(),
              utf8(traitNamed(u"crCommentedTrait")->hdr.type->dispatch->doc_comment).c_str());
  std::fflush(stdout);
}

TEST(CompiledRecordComments, CommentsAreKeptOnlyWhenRetained) {
  const struct {
    const char* setting;
    const char* expected;
  } cases[] = {
      {"1", "okokok|Adds one \U0001F600|A type|A trait"},
      {nullptr, "okokok|<none>|<none>|<none>"},
  };
  for (const auto& c : cases) {
    std::string out = runChildTest("CompiledRecords.ChildKeepsComments", {{"VESSA9_RETAIN_COMMENTS", c.setting}});
    size_t begin = out.find("[[");
    size_t end = out.find("]]");
    ASSERT_NE(begin, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    // The start skips the two opening brackets and the length leaves them out: with "[[" at 10 and
    // "]]" at 20, it takes 8 characters from 12. Both positions must have been found for this to
    // hold.
    EXPECT_EQ(out.substr(begin + 2, end - begin - 2), c.expected);
  }
}

// ---- loading on demand

struct LoadLog {
  int calls = 0;
  protean asked = 0;
  protean second = 0;
  bool answer = false;
  bool bodyContinued = false;
};
// Global because native bodies receive only the thread slot and have no other way to reach the
// test's state.
LoadLog gLoad;

// Plays the loader's findsymbols: it records both arguments as raw words and replies with the true
// or false prototype, as the test has chosen.
void* loggedFindsymbols(vessa_thread** slot) {
  ++gLoad.calls;
  gLoad.asked = nativeArg(slot, 0);
  gLoad.second = nativeArg(slot, 1);
  return nativeReturn(slot, object_word(gLoad.answer ? global_true_proto : global_false_proto));
}

// The module body's piece after the load: ends the run.
void* bodyContinues(vessa_thread**) {
  gLoad.bodyContinued = true;
  return nullptr;
}

// Sets up a module body that is waiting for a load. Its capture is current and its entry only
// notes that it was reached, so a test can tell whether control came back to the body.
class LoadOnDemand : public CompiledRecords {
 protected:
  LoadOnDemand() {
    // The log outlives each test, so counts and flags from an earlier one have to be cleared.
    gLoad = {};
    body_ = h.frame();
    body_->entry = &bodyContinues;
    body_->continuation = h.root();
    h.thread()->current = body_;
  }
  // The loader belongs to the runtime and not to the fixture. Left installed, it would be called
  // in the test that expects none.
  ~LoadOnDemand() override { setLibraryLoader(nullptr); }

  void installLoader(bool answer) {
    struct type* loader = namedType(u"crLoader");
    // The type persists between tests run in one process, so its method is added only the first
    // time; the reply is set on each call.
    if (!group(loader, u"findsymbols"))
      testRuntime().addMemberMethod(
          loader, makeSig(loader->name, u"findsymbols", {tag_tag, any_tag}, &loggedFindsymbols), nullptr, 0);
    gLoad.answer = answer;
    setLibraryLoader(testRuntime().prototype(loader->name->type_index));
  }

  // The load answers a continuation either way: "ok" when running it raised nothing.
  std::string load(const char16_t* name) {
    runOn(h.slot(), prim_try_load_symbol(h.slot(), T(name)));
    // The run itself reports nothing, so success is read from the thread: no error code means that
    // no failure was raised.
    if (!errorStateValue(h.thread(), u"_error_code")) return "ok";
    return std::to_string(errorCode(h.thread())) + " " + errorMessage(h.thread());
  }

  capture* body_;
};

TEST_F(LoadOnDemand, KnownNamesContinueWithoutTheLoader) {
  installLoader(true);
  namedType(u"crKnown");
  testRuntime().getOrAddType(T(u"crStillPlaceholder"));
  // A placeholder counts as known here, although a type record refuses it as a parent. In both
  // cases the answer is the body's own entry, which is compared and not run.
  for (const char16_t* name : {u"crKnown", u"crStillPlaceholder"}) {
    EXPECT_EQ(prim_try_load_symbol(h.slot(), T(name)), reinterpret_cast<void*>(&bodyContinues));
    EXPECT_EQ(h.thread()->current, body_);
  }
  EXPECT_EQ(gLoad.calls, 0);
}

TEST_F(LoadOnDemand, FoundContinuesTheBody) {
  installLoader(true);
  EXPECT_EQ(load(u"crLoadedLater"), "ok");
  EXPECT_TRUE(gLoad.bodyContinued);
  EXPECT_EQ(gLoad.calls, 1);
  EXPECT_EQ(gLoad.asked, object_word(T(u"crLoadedLater")));
  // The loader's second argument is the null object.
  EXPECT_EQ(gLoad.second, object_word(global_null_proto));
  EXPECT_EQ(h.thread()->current, body_);
}

TEST_F(LoadOnDemand, NotFoundFails) {
  installLoader(false);
  EXPECT_EQ(load(u"crNeverFound"),
            "-1 The type or trait \"crNeverFound\" could not be located in any on-demand library");
  // The failure replaces the continuation, so the rest of the module body must not run.
  EXPECT_FALSE(gLoad.bodyContinued);
  EXPECT_EQ(gLoad.calls, 1);
}

TEST_F(LoadOnDemand, WithoutALoaderFailsAtOnce) {
  // The message is the same as when a loader replies false, so only the call count tells the two
  // cases apart.
  EXPECT_EQ(load(u"crNoLoader"), "-1 The type or trait \"crNoLoader\" could not be located in any on-demand library");
  EXPECT_EQ(gLoad.calls, 0);
}

}  // namespace
