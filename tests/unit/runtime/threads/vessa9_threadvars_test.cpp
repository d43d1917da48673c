// Thread variables: the natives run through dispatch on a real trampoline,
// the constraint rule, the table's growth and its order of visits.
#include "runtime/threads/vessa9_threadvars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Runs the thread variable natives by name through a CallHarness and checks what they answer, how
// they fail and what they leave in the thread's table. lastCall describes the latest native call,
// so expectFailure and expectNoFailure have to come straight after the call they judge, before a
// find that looks at the stored value.
class ThreadVars : public ::testing::Test {
 protected:
  protean name(const char16_t* text) { return object_word(T(text)); }
  // Makes a new string object at each call, so comparing the word it returns tests for the same
  // object, not for equal text.
  protean text(const char* s) {
    protean v = h.instance(string_tag);
    as_object<vessa_string>(v)->text.appendC(s);
    return v;
  }
  protean set(const char16_t* var, protean value, tag* constraint) {
    return h.callUnbound(T(u"threadvar_set"), {name(var), value, object_word(constraint)});
  }
  // Passing void_ as the fallback means that no default is given; a missing variable is then a
  // failure instead of being created.
  protean get(const char16_t* var, protean fallback, tag* constraint = any_tag) {
    return h.callUnbound(T(u"threadvar_get"), {name(var), fallback, object_word(constraint)});
  }
  // Answers void for a missing name, which is how the tests tell a missing variable from one that
  // holds zero.
  protean find(const char16_t* var) { return h.callUnbound(T(u"threadvar_find"), {name(var)}); }
  void expectFailure(int64_t code, const std::string& message) {
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, code);
    EXPECT_EQ(lastCall().message, message);
  }
  void expectNoFailure() { EXPECT_FALSE(lastCall().failed) << lastCall().message; }

  CallHarness h;
  protean void_ = CallHarness::voidWord();
};

// The constraint named at creation stays: a later any does not loosen it, and the refused
// assignment leaves the 5 in place.
TEST_F(ThreadVars, AConstraintNamedFirstHoldsAgainstALaterAny) {
  EXPECT_EQ(set(u"x", vessa_box_int(5), integer_tag), vessa_box_int(5));
  expectNoFailure();
  set(u"x", text("five"), any_tag);
  expectFailure(-1, "Type constraint violation: the variable can only hold type integer");
  EXPECT_EQ(find(u"x"), vessa_box_int(5));
}

// Created with any, the variable is still open, so naming string fixes it even though it holds an
// integer at that moment. From then on an integer is refused.
TEST_F(ThreadVars, AVariableSetWithoutConstraintTakesTheNextOneNamed) {
  set(u"x", vessa_box_int(5), any_tag);
  expectNoFailure();
  protean s = text("five");
  EXPECT_EQ(set(u"x", s, string_tag), s);
  expectNoFailure();
  set(u"x", vessa_box_int(6), any_tag);
  expectFailure(-1, "Type constraint violation: the variable can only hold type string");
  EXPECT_EQ(find(u"x"), s);
}

TEST_F(ThreadVars, ReadingAMissingVariableWithoutDefaultFails) {
  EXPECT_EQ(get(u"y", void_), void_);
  expectFailure(-9947, "The variable y was not found");
  // With a default the read creates the variable, as the find below shows by answering 0 instead
  // of void.
  EXPECT_EQ(get(u"y", vessa_box_int(0)), vessa_box_int(0));
  expectNoFailure();
  EXPECT_EQ(find(u"y"), vessa_box_int(0));
  // Found: the stored value, whatever the default.
  EXPECT_EQ(get(u"y", vessa_box_int(9)), vessa_box_int(0));
}

TEST_F(ThreadVars, ACreatingReadFixesItsConstraint) {
  EXPECT_EQ(get(u"n", vessa_box_int(1), integer_tag), vessa_box_int(1));
  set(u"n", text("one"), any_tag);
  expectFailure(-1, "Type constraint violation: the variable can only hold type integer");
}

// The variable is created even though its default is refused: find then answers the zero word and
// not void, and a fitting value can still be assigned.
TEST_F(ThreadVars, ADefaultThatFailsItsConstraintLeavesTheZeroWord) {
  get(u"d", text("zero"), integer_tag);
  expectFailure(-1, "Type constraint violation: the variable can only hold type integer");
  EXPECT_EQ(find(u"d"), protean{0});
  set(u"d", vessa_box_int(3), any_tag);
  expectNoFailure();
}

TEST_F(ThreadVars, FindingAMissingNameIsVoidAndMakesNoTable) {
  EXPECT_EQ(find(u"nowhere"), void_);
  expectNoFailure();
  // The thread has no table until a variable is stored, and neither the native nor the direct
  // lookup may make one just to report a miss.
  EXPECT_EQ(h.thread()->threadvars, nullptr);
  protean out = 0;
  EXPECT_EQ(prim_threadvar_find2(h.slot(), T(u"nowhere"), &out), 0);
  EXPECT_EQ(h.thread()->threadvars, nullptr);
}

TEST_F(ThreadVars, AssertedAssignmentNeverCreates) {
  protean v = vessa_box_int(4);
  EXPECT_EQ(h.callUnbound(T(u"threadvar_set_asrt"), {name(u"a"), v}), void_);
  expectFailure(-9947, "The variable a was not found");
  // The failed assignment must not leave an empty entry behind.
  EXPECT_EQ(find(u"a"), void_);
  set(u"a", vessa_box_int(1), integer_tag);
  EXPECT_EQ(h.callUnbound(T(u"threadvar_set_asrt"), {name(u"a"), v}), v);
  expectNoFailure();
  EXPECT_EQ(find(u"a"), v);
  h.callUnbound(T(u"threadvar_set_asrt"), {name(u"a"), text("four")});
  expectFailure(-1, "Type constraint violation: the variable can only hold type integer");
  EXPECT_EQ(find(u"a"), v);
}

TEST_F(ThreadVars, AnAnyConstraintGivenDirectlyIsNeverTested) {
  // These direct calls answer null on success and an integer gives way to a string, since neither
  // any nor a null constraint asks for a test. The null of the second call also leaves the stored
  // constraint as it was.
  EXPECT_EQ(prim_threadvar_set2(h.slot(), T(u"w"), vessa_box_int(1), any_tag), nullptr);
  EXPECT_EQ(prim_threadvar_set2(h.slot(), T(u"w"), text("one"), nullptr), nullptr);
  EXPECT_EQ(h.thread()->threadvars->find(T(u"w"))->pair.constraint, any_tag);
}

TEST_F(ThreadVars, EveryChangeOfTheTableCountsAsAWriteAndNoReadDoes) {
  set(u"a", vessa_box_int(1), any_tag);
  threadvar_table* vars = h.thread()->threadvars;
  uint64_t seen = vars->writes();
  // Compares with the count last seen and then moves that mark, so each call reports on what
  // happened since the one before. One call can therefore cover the three reads together. Testing
  // for a difference leaves open how far a single change moves the count.
  auto wrote = [&] {
    const bool changed = vars->writes() != seen;
    seen = vars->writes();
    return changed;
  };
  EXPECT_EQ(find(u"a"), vessa_box_int(1));
  get(u"a", vessa_box_int(2));
  protean out = 0;
  prim_threadvar_find2(h.slot(), T(u"a"), &out);
  EXPECT_FALSE(wrote());
  set(u"a", vessa_box_int(3), any_tag);
  EXPECT_TRUE(wrote());
  h.callUnbound(T(u"threadvar_set_asrt"), {name(u"a"), vessa_box_int(4)});
  EXPECT_TRUE(wrote());
  get(u"b", vessa_box_int(5));
  EXPECT_TRUE(wrote());
  EXPECT_EQ(prim_threadvar_remove2(h.slot(), T(u"b")), 1);
  EXPECT_TRUE(wrote());
  vars->clear();
  EXPECT_TRUE(wrote());
}

TEST_F(ThreadVars, KeysAndValuesComeInTheSameOrder) {
  // With no variables both natives answer an empty array, and the check after the loop shows that
  // they made no table for it.
  for (const char16_t* native : {u"var_keys", u"var_values"}) {
    auto* none = as_object<staticarray>(h.callUnbound(T(native), {}));
    EXPECT_EQ(none->end, none->begin);
  }
  EXPECT_EQ(h.thread()->threadvars, nullptr);
  const char16_t* names[] = {u"__HTML_REPLY__", u"argc", u"argv", u"k4"};
  for (int i = 0; i < 4; ++i) set(names[i], vessa_box_int(i), any_tag);
  // Both arrays go through keep because more native calls follow while they are still being read.
  auto* keys = as_object<staticarray>(h.keep(h.callUnbound(T(u"var_keys"), {})));
  auto* values = as_object<staticarray>(h.keep(h.callUnbound(T(u"var_values"), {})));
  ASSERT_EQ(keys->end - keys->begin, 4);
  ASSERT_EQ(values->end - values->begin, 4);
  // Looks up the key at each index and expects the value at that index. The order itself is not
  // spelled out, as it follows from the addresses of the tags.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(find(as_object<tag>(keys->begin[i])->name), values->begin[i]);
}

TEST_F(ThreadVars, TheTableGrowsAtThe194thVariable) {
  TestThread t;
  std::vector<tag*> tags;
  for (int i = 0; i < 200; ++i) {
    // Two letters number the names: 0 gives growAa, 27 gives growBb and 199 gives growHr, so the
    // 200 tags are distinct.
    tags.push_back(T((u"grow" + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'a' + i % 26)).c_str()));
    EXPECT_EQ(prim_threadvar_set2(t.slot(), tags.back(), vessa_box_int(i), nullptr), nullptr);
    // i counts from zero: at 192 the 193rd variable still fits 193 buckets, and at 193 the next
    // one brings the table to 389.
    EXPECT_EQ(t.thread()->threadvars->bucketCount(), i < 193 ? 193u : 389u) << i + 1;
  }
  EXPECT_EQ(t.thread()->threadvars->count(), 200u);
  // Growing moves entries to other buckets, so each variable is looked up again afterwards.
  for (int i = 0; i < 200; ++i) {
    protean out = 0;
    ASSERT_EQ(prim_threadvar_find2(t.slot(), tags[i], &out), 1);
    EXPECT_EQ(out, vessa_box_int(i));
  }
}

TEST_F(ThreadVars, RemovingCountsWhatWentAndLeavesTheRest) {
  set(u"r1", vessa_box_int(1), any_tag);
  set(u"r2", vessa_box_int(2), any_tag);
  EXPECT_EQ(prim_threadvar_remove2(h.slot(), T(u"r1")), 1);
  // Removing a name that is already gone answers 0 and is no error.
  EXPECT_EQ(prim_threadvar_remove2(h.slot(), T(u"r1")), 0);
  EXPECT_EQ(find(u"r1"), void_);
  EXPECT_EQ(find(u"r2"), vessa_box_int(2));
  EXPECT_EQ(h.thread()->threadvars->count(), 1u);
}

TEST_F(ThreadVars, ClearingKeepsTheBucketsAndForgetsEveryVariable) {
  TestThread t;
  std::vector<tag*> tags;
  for (int i = 0; i < 200; ++i) {
    tags.push_back(T((u"clear" + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'a' + i % 26)).c_str()));
    EXPECT_EQ(prim_threadvar_set2(t.slot(), tags.back(), vessa_box_int(i), nullptr), nullptr);
  }
  threadvar_table* table = t.thread()->threadvars;
  table->clear();
  EXPECT_EQ(table->count(), 0u);
  // The 200 variables had grown the table to 389 buckets, and clearing does not shrink it back to
  // 193.
  EXPECT_EQ(table->bucketCount(), 389u);
  protean out = 0;
  for (tag* name : tags) EXPECT_EQ(prim_threadvar_find2(t.slot(), name, &out), 0);
  // A cleared table takes variables again, constraints unfixed.
  EXPECT_EQ(prim_threadvar_set2(t.slot(), tags[7], vessa_box_int(70), nullptr), nullptr);
  EXPECT_EQ(t.thread()->threadvars, table);
  ASSERT_EQ(prim_threadvar_find2(t.slot(), tags[7], &out), 1);
  EXPECT_EQ(out, vessa_box_int(70));
  EXPECT_EQ(table->count(), 1u);
  // Cleared twice in a row, so that the second call meets an empty table.
  table->clear();
  table->clear();
  EXPECT_EQ(table->count(), 0u);
}

// The visit goes bucket by bucket, each chain from its head, and a table
// refilled after clears and removals visits as a fresh table filled alike.
TEST_F(ThreadVars, RefilledTableVisitsInTheOrderOfAFreshOne) {
  std::vector<tag*> tags;
  for (int i = 0; i < 60; ++i)
    tags.push_back(T((u"order" + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'a' + i % 26)).c_str()));
  // Stores the tags from the given index up to 59 in rising order. The order matters, as it
  // decides how entries sharing a bucket are chained.
  auto fill = [&](TestThread& t, int from) {
    for (int i = from; i < 60; ++i) ASSERT_EQ(prim_threadvar_set2(t.slot(), tags[i], vessa_box_int(i), nullptr), nullptr);
  };
  auto visited = [](TestThread& t) {
    std::vector<std::pair<tag*, protean>> seen;
    t.thread()->threadvars->forEach([&](tag* key, protean value) { seen.emplace_back(key, value); });
    return seen;
  };
  TestThread fresh;
  fill(fresh, 10);
  // Takes the long way to the same content: filled, cleared, filled again, ten removed, cleared,
  // then filled with tags 10 to 59 like the fresh table. With at most 60 variables neither table
  // grows, so both keep the same number of buckets.
  TestThread reused;
  fill(reused, 0);
  reused.thread()->threadvars->clear();
  fill(reused, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(prim_threadvar_remove2(reused.slot(), tags[i]), 1);
  reused.thread()->threadvars->clear();
  fill(reused, 10);
  const auto expected = visited(fresh);
  ASSERT_EQ(expected.size(), 50u);
  EXPECT_EQ(visited(reused), expected);
  // Every bucket of the fresh table, first to last, in that order.
  threadvar_table* table = fresh.thread()->threadvars;
  size_t last = 0;
  for (const auto& [key, value] : expected) {
    // Repeats the table's own rule for choosing a bucket, the tag's address modulo the bucket
    // count; a change of that rule has to be made here too.
    const size_t bucket = reinterpret_cast<uintptr_t>(key) % table->bucketCount();
    // Equal is allowed because entries of one chain share a bucket.
    EXPECT_GE(bucket, last);
    last = bucket;
  }
}

}  // namespace
