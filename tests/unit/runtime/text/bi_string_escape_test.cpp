// unescape: ICU's escapes, names between colons, line continuations, and the
// failures with the column of the first code point not yet read.
#include <string>
#include <vector>

#include "runtime/text/bi_string.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

using StringEscapeTest = StringNativesTest;

TEST_F(StringEscapeTest, Escapes) {
  struct Row {
    std::string in;
    std::vector<int> out;
  } rows[] = {
      {"", {}},
      {"plain", {'p', 'l', 'a', 'i', 'n'}},
      {"\\n\\t", {'\n', '\t'}},
      {"\\u00e9", {0xE9}},
      {"\\x41", {'A'}},
      {"\\x{1F600}", {0x1F600}},
      {"\\101", {'A'}},
      {"\\\\", {'\\'}},
      {"\\q", {'q'}},
      {"\\'", {'\''}},
      {"\\ud83d\\ude00", {0x1F600}},
      {"\\U0001F600!", {0x1F600, '!'}},
      {"\\:LATIN SMALL LETTER A:b", {'a', 'b'}},
      {"x\\:LATIN SMALL LETTER A", {'x', 'a'}},
      {"a\\\n    next", {'a', 'n', 'e', 'x', 't'}},
      {"a\\ \\n", {'a', '\n'}},
      {"a\\  \t", {'a'}},
      // A character beyond one UTF-16 unit after a backslash is itself.
      {"\\\xF0\x9F\x98\x80", {0x1F600}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    protean s = str(r.in);
    protean result = call(s, u"unescape");
    ASSERT_FALSE(lastCall().failed) << lastCall().message;
    ASSERT_TRUE(isString(result));
    EXPECT_NE(result, s);
    EXPECT_EQ(elements(result), r.out);
    EXPECT_EQ(utf8(s), r.in);
  }
}

TEST_F(StringEscapeTest, Failures) {
  const std::string tooLong(300, 'A');
  struct Row {
    std::string in;
    std::string message;
  } rows[] = {
      {"\\xZ", "Invalid escape sequence column: 2"},
      {"ab\\u12", "Invalid escape sequence column: 4"},
      {"\\x{110000}", "Invalid escape sequence column: 2"},
      // A backslash at the very end reads nothing past the text.
      {"\\", "Invalid escape sequence column: 2"},
      {"abc\\", "Invalid escape sequence column: 5"},
      {"\\::", "Unicode character name was empty column: 3"},
      {"ab\\:", "Unicode character name was empty column: 4"},
      {"\\:" + tooLong + ":", "Unicode character name was too long column: 258"},
      {"\\:NO SUCH NAME:x", "Invalid Unicode character name column: 15"},
      {"\\:NO SUCH NAME", "Invalid Unicode character name column: 14"},
      // Neither a NUL nor a letter past ASCII passes for the name before it
      // or for its low byte (U+0141 for the letter A).
      {std::string("\\:LATIN SMALL LETTER A") + '\0' + "junk:", "Invalid Unicode character name column: 28"},
      {"\\:LATIN SMALL LETTER \xC5\x81:", "Invalid Unicode character name column: 23"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    protean s = str(r.in);
    call(s, u"unescape");
    expectFailure(r.message);
    EXPECT_EQ(utf8(s), r.in);
  }
}

TEST_F(StringEscapeTest, NameOfExactlyTheLimitIsLookedUp) {
  call(str("\\:" + std::string(255, 'A') + ":"), u"unescape");
  expectFailure("Invalid Unicode character name column: 258");
}

}  // namespace
