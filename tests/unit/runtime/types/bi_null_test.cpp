// The root type's natives, which every value inherits, called through
// dispatch as compiled code calls them.
#include "runtime/types/bi_null.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "runtime/types/bi_trait.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Exercises the natives that values of different types share: comparison, identity, type queries,
// copying, string form and method listing. Most tests go through call(), which dispatches by name
// on the receiver, and compare the answer with words made by the small static helpers. Two tests
// instead pend a call and run a native's entry directly. Types made with makeType are registered
// in the runtime that testRuntime() returns, so the tests give them names of their own.
class NullTest : public ::testing::Test {
 protected:
  CallHarness h;
  protean call(protean self, const char16_t* name, std::vector<protean> args = {}) {
    return h.callMember(self, T(name), args);
  }
  protean pairOf(protean first, protean second) {
    protean p = h.instance(pair_tag);
    as_object<pair>(p)->first = first;
    as_object<pair>(p)->second = second;
    return p;
  }
  static protean i(int64_t v) { return vessa_box_int(v); }
  static protean word(const void* p) { return object_word(p); }
  static protean trueWord() { return object_word(global_true_proto); }
  static protean falseWord() { return object_word(global_false_proto); }
  static protean nullWord() { return object_word(global_null_proto); }
};

TEST_F(NullTest, OncompareOrdersOnlyNullBelowOtherValues) {
  struct type* point = makeType(u"nullPoint");
  protean a = h.instance(point->name);
  protean b = h.instance(point->name);
  // Objects of a second type without an onCompare of its own.
  struct type* other = makeType(u"nullOther");
  protean p = h.instance(other->name);
  protean q = h.instance(other->name);
  // The answer 1 does not mean greater here: a against b and b against a both give 1, so two
  // distinct objects have no order. Only the same object gives 0, and null gives -1 against an
  // object or the integer 0.
  struct Case {
    protean self, other;
    int64_t expected;
  } cases[] = {
      {a, b, 1}, {b, a, 1}, {a, a, 0}, {nullWord(), a, -1}, {a, nullWord(), 1},     {nullWord(), nullWord(), 0},
      {p, q, 1}, {q, p, 1}, {p, a, 1}, {nullWord(), p, -1}, {nullWord(), i(0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.self, u"oncompare", {c.other}), i(c.expected));
    EXPECT_FALSE(lastCall().failed);
  }
}

TEST_F(NullTest, SameasIsIdentity) {
  // Equal contents are not enough for identity, so two pairs of 1 and 2 differ, while two
  // separately boxed 5s count as the same value.
  protean a = pairOf(i(1), i(2));
  protean b = pairOf(i(1), i(2));
  EXPECT_EQ(call(a, u"sameas", {a}), trueWord());
  EXPECT_EQ(call(a, u"sameas", {b}), falseWord());
  EXPECT_EQ(call(i(5), u"sameas", {i(5)}), trueWord());
  EXPECT_EQ(call(i(5), u"sameas", {i(6)}), falseWord());
}

TEST_F(NullTest, TypeParentAndIsa) {
  struct type* child = makeType(u"nullArrayChild", array_tag);
  protean c = h.instance(child->name);
  EXPECT_EQ(call(c, u"type"), word(child->name));
  EXPECT_EQ(call(i(5), u"type"), word(integer_tag));
  EXPECT_EQ(call(c, u"parent"), word(array_tag));
  // The root has no type above it and names itself as its parent.
  EXPECT_EQ(call(nullWord(), u"parent"), word(null_tag));
  // isa answers a number rather than true or false: 1 for the value's own type and 3 for the array
  // parent here. Asking an integer about null gives 0, although it inherits the root's natives.
  EXPECT_EQ(call(c, u"isa", {word(array_tag)}), i(3));
  EXPECT_EQ(call(c, u"isa", {word(child->name)}), i(1));
  EXPECT_EQ(call(i(5), u"isa", {word(integer_tag)}), i(1));
  EXPECT_EQ(call(i(5), u"isa", {word(null_tag)}), i(0));
  EXPECT_EQ(call(nullWord(), u"isa", {word(null_tag)}), i(1));
}

TEST_F(NullTest, ParentOfAPlaceholderIsNull) {
  tag* name = T(u"nullNotYetDefined");
  testRuntime().getOrAddType(name);
  protean placeholder = word(testRuntime().prototype(name->type_index));
  // A placeholder's dispatcher waits for the definition, so the root's
  // native runs on it directly.
  methods_header* parent = global_null_proto->type->dispatch->findGroup(T(u"parent"));
  ASSERT_NE(parent, nullptr);
  // The receiver and method name have to be pending before run() enters the native, because the
  // entry is called without a dispatch that would set them up.
  h.pend(placeholder, T(u"parent"), {}, nullptr);
  EXPECT_EQ(h.run(parent->members[0]->entry), word(null_tag));
}

TEST_F(NullTest, TraitOfTheType) {
  struct type* plain = makeType(u"nullNoTrait");
  // A type without a trait answers void, not null.
  EXPECT_EQ(call(h.instance(plain->name), u"trait"), CallHarness::voidWord());
  struct type* traited = makeType(u"nullWithTrait");
  int32_t code = 0;
  std::u16string message;
  trait* t = vessa9_make_trait(nullptr, {}, {}, {}, &code, &message);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(vessa9_set_trait(traited, t, nullptr), 0);
  EXPECT_EQ(call(h.instance(traited->name), u"trait"), word(t));
}

TEST_F(NullTest, CopiesAndStringForm) {
  protean inner = pairOf(i(2), i(3));
  protean outer = pairOf(i(1), inner);
  protean shallow = h.keep(call(outer, u"ascopy"));
  EXPECT_NE(shallow, outer);
  // The shallow copy is a new outer pair that still shares the inner one, so a change to the inner
  // pair would show through both.
  EXPECT_EQ(as_object<pair>(shallow)->second, inner);
  protean deep = h.keep(call(outer, u"ascopydeep"));
  // The deep copy has an inner pair of its own, and the 3 inside it shows that the contents came
  // along.
  EXPECT_NE(as_object<pair>(deep)->second, inner);
  EXPECT_EQ(as_object<pair>(as_object<pair>(deep)->second)->second, i(3));

  protean text = call(outer, u"asstring");
  ASSERT_EQ(object_type(text)->name, string_tag);
  // The core library's pair form, which takes over from the native one.
  EXPECT_EQ(as_object<vessa_string>(text)->text.toString(), "(1 = (2 = 3))");
  // A string is its own string form.
  EXPECT_EQ(call(text, u"asstring"), text);
}

TEST_F(NullTest, OncreateOnAnInstanceAnswersIt) {
  protean a = h.instance(makeType(u"nullPoint")->name);
  // The same word comes back, so calling oncreate on an existing instance makes no second object.
  EXPECT_EQ(call(a, u"oncreate"), a);
  EXPECT_FALSE(lastCall().failed);
}

TEST_F(NullTest, ListmethodsAndHasmethod) {
  vessa9_runtime& rt = testRuntime();
  struct type* t = makeType(u"nullListed");
  signature* first = makeSig(t->name, u"nullFirst", {});
  signature* second = makeSig(t->name, u"nullSecond", {integer_tag});
  signature* secondToo = makeSig(t->name, u"nullSecond", {string_tag});
  // Three signatures make two groups, since both nullSecond overloads share a name and differ only
  // in their parameter type.
  for (signature* s : {first, second, secondToo}) ASSERT_EQ(rt.addMemberMethod(t, s, nullptr, 0), 0);
  protean instance = h.instance(t->name);
  auto* list = as_object<staticarray>(call(instance, u"listmethods"));
  std::vector<signature*> listed;
  for (protean* p = list->begin; p < list->end; ++p) listed.push_back(as_object<signature>(*p));
  // A signature that is not listed gets the index listed.size(), so a position alone does not
  // prove that it was found.
  auto at = [&](signature* s) { return std::find(listed.begin(), listed.end(), s) - listed.begin(); };
  // Groups in creation order, members in group order; inherited ones too.
  EXPECT_LT(at(first), at(second));
  EXPECT_EQ(at(second) + 1, at(secondToo));
  // This bound is needed beside the adjacency check: with second last in the list and secondToo
  // absent, at(second) + 1 would equal listed.size() and pass.
  EXPECT_LT(at(secondToo), static_cast<long>(listed.size()));
  methods_header* compare = t->dispatch->findGroup(T(u"oncompare"));
  ASSERT_NE(compare, nullptr);
  // The inherited oncompare group comes before the groups added to the type itself.
  EXPECT_LT(at(compare->members[0]->sig), at(first));

  EXPECT_EQ(call(instance, u"hasmethod", {word(T(u"nullSecond"))}), trueWord());
  EXPECT_EQ(call(instance, u"hasmethod", {word(T(u"oncompare"))}), trueWord());
  EXPECT_EQ(call(instance, u"hasmethod", {word(T(u"nullNever"))}), falseWord());
  // A staticarray answers get2 through its fallback, which does not count.
  EXPECT_EQ(call(h.staticarrayOf({i(1), i(2)}), u"hasmethod", {word(T(u"get2"))}), falseWord());
}

TEST_F(NullTest, TypeTraitAndParentAreFrozen) {
  vessa9_runtime& rt = testRuntime();
  struct type* t = makeType(u"nullFrozenTry");
  for (const char16_t* name : {u"type", u"trait", u"parent"}) {
    // Cleared for each name, so a message left by the previous refusal cannot satisfy the check
    // below.
    const char16_t* message = nullptr;
    EXPECT_EQ(rt.addMemberMethod(t, makeSig(t->name, name, {}), &message, 0), -1);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::u16string(message), u"Can not replace or add to a frozen method");
  }
  // The refused additions leave the inherited type method working.
  EXPECT_EQ(call(h.instance(t->name), u"type"), word(t->name));
}

// Standard output of fn, read through a pipe put in place of descriptor 1.
template <class F>
std::string capturedStdout(F fn) {
  // Text already buffered must reach the real output first, or it would be flushed into the pipe
  // and counted as fn's.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int out[2];
  if (saved < 0 || pipe(out) != 0) return "<no pipe>";
  dup2(out[1], STDOUT_FILENO);
  // Descriptor 1 now holds the write end. This extra copy has to go, or the read loop would never
  // see end of file.
  close(out[1]);
  // Nothing reads the pipe until fn returns, so its output has to fit in the pipe's buffer; beyond
  // that a write would block.
  fn();
  std::fflush(stdout);
  // Restoring descriptor 1 also closes the last write end, which lets the read loop finish once
  // the pipe is drained.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  return text;
}

TEST_F(NullTest, StdoutWritesTheFirstArgument) {
  protean p = pairOf(i(4), i(5));
  protean result = 0;
  std::string text = capturedStdout([&] {
    // The native takes what it prints from the arguments, not from the void receiver. The second
    // argument, 9, must not appear in the output.
    h.pend(CallHarness::voidWord(), T(u"null_stdout"), {p, i(9)}, nullptr);
    result = h.run(&null_stdout);
  });
  EXPECT_EQ(text, "pair(4, 5)");
  EXPECT_EQ(result, CallHarness::voidWord());
}

}  // namespace
