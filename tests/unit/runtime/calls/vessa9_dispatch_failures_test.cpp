// The continuations dispatch takes when it cannot run a call: their exact
// messages, and loading on a missing name through a library loader that a
// test installs, with the second attempt after its answer.
#include <gtest/gtest.h>

#include <string>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/vessa9_text.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/failure_test_support.h"

namespace {

// What the test loader's findsymbols was asked, and how it answers.
struct LoaderLog {
  // Counts the loads, so a test can prove that a miss asks the loader once, or not at all. The two
  // words below hold the arguments of the latest request.
  int calls = 0;
  protean name = 0;
  protean typeName = 0;
};
// These are globals because a native method receives only its thread slot and has no way to reach
// the fixture.
LoaderLog gLoader;
enum class LoaderDoes { registerLateFn, findNothing, fail } gLoaderDoes;
const char16_t* gLateName = u"df_late_fn";

// Called with the missing name and the name of the type it was sought on. True reports that
// something was loaded, false that nothing was, and a failure is a third outcome the dispatcher
// must handle.
void* findsymbols(vessa_thread** slot) {
  ++gLoader.calls;
  gLoader.name = nativeArg(slot, 0);
  gLoader.typeName = nativeArg(slot, 1);
  switch (gLoaderDoes) {
    case LoaderDoes::registerLateFn: {
      // The entry marker<5> lets a test recognise the call by the result ran(5). The rest
      // parameter makes the method accept any arguments, as one test calls it with none and the
      // traced one with an integer.
      signature* late = makeSig(unbound_tag, gLateName, {}, &marker<5>);
      late->rest = rest_tag;
      testRuntime().addUnboundMethod(late, nullptr);
      return nativeReturn(slot, object_word(global_true_proto));
    }
    case LoaderDoes::findNothing:
      return nativeReturn(slot, object_word(global_false_proto));
    case LoaderDoes::fail:
      break;
  }
  // This message must not reach the caller: ALoaderThatFailsReportsTheMissingName expects the
  // original missing definition in its place.
  return prim_dispatch_failure(slot, -1, u"module body failed");
}

class DispatchFailures : public ::testing::Test {
 protected:
  DispatchFailures() {
    loadCoreLibrary();
    t_ = namedType(u"dfT");
    // The one method m takes a string, so the integer calls below cannot match it.
    if (!group(t_, u"m")) testRuntime().addMemberMethod(t_, makeSig(t_->name, u"m", {string_tag}), nullptr, 0);
    // The log is global and would otherwise carry counts over from the test before.
    gLoader = {};
  }
  // The loader is process-wide. Left installed, it would be asked about missing names in later
  // tests that expect a plain failure.
  ~DispatchFailures() override { setLibraryLoader(nullptr); }

  void installLoader(LoaderDoes does) {
    struct type* loader = namedType(u"dfLoader");
    // The member is added once and its behaviour chosen through gLoaderDoes, so installing again
    // with another behaviour needs no new registration.
    if (!group(loader, u"findsymbols"))
      testRuntime().addMemberMethod(loader, makeSig(loader->name, u"findsymbols", {tag_tag, any_tag}, &findsymbols),
                                    nullptr, 0);
    gLoaderDoes = does;
    setLibraryLoader(testRuntime().prototype(loader->name->type_index));
  }

  // Runs a continuation on the pending call as a dispatcher would answer it.
  void runPending(protean self, tag* name, std::initializer_list<protean> args, vessa9_func start,
                  struct type* callerType = nullptr) {
    // No lookup comes first: the continuation starts directly on the call described, which lets a
    // test raise an ambiguity or a refused access that dispatch itself would not have found.
    h.pend(self, name, args, callerType);
    if (self == CallHarness::voidWord()) h.thread()->dispatch_type = nullptr;
    runOn(h.slot(), reinterpret_cast<void*>(start));
  }

  // The leading :: is needed because these members hide the helpers of the same name.
  int64_t errorCode() { return ::errorCode(h.thread()); }
  std::string errorMessage() { return ::errorMessage(h.thread()); }

  CallHarness h;
  struct type* t_;
};

TEST_F(DispatchFailures, NotFoundNamesTheCallAndTheCandidates) {
  protean self = h.instance(T(u"dfT"));
  // This goes through real dispatch. The integer 1 does not fit p0::string, and the message shows
  // argument types instead of values, with the keyword written as -x=decimal.
  h.callMember(self, T(u"m"), {vessa_box_int(1), h.keywordArg(u"x", vessa_box_decimal(2.5))});
  EXPECT_EQ(errorCode(), -9948);
  EXPECT_EQ(errorMessage(), "Definition Not Found: dfT->m(integer, -x=decimal) Candidates were: dfT->m(p0::string)");
  EXPECT_EQ(h.root()->returned, CallHarness::voidWord());
}

TEST_F(DispatchFailures, UnboundNameFoundNowhereHasNoCandidates) {
  // A name without any group leaves out the whole "Candidates were:" part, not just its list.
  runPending(CallHarness::voidWord(), T(u"df_nowhere"), {}, &prim_error_tagnotfound);
  EXPECT_EQ(errorMessage(), "Definition Not Found: df_nowhere()");
}

TEST_F(DispatchFailures, AmbiguousCall) {
  // Here the keyword argument appears only as its type, keyword, while a missing definition would
  // spell it -k=integer.
  runPending(h.instance(T(u"dfT")), T(u"m"), {vessa_box_int(1), h.keywordArg(u"k", vessa_box_int(2))},
             &prim_error_ambiguousmethod);
  EXPECT_EQ(errorCode(), -9948);
  EXPECT_EQ(errorMessage(), "Dispatching: dfT->m(integer, keyword) ERROR AMBIGUOUS CALL");
}

TEST_F(DispatchFailures, AccessRefusedNamesTheCallersType) {
  struct type* caller = namedType(u"dfU");
  runPending(h.instance(T(u"dfT")), T(u"m"), {vessa_box_int(1)}, &prim_error_methodaccessfailed, caller);
  EXPECT_EQ(errorMessage(), "Access was not permitted for type dfU to: dfT->m(integer)");
  // Without a caller type the words "for type" disappear too. The second failure replaces the
  // first on the same thread.
  runPending(h.instance(T(u"dfT")), T(u"m"), {vessa_box_int(1)}, &prim_error_methodaccessfailed);
  EXPECT_EQ(errorMessage(), "Access was not permitted to: dfT->m(integer)");
}

TEST_F(DispatchFailures, AbstractTypeCalledByName) {
  struct type* shape = namedType(u"dfShape");
  // A member whose signature has a null entry is a requirement, which makes dfShape abstract. The
  // guard keeps area from being listed twice.
  if (shape->dispatch->requirements.empty())
    testRuntime().addMemberMethod(shape, makeSig(shape->name, u"area", {}, nullptr), nullptr, 0);
  runPending(CallHarness::voidWord(), shape->name, {vessa_box_int(3)}, &prim_error_can_not_instantiate);
  EXPECT_EQ(errorMessage(),
            "CAN NOT INSTANTIATE Dispatching: dfShape(integer) Unfulfilled Requirements: dfShape->area()");
}

TEST_F(DispatchFailures, InstantiatingAMemberCallNamesTheTypeOfSelf) {
  // The call has a self and its name is no type, so the message falls back on the type of self.
  // dfT has no requirements, and that part is left out.
  runPending(h.instance(T(u"dfT")), T(u"df_not_a_type"), {}, &prim_error_can_not_instantiate);
  EXPECT_EQ(errorMessage(), "CAN NOT INSTANTIATE Dispatching: dfT->df_not_a_type()");
}

TEST_F(DispatchFailures, VariableNotFound) {
  // The variable's name comes from the first argument; threadvar_get, the name of the call, does
  // not appear.
  runPending(CallHarness::voidWord(), T(u"threadvar_get"), {object_word(T(u"x"))}, &prim_error_var_not_found);
  EXPECT_EQ(errorCode(), -9947);
  EXPECT_EQ(errorMessage(), "The variable x was not found");
}

TEST_F(DispatchFailures, PositionOutOfRangeAndIncongruentSignatures) {
  runPending(h.instance(T(u"dfT")), T(u"m"), {vessa_box_int(1)}, &prim_error_position_range_fail);
  EXPECT_EQ(errorCode(), -1);
  EXPECT_EQ(errorMessage(), "Dispatching: dfT->m(integer) POSITION OUT OF RANGE");
  // Signatures live for the process.
  static signature* a = makeSig(T(u"dfT"), u"m", {integer_tag});
  static signature* b = makeSig(unbound_tag, u"m", {});
  // The message is built from the two signatures passed as arguments. The first is printed with
  // its owner dfT, while the unbound one is plain m().
  runPending(CallHarness::voidWord(), T(u"register"), {object_word(a), object_word(b)}, &prim_error_incongruent_method);
  EXPECT_EQ(errorMessage(), "The signature: dfT->m(p0::integer) could not be defined along with m()");
}

// ---------------------------------------------------------------------------
// Loading on a missing name

TEST_F(DispatchFailures, AMethodFoundByTheLoaderRunsAsIfFoundAtOnce) {
  installLoader(LoaderDoes::registerLateFn);
  // The first miss asks the loader, which registers the name and answers true; the lookup is then
  // repeated and runs marker<5>. An unbound call has no type, so the loader receives the null
  // prototype in its place.
  runPending(CallHarness::voidWord(), T(gLateName), {}, &prim_error_tagnotfound);
  EXPECT_EQ(gLoader.calls, 1);
  EXPECT_EQ(gLoader.name, object_word(T(gLateName)));
  EXPECT_EQ(gLoader.typeName, object_word(global_null_proto));
  EXPECT_EQ(h.root()->returned, ran(5));
  EXPECT_EQ(h.thread()->flags & thread_flag_failing, 0u);
  // The loader's frame must be gone by now, leaving the caller's frame current as if no load had
  // happened.
  EXPECT_EQ(h.thread()->current, h.root());
}

TEST_F(DispatchFailures, ASecondMissRaisesAfterOneLoad) {
  installLoader(LoaderDoes::findNothing);
  protean self = h.instance(T(u"dfT"));
  // Dispatch misses, the loader answers false, and the error is raised without asking again. For a
  // member call the loader is given the tag of the type, dfT.
  h.callMember(self, T(u"df_absent"), {vessa_box_int(1)});
  EXPECT_EQ(gLoader.calls, 1);
  EXPECT_EQ(gLoader.typeName, object_word(T(u"dfT")));
  EXPECT_EQ(errorCode(), -9948);
  EXPECT_EQ(errorMessage(), "Definition Not Found: dfT->df_absent(integer)");
}

TEST_F(DispatchFailures, ALoaderThatFailsReportsTheMissingName) {
  installLoader(LoaderDoes::fail);
  h.callMember(h.instance(T(u"dfT")), T(u"df_absent"), {});
  EXPECT_EQ(gLoader.calls, 1);
  EXPECT_EQ(errorCode(), -9948);
  EXPECT_EQ(errorMessage(), "Definition Not Found: dfT->df_absent()");
  EXPECT_TRUE(h.thread()->flags & thread_flag_failing);
}

TEST_F(DispatchFailures, TheLoadersOwnMemberIsNeverLoaded) {
  installLoader(LoaderDoes::registerLateFn);
  // If a missing findsymbols were itself sent to the loader, a loader lacking that member could
  // ask for it without end, so this name fails at once.
  h.callMember(h.instance(T(u"dfT")), T(u"findsymbols"), {});
  EXPECT_EQ(gLoader.calls, 0);
  EXPECT_EQ(errorMessage(), "Definition Not Found: dfT->findsymbols()");
}

// VESSA9_PRINT_LIB_LOADS, read when the runtime starts: seen from a child.
TEST_F(DispatchFailures, ChildTracesALoad) {
  if (!inChildTest()) GTEST_SKIP() << "run by DispatchFailureTrace";
  installLoader(LoaderDoes::registerLateFn);
  // The brackets mark off the trace from the other output of the child. Flushing around the call
  // keeps them in order even if the trace does not pass through the same buffer.
  std::fputs("[[", stdout);
  std::fflush(stdout);
  runPending(CallHarness::voidWord(), T(gLateName), {vessa_box_int(1)}, &prim_error_tagnotfound);
  std::fflush(stdout);
  std::fputs("]]", stdout);
  std::fflush(stdout);
}

TEST(DispatchFailureTrace, ALoadPrintsBothLines) {
  // The variable has to be in the environment before the runtime starts, which is why a separate
  // process runs the traced test.
  std::string out = runChildTest("DispatchFailures.ChildTracesALoad", {{"VESSA9_PRINT_LIB_LOADS", "1"}});
  size_t begin = out.find("[["), end = out.find("]]");
  ASSERT_NE(begin, std::string::npos) << out;
  std::string trace = out.substr(begin + 2, end - begin - 2);
  // The number in parentheses is the count of arguments, and their types follow it only in the
  // first line. The second ends in a space.
  size_t attempt = trace.find("] Attempting to find symbol: df_late_fn (1) integer\n");
  size_t found = trace.find("] Finally found symbol: df_late_fn (1) \n");
  EXPECT_NE(attempt, std::string::npos) << trace;
  EXPECT_NE(found, std::string::npos) << trace;
  EXPECT_LT(attempt, found);
  // rfind from position 0 can match only at the start, so nothing may be printed before the first
  // trace line.
  EXPECT_EQ(trace.rfind("[0x", 0), 0u) << trace;
}

}  // namespace
