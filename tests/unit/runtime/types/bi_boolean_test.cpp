// The boolean creator: any value to true or false by the truth of conditions.
#include <gtest/gtest.h>

#include "runtime/codegen/vessa9_entry_points.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Sends values of many kinds through the unbound `boolean` call and compares each answer, as a
// word, with the global true or false. The rows put the zero and the nonzero forms of a kind side
// by side, so a change in one representation shows up on its own row.
TEST(BooleanTest, CreatorFollowsTheTruthTable) {
  CallHarness h;
  protean empty = h.instance(string_tag);
  protean letter = h.instance(string_tag);
  as_object<vessa_string>(letter)->text.appendC("a");
  protean heapZero = h.instance(integer_tag);
  // Thirty digits exceed 64 bits, so this integer cannot be an inline one.
  protean heapBig = h.keep(prim_alloc_reified_integer64_chars(h.slot(), "123456789012345678901234567890", 10));
  protean t = object_word(global_true_proto), f = object_word(global_false_proto);
  struct Case {
    const char* what;
    protean value;
    protean expected;
  } cases[] = {
      {"empty string", empty, f},
      {"inline zero", vessa_box_int(0), f},
      {"decimal zero", vessa_box_decimal(0.0), f},
      {"null", object_word(global_null_proto), f},
      {"void", CallHarness::voidWord(), f},
      {"false", f, f},
      {"heap integer zero", heapZero, f},
      {"one-letter string", letter, t},
      {"inline integer", vessa_box_int(-3), t},
      {"decimal", vessa_box_decimal(0.5), t},
      {"heap integer", heapBig, t},
      {"true", t, t},
      {"a pair", h.instance(pair_tag), t},
  };
  // A mismatch does not stop the loop, so the remaining rows still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h.callUnbound(T(u"boolean"), {c.value}), c.expected);
  }
}

}  // namespace
