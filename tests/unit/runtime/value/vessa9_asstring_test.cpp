// String forms of values, cycles and deep nesting, and the literal and
// standard-output primitives.
#include "runtime/value/vessa9_asstring.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "tests/unit/runtime/registry_fixture.h"
#include "tests/unit/runtime/value_builder.h"

namespace {

// Values are built with a ValueBuilder on a test thread, converted to text and compared with exact
// expected strings. Most conversions go through form(), which hands _asstring a fresh buffer,
// while utf8() turns the result into a std::string. Later tests take the same values through
// primitives that return a string object, append to an existing text or write to standard output.
// The last two tests leave conversion aside and load UTF-16 and byte literals into objects that
// already hold something.
std::string utf8(const unistring_t& text) { return text.toString(); }

class AsStringTest : public ::testing::Test {
 protected:
  TestThread thread;
  ValueBuilder v{thread};
  vessa_thread** slot() { return thread.slot(); }
  // Passes no set of open containers, so a CYCLE_ mark in the result means that the value reaches
  // itself.
  static std::string form(protean value) {
    unistring_t out;
    _asstring(value, out);
    return utf8(out);
  }
  static protean i(int64_t n) { return vessa_box_int(n); }
  static protean d(double x) { return vessa_box_decimal(x); }
};

// The number a cycle mark carries is the object's address in decimal, so expected texts with a
// mark have to be put together at run time from the live object.
std::string identity(protean w) { return std::to_string(reinterpret_cast<uintptr_t>(vessa_unbox_object(w))); }

TEST_F(AsStringTest, FormsByKind) {
  // A signature under unbound_tag is written as a bare name, "f(", while one under a type gets the
  // type in front, "t->m(". These blocks come from outside the pools, so the test frees them
  // itself at the end.
  signature* f = vessa9_new_signature(unbound_tag, T(u"f"), testNative);
  f->params = static_cast<param*>(gc_pool::alloc_nonpool(3 * sizeof(param)));
  f->params[0] = {T(u"x"), integer_tag, 0};
  f->params[1] = {T(u"y"), any_tag, param_flag_optional};
  // The counts say how many params there are, not the size of the block: of three allocated slots,
  // one required and one optional are filled, and the text lists just those two.
  f->required_count = f->optional_count = 1;
  f->rest = rest_tag;
  signature* m = vessa9_new_signature(T(u"t"), T(u"m"), testNative);
  m->params = static_cast<param*>(gc_pool::alloc_nonpool(2 * sizeof(param)));
  m->params[0] = {T(u"k"), any_tag, param_flag_keyword | param_flag_optional};
  m->keyword_count = 1;
  // A named rest is written with its name, "...more", whereas rest_tag gives a plain "...".
  m->rest = T(u"more");
  signature* bare = vessa9_new_signature(T(u"t"), T(u"n"), testNative);
  bare->rest = rest_tag;

  struct Case {
    const char* what;
    protean value;
    std::string text;
  } cases[] = {
      {"the array of 1, a and pair(2, 3)", v.arrayOf({i(1), v.text(u"a"), v.pairOf(i(2), i(3))}),
       "array(1, a, pair(2, 3))"},
      {"empty array", v.arrayOf({}), "array()"},
      {"empty staticarray", v.staticarrayOf({}), "(: )"},
      {"staticarray", v.staticarrayOf({i(1), v.staticarrayOf({}), v.text(u"b")}), "(: 1, (: ), b)"},
      {"null", object_word(global_null_proto), ""},
      {"void", object_word(global_void_proto), ""},
      {"keyword", v.keywordOf(u"size", i(5)), "size:5"},
      {"keyword holding an array", v.keywordOf(u"k", v.arrayOf({i(1)})), "k:array(1)"},
      {"negative inline integer", i(-7), "-7"},
      {"largest inline integer", i(VESSA_INLINE_INT_MAX), "562949953421310"},
      {"decimal", d(0.1), "0.100000"},
      {"decimal 1.5", d(1.5), "1.500000"},
      {"large decimal", d(1e22), "10000000000000000000000.000000"},
      {"true", object_word(global_true_proto), "true"},
      {"false", object_word(global_false_proto), "false"},
      {"heap integer", v.heapInteger("-123456789012345678901234567890"), "-123456789012345678901234567890"},
      {"heap integer longer than the number buffer", v.heapInteger(std::string(1500, '7').c_str()),
       std::string(1500, '7')},
      {"decimal prototype", object_word(global_decimal_proto), "0.000000"},
      {"string", v.text(u"h\u00e9llo"), "h\u00e9llo"},
      {"bytes as UTF-8", v.bytes("h\xc3\xa9\xf0\x9f\x98\x80"), "h\u00e9\U0001F600"},
      {"bytes cut short", v.bytes("ab\xe2\x82"), "ab\uFFFD"},
      {"tag", object_word(T(u"someName")), "someName"},
      {"unbound signature", object_word(f), "f(x::integer, y =?, ...)"},
      {"member signature", object_word(m), "t->m(-k =?, ...more)"},
      {"signature with only rest", object_word(bare), "t->n(...)"},
      {"capture", v.keep(object_word(prim_alloc_capture(slot(), 0, 0, 0, 0))), "capture"},
      {"memberstream", v.make(memberstream_tag), "memberstream"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch and still reaches the
  // loop that frees the signatures.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(form(c.value), c.text);
  }
  // The params go first because their address is held in the signature. The signature without
  // params has nothing more to free.
  for (signature* s : {f, m, bare}) {
    if (s->params) gc_pool::free_nonpool(s->params);
    gc_pool::free_nonpool(s);
  }
}

TEST(AppendDecimal, WritesWhatPrintfWritesAfterTheTextThereIs) {
  // The edges matter here: 0 must still give one digit, 10 and -1000 must keep their zeros, and
  // the minimum has no positive counterpart in int64_t, so it cannot simply be negated before its
  // digits are taken.
  for (int64_t n : {int64_t{0}, int64_t{7}, int64_t{-7}, int64_t{10}, int64_t{-1000}, int64_t{562949953421310},
                    std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    unistring_t out;
    out.appendC("n=");
    appendDecimal(out, n);
    EXPECT_EQ(utf8(out), "n=" + std::to_string(n));
  }
}

TEST_F(AsStringTest, UserTypeShowsItsNameWhateverItsAsString) {
  struct type* point = makeType(u"point");
  // Even with an asString member registered for the type, the form stays the bare type name.
  vessa9_register_natives({{point->name, u"asString", testNative, {}}});
  EXPECT_EQ(form(v.make(point->name)), "point");
  // A type built on array is not written as array(...) either: its own name wins over the built-in
  // part.
  struct type* list = makeType(u"mylist", array_tag);
  EXPECT_EQ(form(v.make(list->name)), "mylist");
}

TEST_F(AsStringTest, CyclesAreMarkedAndSharingIsWrittenTwice) {
  protean self = v.arrayOf({});
  // The array has to exist before it can be its own element, so it is made empty and filled
  // afterwards.
  ValueBuilder::setElements(self, {i(1), self});
  EXPECT_EQ(form(self), "array(1, CYCLE_" + identity(self) + ")");

  protean inner = v.arrayOf({i(1)});
  // The first inner is closed again before the second is met, so it is written out twice. A set of
  // all containers seen so far, instead of those still open, would wrongly mark the second.
  EXPECT_EQ(form(v.arrayOf({inner, inner})), "array(array(1), array(1))");

  // A cycle through several kinds is marked where it closes, at the
  // container met again.
  protean p = v.pairOf(i(0), i(0));
  protean sa = v.staticarrayOf({p});
  protean k = v.keywordOf(u"back", sa);
  // This closes the ring p -> k -> sa -> p.
  as_object<pair>(p)->second = k;
  EXPECT_EQ(form(p), "pair(0, back:(: CYCLE_" + identity(p) + "))");
  // The same ring entered at k: the pair is now written out and the mark names k, the container
  // where this conversion began.
  EXPECT_EQ(form(k), "back:(: pair(0, CYCLE_" + identity(k) + "))");

  // Containers an enclosing conversion has open are marked too, and the set
  // keeps them once the nested conversion ends.
  asstring_cycle_set open{reinterpret_cast<uintptr_t>(vessa_unbox_object(inner))};
  unistring_t out;
  _asstring(v.arrayOf({inner, i(2)}), out, &open);
  EXPECT_EQ(utf8(out), "array(CYCLE_" + identity(inner) + ", 2)");
  // Exact equality checks both directions: the outer array must not be left behind in the set, and
  // inner, which the caller put there, must not be removed.
  EXPECT_EQ(open, asstring_cycle_set{reinterpret_cast<uintptr_t>(vessa_unbox_object(inner))});
}

// 300 000 levels of one container kind (a native recursion would have to
// take under 28 bytes a level to fit in 8 MB of stack): the text is built
// without the native stack growing with the depth.
TEST_F(AsStringTest, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 300000;
  struct Kind {
    Nesting kind;
    // A pair nests in its first value, so its second is written on the way out: two levels give
    // "pair(pair(1, 2), 2)", which is why ", 2)" belongs to the closing text.
    std::string open, close;
  } kinds[] = {
      {Nesting::staticarray, "(: ", ")"},
      {Nesting::array, "array(", ")"},
      {Nesting::pair, "pair(", ", 2)"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(ValueBuilder::name(k.kind));
    TestThread deep(96);  // room for the whole graph: no collection runs while it is built
    ValueBuilder build(deep);
    unistring_t out;
    _asstring(build.nested(k.kind, kDepth, i(1)), out);
    std::string expected;
    // Room for every level plus the innermost "1"; for pairs that is 300000 * (5 + 4) + 1 =
    // 2700001 characters.
    expected.reserve(kDepth * (k.open.size() + k.close.size()) + 1);
    for (int n = 0; n < kDepth; ++n) expected += k.open;
    expected += "1";
    for (int n = 0; n < kDepth; ++n) expected += k.close;
    EXPECT_EQ(utf8(out), expected);
  }
}

TEST_F(AsStringTest, AsStringGivesAStringInTheThreadPool) {
  protean s = v.text(u"same");
  // Compares the words themselves: a string comes back as the same object, not as a copy with
  // equal text.
  EXPECT_EQ(prim_asstring(slot(), s), s);
  protean made = prim_asstring(slot(), v.arrayOf({i(1), s}));
  // An ASSERT, since the cast on the next line is valid only for a string object.
  ASSERT_EQ(object_type(made)->name, string_tag);
  EXPECT_EQ(utf8(as_object<vessa_string>(made)->text), "array(1, same)");
  EXPECT_FALSE(gc_pool::header_of(vessa_unbox_object(made))->flags & gc_flag_nonpool);
  EXPECT_EQ(utf8(as_object<vessa_string>(prim_asstring(slot(), d(0.1)))->text), "0.100000");

  unistring_t out;
  out.appendC("x=");
  // This primitive appends to the caller's buffer, so the "x=" already there must survive.
  prim_asstringtype(slot(), &out, i(-7));
  EXPECT_EQ(utf8(out), "x=-7");
}

TEST_F(AsStringTest, AppendStringTakesTheFormBeforeTheStringChanges) {
  protean s = v.text(u"ab");
  auto* str = as_object<vessa_string>(s);
  // The array holds the very string being extended. Its form must be finished while the text is
  // still "ab", giving "ab" + "array(ab)".
  prim_string_appendstring(slot(), str, v.arrayOf({s}));
  EXPECT_EQ(utf8(str->text), "abarray(ab)");
  // Source and destination are one object here, so the 11 characters must double to 22 without the
  // append reading text it has just added.
  prim_string_appendstring(slot(), str, s);
  EXPECT_EQ(utf8(str->text), "abarray(ab)abarray(ab)");
  prim_string_appendstring(slot(), str, i(3));
  EXPECT_EQ(utf8(str->text), "abarray(ab)abarray(ab)3");
}

TEST_F(AsStringTest, StandardOutput) {
  protean withNul = v.text(u"");
  // The explicit length carries the NUL and the "b" into the text, which a zero-terminated append
  // would drop. The string holds three characters, yet output stops after the first.
  as_object<vessa_string>(withNul)->text.appendU(u"a\0b", 3);
  // Decimals differ from form(): 0.1 is printed with nine decimals here and with six there.
  struct Case {
    const char* what;
    protean value;
    std::string out;
  } cases[] = {
      {"decimal with nine digits", d(0.1), "0.100000000"},
      {"inline integer", i(-7), "-7"},
      {"string", v.text(u"caf\u00e9"), "caf\u00e9"},
      {"string ends at NUL", withNul, "a"},
      {"container", v.arrayOf({i(1), v.text(u"a")}), "array(1, a)"},
      {"null", object_word(global_null_proto), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    prim_stdout(slot(), c.value);
    // Anything still in the stdio buffer has to be pushed out before the captured text is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  }
}

TEST_F(AsStringTest, StringLiteralsDecodeSurrogates) {
  auto* s = as_object<vessa_string>(v.text(u"old"));
  // The pair 0xD83D, 0xDE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The 0xD800 before
  // "z" and the 0xDC00 before the terminator have no partner and are kept as they are.
  const char16_t units[] = {u'a', 0xD83D, 0xDE00, 0xD800, u'z', 0xDC00, 0};
  prim_string_setptr(s, units);
  EXPECT_EQ(s->text.str(), (unistring_t::string_type{'a', 0x1F600, 0xD800, 'z', 0xDC00}));
  prim_string_appendptr(s, u"!");
  EXPECT_EQ(s->text.str(), (unistring_t::string_type{'a', 0x1F600, 0xD800, 'z', 0xDC00, '!'}));
  std::u16string longText(3000, u'q');
  prim_string_setptr(s, longText.c_str());
  EXPECT_EQ(s->text.size(), 3000u);
  prim_string_setptr(s, u"");
  EXPECT_TRUE(s->text.empty());
}

TEST_F(AsStringTest, BytesLiteralsCopyRawBytes) {
  auto* b = as_object<vessa_bytes>(v.bytes("previous"));
  // A nonzero marker makes it visible that setting the bytes also resets it to 0.
  b->marker = 5;
  // Zero bytes are data and the length argument alone decides the end: the set takes three of
  // these bytes, the append all four, making seven.
  const uint8_t raw[] = {0, 0xFF, 'x', 0};
  prim_bytes_setptr(b, raw, 3);
  EXPECT_EQ(b->buffer, std::string("\0\xFFx", 3));
  EXPECT_EQ(b->marker, 0);
  prim_bytes_appendptr(b, raw, 4);
  EXPECT_EQ(b->buffer, std::string("\0\xFFx\0\xFFx\0", 7));
  // A null pointer with length 0 must be accepted by both calls; the set then leaves the buffer
  // empty.
  prim_bytes_appendptr(b, nullptr, 0);
  prim_bytes_setptr(b, nullptr, 0);
  EXPECT_TRUE(b->buffer.empty());
}

}  // namespace
