// The random-number natives against the standard library's own sequences,
// and the UUID natives: generation, parsing and unparsing, comparison and
// the refusal of anything but 16 bytes.
#include <uuid/uuid.h>

#include <cctype>
#include <cstdlib>

#include "tests/unit/runtime/io/io_test_support.h"

namespace {

class RandomTest : public IoNativesTest {
 protected:
  // Copies the values out of the script array, so the answer keeps its length and order, though
  // not the objects behind the values.
  std::vector<protean> elements(protean list) {
    auto* a = as_object<staticarray>(list);
    return {a->begin, a->end};
  }
  std::vector<int64_t> integers(protean list) {
    std::vector<int64_t> out;
    for (protean v : elements(list)) out.push_back(integer(v));
    return out;
  }
};

TEST_F(RandomTest, Rand48SequenceFollowsTheSeed) {
  // The expected numbers are drawn first, from the library itself, and the native then seeds again
  // with the same 42. The order of the draws matters, since drand48, lrand48 and mrand48 advance
  // one shared state.
  srand48(42);
  double expected[3];
  for (double& e : expected) e = drand48();
  long expectedL = lrand48();
  long expectedM = mrand48();
  unbound(u"sys_srand48", {i(42)});
  // Compared exactly: the same state gives the same bits, with no rounding to allow for.
  for (double e : expected) EXPECT_EQ(vessa_unbox_decimal(unbound(u"sys_drand48")), e);
  EXPECT_EQ(integer(unbound(u"sys_lrand48")), expectedL);
  EXPECT_EQ(integer(unbound(u"sys_mrand48")), expectedM);
}

TEST_F(RandomTest, DrawsOnAStateAnswerTheNumberAndTheAdvancedState) {
  struct Case {
    const char16_t* name;
    double (*draw)(unsigned short*);
  } cases[] = {
      {u"sys_erand48", [](unsigned short* x) { return erand48(x); }},
      {u"sys_nrand48", [](unsigned short* x) { return static_cast<double>(nrand48(x)); }},
      {u"sys_jrand48", [](unsigned short* x) { return static_cast<double>(jrand48(x)); }},
  };
  for (const Case& k : cases) {
    // The state that the arguments below should give: of 0x10007 only the low 16 bits count, which
    // leaves 7. The draw advances these words in place, so they then hold the state expected back.
    unsigned short state[3] = {0x1234, 0xABCD, 7};
    double drawn = k.draw(state);
    // The state travels in the arguments and the answer, so repeating the call with the same words
    // must give the same result; a state kept between calls would show here.
    for (int twice = 0; twice < 2; ++twice) {
      std::vector<protean> got = elements(unbound(k.name, {i(0x1234), i(0xABCD), i(0x10007)}));
      ASSERT_EQ(got.size(), 4u);
      // The number is a decimal for all three, even where the C function draws an integer.
      ASSERT_TRUE(vessa_is_decimal(got[0]));
      EXPECT_EQ(vessa_unbox_decimal(got[0]), drawn);
      EXPECT_EQ(integer(got[1]), state[0]);
      EXPECT_EQ(integer(got[2]), state[1]);
      EXPECT_EQ(integer(got[3]), state[2]);
    }
  }
}

TEST_F(RandomTest, Seed48AndLcong48AnswerTheWordsSet) {
  // The answer is the words just set, cut to 16 bits, so -1 comes back as 65535. The C function of
  // the same name answers the previous state instead.
  EXPECT_EQ(integers(unbound(u"sys_seed48", {i(1), i(2), i(-1)})), (std::vector<int64_t>{1, 2, 65535}));
  unsigned short state[3] = {1, 2, 65535};
  seed48(state);
  double expected = drand48();
  // The drand48 above moved the state on, so it is set again before the native draws from it.
  unbound(u"sys_seed48", {i(1), i(2), i(-1)});
  EXPECT_EQ(vessa_unbox_decimal(unbound(u"sys_drand48")), expected);
  // Three words of state, three of multiplier and one addend. 0x10005 is cut to 5, and the last
  // four words then make up the standard multiplier 0x5DEECE66D and addend 0xB.
  std::vector<protean> seven = {i(1), i(2), i(3), i(0xE66D), i(0xDEEC), i(0x10005), i(0xB)};
  EXPECT_EQ(integers(unbound(u"sys_lcong48", seven)), (std::vector<int64_t>{1, 2, 3, 0xE66D, 0xDEEC, 5, 0xB}));
}

TEST_F(RandomTest, RandAndRandomFollowTheirSeeds) {
  // Each expected value is the first draw after seeding, and each native seeds again right before
  // its own draw, so the pairs don't disturb each other.
  std::srand(7);
  int r = std::rand();
  srandom(9);
  long s = random();
  unbound(u"sys_srand", {i(7)});
  EXPECT_EQ(integer(unbound(u"sys_rand")), r);
  unbound(u"sys_srandom", {i(9)});
  EXPECT_EQ(integer(unbound(u"sys_random")), s);
}

// ---- UUIDs

TEST_F(RandomTest, UuidTextRoundTripsInBothCases) {
  for (const char* text : {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6",
                           "00000000-0000-0000-0000-000000000000"}) {
    // Parsing ignores the case of the digits and gives 16 raw bytes. The case of the input is
    // therefore lost, and each unparse function decides its own.
    protean uuid = h.keep(unbound(u"uuid_parse", {str(text)}));
    expectNoFailure();
    ASSERT_EQ(bytesText(uuid).size(), 16u);
    std::string lower = text;
    std::string upper = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(utf8(unbound(u"uuid_unparse_lower", {uuid})), lower);
    EXPECT_EQ(utf8(unbound(u"uuid_unparse_upper", {uuid})), upper);
    EXPECT_EQ(utf8(unbound(u"uuid_unparse", {uuid})), lower) << "the library's default case";
  }
}

TEST_F(RandomTest, GeneratedUuidsAreNewAndComparable) {
  protean a = h.keep(unbound(u"uuid_generate"));
  protean b = h.keep(unbound(u"uuid_generate_random"));
  protean t = h.keep(unbound(u"uuid_generate_time"));
  for (protean u : {a, b, t}) EXPECT_EQ(bytesText(u).size(), 16u);
  EXPECT_EQ(integer(unbound(u"uuid_compare", {a, a})), 0);
  EXPECT_NE(integer(unbound(u"uuid_compare", {a, b})), 0);
  EXPECT_EQ(unbound(u"uuid_is_null", {a}), no());
  EXPECT_EQ(unbound(u"uuid_is_null", {bytes(std::string(16, '\0'))}), yes());
  protean copy = h.keep(unbound(u"uuid_copy", {t}));
  // The copy must be an object of its own with equal bytes, not the same object handed back.
  EXPECT_NE(copy, t);
  EXPECT_EQ(bytesText(copy), bytesText(t));
  uuid_t raw;
  std::memcpy(raw, bytesText(t).data(), 16);
  // The type is read from the UUID's own version bits, which shows that the time-based generator
  // was used and not the random one.
  EXPECT_EQ(uuid_type(raw), UUID_TYPE_DCE_TIME);
}

TEST_F(RandomTest, AnythingButAUuidIsRefused) {
  protean shortOne = bytes(std::string(15, 'x'));
  protean good = bytes(std::string(16, 'x'));
  for (const char16_t* name :
       {u"uuid_copy", u"uuid_is_null", u"uuid_unparse", u"uuid_unparse_lower", u"uuid_unparse_upper"}) {
    unbound(name, {shortOne});
    expectFailure(-1, "Parameter was not a valid uuid");
  }
  // The bad value is tried in both places, so checking only one of the two arguments would not
  // pass.
  unbound(u"uuid_compare", {good, shortOne});
  expectFailure(-1, "Parameter was not a valid uuid");
  unbound(u"uuid_compare", {shortOne, good});
  expectFailure(-1, "Parameter was not a valid uuid");
  // Besides plain text, these are one digit short, one character too long, and 36 long with a null
  // in place of the last digit. The last has the right length but ends early as a C string.
  for (const std::string& text : {std::string("not a uuid"), std::string("1b4e28ba-2fa1-11d2-883f-0016d3cca42"),
                                  std::string("1b4e28ba-2fa1-11d2-883f-0016d3cca427x"),
                                  std::string("1b4e28ba-2fa1-11d2-883f-0016d3cca42\0", 36)}) {
    unbound(u"uuid_parse", {str(text)});
    expectFailure(-1, "Parameter was not a valid uuid");
  }
}

}  // namespace
