// The dsinfo record's methods as script code calls them.
#include <gtest/gtest.h>

#include <string>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/modules/VessaCAPI.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/value/vessa9_asstring.h"
#include "tests/unit/runtime/modules/capi_test_support.h"

namespace {

// Drives a dsinfo record through its methods by name, as a script would: a plain name reads a
// field, and a name ending in = sets it. SetUp makes a new record for each test, and call sends to
// that record. A refused call does not stop the test but shows in lastCall(), which must be read
// before the next call replaces it.
class DsinfoMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    testRuntime();
    record = h.keep(h.callUnbound(T(u"dsinfo"), {}));
    ASSERT_FALSE(lastCall().failed) << lastCall().message;
  }
  protean call(const char16_t* name, std::vector<protean> args = {}) { return h.callMember(record, T(name), args); }
  protean voidWord() { return object_word(global_void_proto); }

  CallHarness h;
  protean record = 0;
};

TEST_F(DsinfoMethods, FreshRecord) {
  for (const char16_t* name :
       {u"refObj", u"forcedRowID", u"inputColumns", u"keyColumns", u"returnColumns", u"sortColumns"})
    EXPECT_EQ(call(name), voidWord()) << textOf(call(name));
  EXPECT_EQ(call(u"statementOnly"), object_word(global_false_proto));
  EXPECT_EQ(call(u"hostisdynamic"), object_word(global_false_proto));
  // numsets has to be read here, ahead of the other getters, while the record still has no result
  // set.
  for (const char16_t* name : {u"numsets", u"action", u"maxRows", u"skipRows", u"connection", u"prepared"})
    EXPECT_EQ(call(name), vessa_box_int(0));
  EXPECT_EQ(call(u"rowsFound"), vessa_box_int(0));
  // Nothing called addset, yet the count went from 0 to 1: reading can itself create the first
  // result set, so the order of these checks matters.
  EXPECT_EQ(call(u"numsets"), vessa_box_int(1));
}

TEST_F(DsinfoMethods, ActionRange) {
  struct Case {
    int64_t value;
    bool accepted;
  };
  // Both ends of the accepted range, -1 and 21, and the first value beyond each.
  for (Case c : {Case{-1, true}, Case{21, true}, Case{2, true}, Case{22, false}, Case{-2, false}}) {
    // A known value goes in first, so that a refused one can be seen to leave it: after 22 the
    // action still reads 7.
    call(u"action=", {vessa_box_int(7)});
    call(u"action=", {vessa_box_int(c.value)});
    EXPECT_EQ(lastCall().failed, !c.accepted) << c.value;
    if (!c.accepted) {
      EXPECT_EQ(lastCall().code, -1);
      EXPECT_EQ(lastCall().message, "Unrecognized datasource action keyword");
    }
    EXPECT_EQ(call(u"action"), vessa_box_int(c.accepted ? c.value : 7));
  }
}

TEST_F(DsinfoMethods, WordsKeepTheirWidths) {
  call(u"lop=", {vessa_box_int(-1)});
  // lop is read back as an unsigned 32-bit number, so -1 becomes 2^32 - 1, whereas connection
  // below keeps its sign.
  EXPECT_EQ(GetIntParam(call(u"lop")), 4294967295LL);
  call(u"connection=", {vessa_box_int(-1)});
  EXPECT_EQ(call(u"connection"), vessa_box_int(-1));
  // 2^40 does not fit in 32 bits, so a narrower rowsFound would lose it; the result is compared as
  // a number, not as a word.
  protean big = h.keep(MakeIntProtean(h.slot(), int64_t{1} << 40));
  call(u"rowsFound=", {big});
  EXPECT_EQ(GetIntParam(call(u"rowsFound")), int64_t{1} << 40);
}

TEST_F(DsinfoMethods, CopyMakesItsOwnConnection) {
  call(u"connection=", {vessa_box_int(5)});
  call(u"prepared=", {vessa_box_int(6)});
  call(u"tablename=", {h.keep(stringWord(h.slot(), "people"))});
  protean copy = h.keep(call(u"asCopy"));
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  EXPECT_EQ(textOf(h.callMember(copy, T(u"tablename"), {})), "people");
  // The copy takes the table name but starts with both handles at 0, while the source record keeps
  // its 5 and 6.
  EXPECT_EQ(h.callMember(copy, T(u"connection"), {}), vessa_box_int(0));
  EXPECT_EQ(h.callMember(copy, T(u"prepared"), {}), vessa_box_int(0));
  EXPECT_EQ(call(u"connection"), vessa_box_int(5));
  EXPECT_EQ(call(u"prepared"), vessa_box_int(6));
}

TEST_F(DsinfoMethods, TextsAndBytes) {
  call(u"tablename=", {h.keep(stringWord(h.slot(), "people"))});
  EXPECT_EQ(textOf(call(u"tablename")), "people");
  call(u"hosttableencoding=", {h.keep(stringWord(h.slot(), "\xC5\x81x"))});
  // The first character is U+0141, and only its low byte, 0x41, is kept, so the field holds Ax.
  EXPECT_EQ(as_object<dsinfo>(record)->hosttableencoding, "\x41x");
  call(u"hostextra=", {h.keep(bytesWord(h.slot(), std::string("a\0b", 3)))});
  EXPECT_EQ(as_object<vessa_bytes>(call(u"hostextra"))->buffer, std::string("a\0b", 3));
}

TEST_F(DsinfoMethods, ResultSets) {
  // Sets are numbered from 1, so 0 names none; 1 is void too until a set exists.
  EXPECT_EQ(call(u"getset", {vessa_box_int(0)}), voidWord());
  EXPECT_EQ(call(u"getset", {vessa_box_int(1)}), voidWord());
  call(u"addcolumninfo",
       {h.keep(stringWord(h.slot(), "id")), voidWord(), vessa_box_int(VESSA_TYPE_LONG),
        vessa_box_int(VESSA_FOURCC('n', 'o', 'n', 'e')), object_word(global_false_proto), voidWord()});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  protean set = call(u"getset", {vessa_box_int(1)});
  // The set prints as its columns, its rows and its found count. The two large numbers are the
  // four-character codes long and none, and void prints as nothing.
  EXPECT_EQ(textOf(set), "(: (: (: id, , 1819242087, 1852796517, false, )), (: ), 0)");
  protean row = h.staticarrayOf({vessa_box_int(1)});
  call(u"addrow", {row});
  staticarray* again = as_object<staticarray>(call(u"getset", {vessa_box_int(1)}));
  // Element 1 of the set is its list of rows; comparing words shows that it holds the very row
  // passed in, not a copy.
  EXPECT_EQ(as_object<staticarray>(again->begin[1])->begin[0], row);
  // Asking for a set past the last answers void and does not create it, so addset then brings the
  // count to exactly 2.
  EXPECT_EQ(call(u"getset", {vessa_box_int(2)}), voidWord());
  call(u"addset");
  EXPECT_EQ(call(u"numsets"), vessa_box_int(2));
}

}  // namespace
