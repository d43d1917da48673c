// The string type's registration, size, the position check, the auto-collect
// buffer, the escapes, the truth of arguments and the independence of copies.
#include "runtime/text/bi_string.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

using StringTest = StringNativesTest;

// The constants by group, in their listed order: each group's values run up
// from its first, binary properties skipping 16 and 33.
TEST_F(StringTest, ConstantsCountUpWithinTheirGroups) {
  // A group pairs its first value with names whose index is their offset from it, so a nullptr
  // holds the place of a number that has no constant. UCHAR_IDEOGRAPHIC, at index 17 after the
  // hole at 16, is thus expected to be 0 + 17. Adding or dropping an entry shifts the expected
  // value of each name after it.
  struct Group {
    int first;
    std::vector<const char16_t*> names;
  } groups[] = {
      {0,
       {u"UCHAR_ALPHABETIC",
        u"UCHAR_ASCII_HEX_DIGIT",
        u"UCHAR_BIDI_CONTROL",
        u"UCHAR_BIDI_MIRRORED",
        u"UCHAR_DASH",
        u"UCHAR_DEFAULT_IGNORABLE_CODE_POINT",
        u"UCHAR_DEPRECATED",
        u"UCHAR_DIACRITIC",
        u"UCHAR_EXTENDER",
        u"UCHAR_FULL_COMPOSITION_EXCLUSION",
        u"UCHAR_GRAPHEME_BASE",
        u"UCHAR_GRAPHEME_EXTEND",
        u"UCHAR_GRAPHEME_LINK",
        u"UCHAR_HEX_DIGIT",
        u"UCHAR_HYPHEN",
        u"UCHAR_ID_CONTINUE",
        nullptr,
        u"UCHAR_IDEOGRAPHIC",
        u"UCHAR_IDS_BINARY_OPERATOR",
        u"UCHAR_IDS_TRINARY_OPERATOR",
        u"UCHAR_JOIN_CONTROL",
        u"UCHAR_LOGICAL_ORDER_EXCEPTION",
        u"UCHAR_LOWERCASE",
        u"UCHAR_MATH",
        u"UCHAR_NONCHARACTER_CODE_POINT",
        u"UCHAR_QUOTATION_MARK",
        u"UCHAR_RADICAL",
        u"UCHAR_SOFT_DOTTED",
        u"UCHAR_TERMINAL_PUNCTUATION",
        u"UCHAR_UNIFIED_IDEOGRAPH",
        u"UCHAR_UPPERCASE",
        u"UCHAR_WHITE_SPACE",
        u"UCHAR_XID_CONTINUE",
        nullptr,
        u"UCHAR_CASE_SENSITIVE",
        u"UCHAR_S_TERM",
        u"UCHAR_VARIATION_SELECTOR",
        u"UCHAR_NFD_INERT",
        u"UCHAR_NFKD_INERT",
        u"UCHAR_NFC_INERT",
        u"UCHAR_NFKC_INERT",
        u"UCHAR_SEGMENT_STARTER",
        u"UCHAR_PATTERN_SYNTAX",
        u"UCHAR_PATTERN_WHITE_SPACE",
        u"UCHAR_POSIX_ALNUM",
        u"UCHAR_POSIX_BLANK",
        u"UCHAR_POSIX_GRAPH",
        u"UCHAR_POSIX_PRINT",
        u"UCHAR_POSIX_XDIGIT"}},
      {4096,
       {u"UCHAR_BIDI_CLASS",
        u"UCHAR_BLOCK",
        u"UCHAR_CANONICAL_COMBINING_CLASS",
        u"UCHAR_DECOMPOSITION_TYPE",
        u"UCHAR_EAST_ASIAN_WIDTH",
        u"UCHAR_GENERAL_CATEGORY",
        u"UCHAR_JOINING_GROUP",
        u"UCHAR_JOINING_TYPE",
        u"UCHAR_LINE_BREAK",
        u"UCHAR_NUMERIC_TYPE",
        u"UCHAR_SCRIPT",
        u"UCHAR_HANGUL_SYLLABLE_TYPE",
        u"UCHAR_NFD_QUICK_CHECK",
        u"UCHAR_NFKD_QUICK_CHECK",
        u"UCHAR_NFC_QUICK_CHECK",
        u"UCHAR_NFKC_QUICK_CHECK",
        u"UCHAR_LEAD_CANONICAL_COMBINING_CLASS",
        u"UCHAR_TRAIL_CANONICAL_COMBINING_CLASS",
        u"UCHAR_GRAPHEME_CLUSTER_BREAK",
        u"UCHAR_SENTENCE_BREAK",
        u"UCHAR_WORD_BREAK"}},
      {8192, {u"UCHAR_GENERAL_CATEGORY_MASK"}},
      {12288, {u"UCHAR_NUMERIC_VALUE"}},
      {16384,
       {u"UCHAR_AGE", u"UCHAR_BIDI_MIRRORING_GLYPH", u"UCHAR_CASE_FOLDING", u"UCHAR_ISO_COMMENT",
        u"UCHAR_LOWERCASE_MAPPING", u"UCHAR_NAME", u"UCHAR_SIMPLE_CASE_FOLDING", u"UCHAR_SIMPLE_LOWERCASE_MAPPING",
        u"UCHAR_SIMPLE_TITLECASE_MAPPING", u"UCHAR_SIMPLE_UPPERCASE_MAPPING", u"UCHAR_TITLECASE_MAPPING",
        u"UCHAR_UNICODE_1_NAME", u"UCHAR_UPPERCASE_MAPPING"}},
      {0,
       {u"U_WB_OTHER", u"U_WB_ALETTER", u"U_WB_FORMAT", u"U_WB_KATAKANA", u"U_WB_MIDLETTER", u"U_WB_MIDNUM",
        u"U_WB_NUMERIC", u"U_WB_EXTENDNUMLET"}},
      {0,
       {u"U_SB_OTHER", u"U_SB_ATERM", u"U_SB_CLOSE", u"U_SB_FORMAT", u"U_SB_LOWER", u"U_SB_NUMERIC", u"U_SB_OLETTER",
        u"U_SB_SEP", u"U_SB_SP", u"U_SB_STERM", u"U_SB_UPPER"}},
      {0,
       {u"U_LB_UNKNOWN",
        u"U_LB_AMBIGUOUS",
        u"U_LB_ALPHABETIC",
        u"U_LB_BREAK_BOTH",
        u"U_LB_BREAK_AFTER",
        u"U_LB_BREAK_BEFORE",
        u"U_LB_MANDATORY_BREAK",
        u"U_LB_CONTINGENT_BREAK",
        u"U_LB_CLOSE_PUNCTUATION",
        u"U_LB_COMBINING_MARK",
        u"U_LB_CARRIAGE_RETURN",
        u"U_LB_EXCLAMATION",
        u"U_LB_GLUE",
        u"U_LB_HYPHEN",
        u"U_LB_IDEOGRAPHIC",
        u"U_LB_INSEPARABLE",
        u"U_LB_INFIX_NUMERIC",
        u"U_LB_LINE_FEED",
        u"U_LB_NONSTARTER",
        u"U_LB_NUMERIC",
        u"U_LB_OPEN_PUNCTUATION",
        u"U_LB_POSTFIX_NUMERIC",
        u"U_LB_PREFIX_NUMERIC",
        u"U_LB_QUOTATION",
        u"U_LB_COMPLEX_CONTEXT",
        u"U_LB_SURROGATE",
        u"U_LB_SPACE",
        u"U_LB_BREAK_SYMBOLS",
        u"U_LB_ZWSPACE",
        u"U_LB_NEXT_LINE",
        u"U_LB_WORD_JOINER",
        u"U_LB_H2",
        u"U_LB_H3",
        u"U_LB_JL",
        u"U_LB_JT",
        u"U_LB_JV"}},
      {0, {u"U_NT_NONE", u"U_NT_DECIMAL", u"U_NT_DIGIT", u"U_NT_NUMERIC"}},
  };
  for (const Group& g : groups) {
    for (size_t k = 0; k < g.names.size(); ++k) {
      // The hole is passed over while k still advances, which keeps the names after it on their
      // own numbers.
      if (!g.names[k]) continue;
      // Copying the char16_t units one by one into a narrow string is enough for the trace, as the
      // names are plain ASCII.
      SCOPED_TRACE(std::string(g.names[k], g.names[k] + std::char_traits<char16_t>::length(g.names[k])));
      // A constant is a native called without self or arguments. UCHAR_SCRIPT, at index 10 of the
      // group from 4096, must answer 4106.
      EXPECT_EQ(h.callUnbound(T(g.names[k]), {}), i(g.first + static_cast<int>(k)));
      EXPECT_FALSE(lastCall().failed);
    }
  }
  // ICU's names for the two skipped numbers, 16 and 33, are not registered, so calling them must
  // fail with this code rather than answer a value.
  for (const char16_t* absent : {u"UCHAR_ID_START", u"UCHAR_XID_START"}) {
    h.callUnbound(T(absent), {});
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -9948);
  }
}

// Checks the default charset by its name and then by a real conversion, since the second shows
// that ICU converts with it.
TEST_F(StringTest, StartUpMakesUtf8IcusDefaultCharset) {
  EXPECT_STREQ(ucnv_getDefaultName(), "UTF-8");
  UErrorCode status = U_ZERO_ERROR;
  // The null converter selects ICU's default and -1 reads up to the terminating zero. The five
  // bytes are a two-byte and a three-byte UTF-8 sequence, so the result must be two characters; a
  // single-byte default would give five.
  const icu::UnicodeString fromDefault("\xC3\xA9\xE2\x82\xAC", -1, nullptr, status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(fromDefault, icu::UnicodeString(u"\u00E9\u20AC"));
}

TEST_F(StringTest, SizeCountsCodePoints) {
  // The rows tell code points from the other units: the emoji is four UTF-8 bytes and two UTF-16
  // units but counts as 1, while e with a combining accent looks like one character and counts as
  // 2.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0}, {"\xF0\x9F\x98\x80", 1}, {"abc", 3}, {"e\xCC\x81", 2}};
  for (const auto& [text, size] : cases) {
    protean s = str(text);
    EXPECT_EQ(call(s, u"size"), i(size));
    // The second name must give the same count, and is asked for in capitals.
    EXPECT_EQ(call(s, u"LENGTH"), i(size));
  }
}

// Every method that takes one position reports a bad one alike; sub is the
// one at hand.
TEST_F(StringTest, PositionMessages) {
  // Positions count from 1 up to the size, and the wording of the message follows the size: a
  // range for several code points, a single position for one, and a sentence of its own for the
  // empty string. The position 1 << 40 has only zeros in its low 32 bits, so a native that
  // narrowed it before reporting would name 0 instead of 1099511627776.
  struct Case {
    std::string text;
    int64_t position;
    std::string message;
  } cases[] = {
      {"abc", 0, "The position 0 was out of range. The valid range was 1-3"},
      {"abc", 4, "The position 4 was out of range. The valid range was 1-3"},
      {"abc", -5, "The position -5 was out of range. The valid range was 1-3"},
      {"abc", int64_t{1} << 40, "The position 1099511627776 was out of range. The valid range was 1-3"},
      {"a", 2, "The position 2 was out of range. The valid position is 1."},
      {"", 1, "The position 1 was out of range. The string was empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    protean s = str(c.text);
    // The count of 1 is an ordinary one, leaving the position as the only cause of the failure.
    call(s, u"sub", {i(c.position), i(1)});
    expectFailure(c.message);
    // A refused position must leave the string as it was.
    EXPECT_EQ(utf8(s), c.text);
  }
}

TEST_F(StringTest, AutocollectBufferIsANewEmptyStringEachTime) {
  // Keeping the first string holds it alive while the second is made; a collected record might be
  // used again, and the comparison below would then prove nothing.
  protean first = h.keep(h.callUnbound(T(u"_autocollect_getbuffer"), {}));
  protean second = h.callUnbound(T(u"_autocollect_getbuffer"), {});
  ASSERT_TRUE(isString(first));
  ASSERT_TRUE(isString(second));
  // Both strings are empty and still must differ, so this compares which object each word refers
  // to and not the text.
  EXPECT_NE(first, second);
  EXPECT_TRUE(elements(first).empty());
  EXPECT_TRUE(elements(second).empty());
}

TEST_F(StringTest, EscapesMakeNewStrings) {
  // The two encodehtml rows flip both flags together: with both off the < is escaped and the line
  // break stays, with both on it is the other way round. The other rows show that encodexml drops
  // the control character U+0001, that decodexml leaves an unknown entity as it stands, and that
  // encodehtmltoxml rewrites the entity but not the bare <. The expected text of decodehtml is
  // split in two literals because A is a hexadecimal digit and would otherwise be read as part of
  // the \xA9 escape.
  struct Case {
    const char16_t* method;
    std::vector<protean> args;
    std::string in, out;
  } cases[] = {
      {u"encodehtml", {no(), no()}, "a<b\n", "a&lt;b\n"},
      {u"encodehtml", {yes(), yes()}, "a<b\n", "a<b&#xA;"},
      {u"decodehtml",
       {},
       "&lt;&eacute;&#65;",
       "<\xC3\xA9"
       "A"},
      {u"encodexml", {}, "'\x01", "&apos;"},
      {u"decodexml", {}, "&apos;&bogus;", "'&bogus;"},
      {u"encodehtmltoxml", {}, "&nbsp;<", "&#160;<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    protean s = str(c.in);
    protean result = call(s, c.method, c.args);
    ASSERT_FALSE(lastCall().failed);
    ASSERT_TRUE(isString(result));
    // The result is a new object and the input keeps its text, so a caller holding the original
    // sees no change.
    EXPECT_NE(result, s);
    EXPECT_EQ(utf8(result), c.out);
    EXPECT_EQ(utf8(s), c.in);
  }
}

TEST_F(StringTest, TruthOfTextArguments) {
  // Null in both its forms, void and numbers equal to zero, negative zero included, are false. NaN
  // is true, as it does not equal zero, and a string is true whatever it holds, even the word
  // false.
  const std::vector<std::pair<protean, bool>> cases = {
      {no(), false},
      {object_word(global_null_proto), false},
      {voidWord(), false},
      {i(0), false},
      {vessa_box_decimal(0.0), false},
      {vessa_box_decimal(-0.0), false},
      {yes(), true},
      {i(-1), true},
      {vessa_box_decimal(std::nan("")), true},
      {vessa_box_decimal(0.5), true},
      {str(""), true},
      {str("false"), true},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    // The index is traced because a failing row's value would not be readable in the message.
    SCOPED_TRACE(k);
    EXPECT_EQ(textArgTruth(cases[k].first), cases[k].second);
  }
}

TEST_F(StringTest, CopiesAreIndependentValues) {
  protean original = str("ab\xF0\x9F\x98\x80");
  protean copy = h.keep(prim_ascopy(h.slot(), original));
  // The test stops here if both words name one object, since the edits below would then change the
  // original as well.
  ASSERT_NE(copy, original);
  call(copy, u"appendChar", {i('z')});
  // The append gives ab, the emoji and z; the merge then puts X over the one code point at
  // position 1, which leaves Xb, the emoji and z.
  call(copy, u"private_merge", {str("X"), i(1), i(1)});
  EXPECT_EQ(utf8(original), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8(copy), "Xb\xF0\x9F\x98\x80z");

  // Positions 1 to 3 cover the whole original, so the part has the same text and must still be a
  // string of its own: reversing it and then emptying the original must not reach across.
  protean part = h.keep(call(original, u"sub", {i(1), i(3)}));
  call(part, u"reverse");
  call(original, u"remove");
  EXPECT_EQ(elements(part), (std::vector<int>{0x1F600, 'b', 'a'}));
  EXPECT_TRUE(elements(original).empty());
}

// A string's text of up to seven code points lies in the record itself, and
// the record is listed for finalising only once its text takes a block, by
// whichever maker it came from; a dead one with a block has it freed.
TEST_F(StringTest, AStringIsListedForFinalisingOnlyOnceItsTextTakesABlock) {
  gc_pool& pool = h.thread()->pool;
  // Reads the finalisable flag from the pool's header of the record; the cast is there because the
  // strings below are held by const pointers.
  auto listed = [](const vessa_string* s) {
    return gc_pool::header_of(const_cast<vessa_string*>(s))->flags & gc_flag_finalisable;
  };
  // Taken before the first string is made, so the later counts measure only what this test adds.
  const size_t entries = pool.finalisable_entries();
  // The strings made here are held in plain locals, which do not keep them alive, so the test
  // depends on no collection running before its own.
  vessa_string* made = newString(h.slot());
  // Seven code points, the most that fits in the record; the single 8 appended later is what
  // pushes this text into a block.
  made->text.appendC("k999999");
  vessa_string* character = newCharacterString(h.slot(), 0x1F600);
  protean copy = prim_ascopy(h.slot(), str("seven!!"));
  const int32_t literal[] = {'l', 'i', 't'};
  protean fromLiteral = prim_string_literal(h.slot(), literal, 3);
  for (const vessa_string* s : {made, character, as_object<vessa_string>(copy), as_object<vessa_string>(fromLiteral)}) {
    EXPECT_TRUE(s->text.str().isLocal());
    EXPECT_FALSE(listed(s));
  }
  EXPECT_EQ(sizeof(vessa_string), 64u);
  EXPECT_EQ(pool.finalisable_entries(), entries);

  // Each maker's strings list themselves when their texts grow.
  made->text.appendC("8");
  as_object<vessa_string>(copy)->text.appendC(" and more");
  as_object<vessa_string>(fromLiteral)->text.appendC("eral text");
  // This one grows through the inner text directly and not through appendC, and must be listed all
  // the same.
  character->text.str().append(10, 'x');
  // Twelve digits are past the room of seven, so this string needs a block from the start.
  protean formed = prim_asstring(h.slot(), vessa_box_int(123456789012));
  protean longCopy = prim_ascopy(h.slot(), str("a text past the room"));
  for (const vessa_string* s : {made, character, as_object<vessa_string>(copy), as_object<vessa_string>(fromLiteral),
                                as_object<vessa_string>(formed), as_object<vessa_string>(longCopy)}) {
    EXPECT_FALSE(s->text.str().isLocal());
    EXPECT_TRUE(listed(s));
  }
  // The long copy's source, kept, is listed too.
  EXPECT_EQ(pool.finalisable_entries(), entries + 7);
  // The first seven code points must survive the move from the record to the block.
  EXPECT_EQ(utf8(object_word(made)), "k9999998");
  EXPECT_EQ(utf8(formed), "123456789012");

  // None is kept: the collection frees the six texts.
  const uint64_t finalised = pool.statistics().finalised;
  // The texts of these strings are freed here, so nothing below may read them through the old
  // pointers.
  pool.collect();
  EXPECT_EQ(pool.statistics().finalised, finalised + 6);
}

// A string made at its length holds just the code points written into it,
// with the zero after them: in its own room up to seven, listed for
// finalising with a block of its own past them, from every maker that uses it.
TEST_F(StringTest, AStringMadeAtItsLengthHoldsWhatIsWrittenIntoIt) {
  gc_pool& pool = h.thread()->pool;
  std::vector<int32_t> source;
  // Plain letters and code points beyond 16 bits take turns (a, 0x1F601, c, 0x1F603), so a copy
  // that narrowed its elements would show.
  for (int32_t k = 0; k < 20; ++k) source.push_back(k % 2 ? 0x1F600 + k : 'a' + k);
  // Read before the loop, so that texts freed by a collection during it are counted too.
  const uint64_t finalised = pool.statistics().finalised;
  // The loop includes both ends, 0 and 20, and so crosses the limit of seven from either side.
  for (size_t count = 0; count <= source.size(); ++count) {
    SCOPED_TRACE(count);
    // The maker sets the length and the caller fills exactly that many code points through data().
    vessa_string* made = newStringOfLength(h.slot(), count);
    copyCodePoints(made->text.str().data(), source.data(), count);
    protean literal = prim_string_literal(h.slot(), source.data(), static_cast<uint32_t>(count));
    for (const vessa_string* s : {made, as_object<vessa_string>(literal)}) {
      const StringText& text = s->text.str();
      EXPECT_EQ(std::vector<int>(text.begin(), text.end()), std::vector<int>(source.begin(), source.begin() + count));
      // The element just past the last one must be zero, even for the empty string and for a text
      // that fills the room exactly.
      EXPECT_EQ(text.data()[count], 0);
      EXPECT_EQ(text.isLocal(), count <= StringText::kInline);
      // Being listed is the exact opposite of lying in the record: a block that was not listed
      // would not be freed by the collection below.
      EXPECT_EQ((gc_pool::header_of(const_cast<vessa_string*>(s))->flags & gc_flag_finalisable) != 0,
                count > StringText::kInline);
    }
  }
  // Nothing is kept: the thirteen texts past the room of each maker go.
  pool.collect();
  // Lengths 8 to 20 are thirteen, each made once by newStringOfLength and once as a literal, which
  // gives 26.
  EXPECT_EQ(pool.statistics().finalised, finalised + 26);
}

}  // namespace
