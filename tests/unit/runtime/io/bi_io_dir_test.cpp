// The dirdesc type: entries with their types, positions, rewinding,
// closing and reopening, copies, and its failures.
#include <sys/stat.h>

#include <map>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

class DirTest : public IoNativesTest {
 protected:
  protean dirdesc() { return h.instance(dirdesc_tag); }

  // The entries read until the end, name to type.
  std::vector<std::pair<std::string, int64_t>> readAll(protean d) {
    std::vector<std::pair<std::string, int64_t>> entries;
    for (;;) {
      protean e = call(d, u"read");
      if (isVoid(e)) break;
      entries.emplace_back(utf8(as_object<pair>(e)->first), integer(as_object<pair>(e)->second));
    }
    return entries;
  }
};

TEST_F(DirTest, ClosedDirdescRefusesWhatNeedsAStream) {
  protean d = dirdesc();
  for (const char16_t* method : {u"read", u"tell", u"rewind"}) {
    call(d, method);
    expectFailure(-1, "The dir must be open");
  }
  call(d, u"seek", {i(0)});
  expectFailure(-1, "The dir must be open");
  EXPECT_TRUE(isVoid(call(d, u"close")));
  expectNoFailure();
}

TEST_F(DirTest, EveryEntryWithItsTypeThenVoid) {
  dir.file("one", "1");
  dir.file("two", "2");
  protean d = dirdesc();
  EXPECT_TRUE(isVoid(call(d, u"open", {str(dir.path())})));
  auto entries = readAll(d);
  std::map<std::string, int64_t> byName(entries.begin(), entries.end());
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_EQ(byName["one"], DT_REG);
  EXPECT_EQ(byName["two"], DT_REG);
  EXPECT_EQ(byName["."], DT_DIR);
  EXPECT_EQ(byName[".."], DT_DIR);
  EXPECT_TRUE(isVoid(call(d, u"read"))) << "the end stays the end";
}

TEST_F(DirTest, TellSeekAndRewindReturnToEarlierEntries) {
  for (const char* name : {"a", "b", "c", "d"}) dir.file(name, "");
  protean d = dirdesc();
  call(d, u"open", {str(dir.path())});
  protean first = h.keep(call(d, u"read"));
  call(d, u"read");
  protean at = h.keep(call(d, u"tell"));
  std::string third = utf8(as_object<pair>(call(d, u"read"))->first);
  call(d, u"read");
  EXPECT_TRUE(isVoid(call(d, u"seek", {at})));
  EXPECT_EQ(utf8(as_object<pair>(call(d, u"read"))->first), third);
  readAll(d);
  EXPECT_TRUE(isVoid(call(d, u"rewind")));
  EXPECT_EQ(utf8(as_object<pair>(call(d, u"read"))->first), utf8(as_object<pair>(first)->first));
}

TEST_F(DirTest, OpenNormalisesAndFailsWithTheOSError) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  dir.file("sub/x", "");
  protean d = dirdesc();
  call(d, u"open", {str(dir.path() + "\\\\sub")});
  expectNoFailure();
  auto entries = readAll(d);
  EXPECT_EQ(entries.size(), 3u);
  call(d, u"open", {str(dir / "missing")});
  expectOSError(ENOENT);
  EXPECT_EQ(readAll(d).size(), 0u) << "the open stream stays as it was";
  call(d, u"rewind");
  EXPECT_EQ(readAll(d).size(), 3u);
}

TEST_F(DirTest, CloseThenReopenAndCopiesAreClosed) {
  protean d = dirdesc();
  call(d, u"open", {str(dir.path())});
  protean copy = h.keep(prim_ascopydeep(h.slot(), d));
  call(copy, u"read");
  expectFailure(-1, "The dir must be open");
  EXPECT_FALSE(isVoid(call(d, u"read"))) << "the source keeps its stream";
  EXPECT_TRUE(isVoid(call(d, u"close")));
  call(d, u"read");
  expectFailure(-1, "The dir must be open");
  call(d, u"open", {str(dir.path())});
  EXPECT_EQ(readAll(d).size(), 2u);
}

}  // namespace
