// Answers about the registry kept per dispatch generation.
#include <gtest/gtest.h>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/registry/vessa9_core_methods.h"

namespace {

// A check that answers as told and counts how often it was asked.
struct CountedCheck {
  bool answer = false;
  int asked = 0;
  auto operator()() {
    return [this] {
      ++asked;
      return answer;
    };
  }
};

TEST(RegistryFact, KeepsEitherAnswerUntilTheGenerationMoves) {
  RegistryFact fact;
  CountedCheck check;
  EXPECT_FALSE(fact.holds(check()));
  EXPECT_FALSE(fact.holds(check()));
  EXPECT_EQ(check.asked, 1);
  check.answer = true;
  bumpDispatchGeneration();
  EXPECT_TRUE(fact.holds(check()));
  EXPECT_EQ(check.asked, 2);
}

TEST(RegistryFact, OnceYesKeepsOnlyAYes) {
  RegistryFact fact;
  CountedCheck check;
  EXPECT_FALSE(fact.holdsOnceYes(check()));
  EXPECT_FALSE(fact.holdsOnceYes(check()));
  EXPECT_EQ(check.asked, 2);  // a no is asked again in the same generation
  check.answer = true;
  EXPECT_TRUE(fact.holdsOnceYes(check()));
  check.answer = false;
  EXPECT_TRUE(fact.holdsOnceYes(check()));
  EXPECT_EQ(check.asked, 3);  // the yes holds without asking
  bumpDispatchGeneration();
  EXPECT_FALSE(fact.holdsOnceYes(check()));
  EXPECT_EQ(check.asked, 4);
}

}  // namespace
