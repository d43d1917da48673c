// The dirdesc type: entries with their types, positions, rewinding,
// closing and reopening, copies, and its failures; folders opened without
// following a link, relative to another open folder, and names removed and
// looked at relative to one.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

class DirTest : public IoNativesTest {
 protected:
  protean dirdesc() { return h.instance(dirdesc_tag); }

  // The entries read until the end, name to type.
  std::vector<std::pair<std::string, int64_t>> readAll(protean d) {
    // Entries stay in the order the system gives them. The stream is left at its end, so a second
    // call without a rewind or a new open gives an empty list.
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
  // Closing what is already closed is allowed, unlike the four calls above.
  EXPECT_TRUE(isVoid(call(d, u"close")));
  expectNoFailure();
}

TEST_F(DirTest, EveryEntryWithItsTypeThenVoid) {
  dir.file("one", "1");
  dir.file("two", "2");
  protean d = dirdesc();
  EXPECT_TRUE(isVoid(call(d, u"open", {str(dir.path())})));
  auto entries = readAll(d);
  // The order of a folder's entries is not fixed, so they are looked up by name. The count is
  // taken from the list, where a repeated entry would still show; 4 is the two files with "." and
  // "..".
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
  // No name can be expected here, since the order is the file system's; later reads are compared
  // with what this pass gave. Values used again after further calls go through h.keep.
  protean first = h.keep(call(d, u"read"));
  call(d, u"read");
  // Taken after two reads, so it marks the third entry, which is what must come back after the
  // seek.
  protean at = h.keep(call(d, u"tell"));
  std::string third = utf8(as_object<pair>(call(d, u"read"))->first);
  call(d, u"read");
  EXPECT_TRUE(isVoid(call(d, u"seek", {at})));
  EXPECT_EQ(utf8(as_object<pair>(call(d, u"read"))->first), third);
  // Runs to the end first, so the rewind has to bring the stream back from there.
  readAll(d);
  EXPECT_TRUE(isVoid(call(d, u"rewind")));
  EXPECT_EQ(utf8(as_object<pair>(call(d, u"read"))->first), utf8(as_object<pair>(first)->first));
}

TEST_F(DirTest, OpenNormalisesAndFailsWithTheOSError) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  dir.file("sub/x", "");
  protean d = dirdesc();
  // The path holds two backslashes in a row, which must come out as one separator.
  call(d, u"open", {str(dir.path() + "\\\\sub")});
  expectNoFailure();
  auto entries = readAll(d);
  EXPECT_EQ(entries.size(), 3u);
  call(d, u"open", {str(dir / "missing")});
  expectOSError(ENOENT);
  // The stream on sub was already read to its end, so an empty list means that it was neither
  // replaced nor rewound; the rewind below then gives its three entries again.
  EXPECT_EQ(readAll(d).size(), 0u) << "the open stream stays as it was";
  call(d, u"rewind");
  EXPECT_EQ(readAll(d).size(), 3u);
}

TEST_F(DirTest, CloseThenReopenAndCopiesAreClosed) {
  protean d = dirdesc();
  call(d, u"open", {str(dir.path())});
  // The copy gets the type but not the stream, so closing one can't pull the stream from under the
  // other.
  protean copy = h.keep(prim_ascopydeep(h.slot(), d));
  call(copy, u"read");
  expectFailure(-1, "The dir must be open");
  EXPECT_FALSE(isVoid(call(d, u"read"))) << "the source keeps its stream";
  EXPECT_TRUE(isVoid(call(d, u"close")));
  call(d, u"read");
  expectFailure(-1, "The dir must be open");
  call(d, u"open", {str(dir.path())});
  // An empty folder still gives "." and "..".
  EXPECT_EQ(readAll(d).size(), 2u);
}

TEST_F(DirTest, NoFollowOpensRefuseALinkWhereverItIs) {
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);
  dir.file("real/x", "");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  protean root = dirdesc();
  call(root, u"openNoFollow", {str(dir / "link")});
  // Linux gives ENOTDIR for a link when a folder is asked for without following links; O_NOFOLLOW
  // alone would give ELOOP.
  expectOSError(ENOTDIR);
  call(root, u"openNoFollow", {str(dir.path())});
  expectNoFailure();
  protean sub = dirdesc();
  call(sub, u"openAt", {root, str("link")});
  expectOSError(ENOTDIR);
  call(sub, u"openAt", {root, str("real")});
  expectNoFailure();
  EXPECT_EQ(readAll(sub).size(), 3u);
  // A name is one component: no path can lead out of the folder.
  for (const char* name : {"real/x", "..", ".", ""}) {
    call(sub, u"openAt", {root, str(name)});
    expectOSError(EINVAL);
  }
  // The folder to start from must be open itself; a fresh dirdesc has no descriptor to resolve the
  // name against.
  call(sub, u"openAt", {dirdesc(), str("real")});
  expectFailure(-1, "The dir must be open");
}

TEST_F(DirTest, UnlinkAtRemovesALinkNotWhatItNames) {
  ASSERT_EQ(mkdir((dir / "target").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "empty").c_str(), 0700), 0);
  dir.file("target/keep", "k");
  dir.file("file", "f");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  protean root = dirdesc();
  call(root, u"openNoFollow", {str(dir.path())});
  EXPECT_EQ(integer(call(root, u"lstatModeAt", {str("link")})) & S_IFMT, S_IFLNK);
  EXPECT_EQ(integer(call(root, u"lstatModeAt", {str("empty")})) & S_IFMT, S_IFDIR);
  // Test for -1 before masking: -1 & S_IFMT has all the type bits set and matches no file type.
  EXPECT_EQ(integer(call(root, u"lstatModeAt", {str("missing")})), -1);
  // The second argument says whether a folder is to be removed. A link to a folder is not a folder
  // itself, so it goes with no.
  EXPECT_TRUE(isVoid(call(root, u"unlinkAt", {str("link"), no()})));
  EXPECT_TRUE(isVoid(call(root, u"unlinkAt", {str("file"), no()})));
  EXPECT_TRUE(isVoid(call(root, u"unlinkAt", {str("empty"), yes()})));
  expectNoFailure();
  call(root, u"unlinkAt", {str("target"), yes()});
  expectOSError(ENOTEMPTY);
  call(root, u"unlinkAt", {str("target"), no()});
  // The same folder without the flag: Linux answers EISDIR, where some other systems give EPERM.
  expectOSError(EISDIR);
  EXPECT_EQ(access((dir / "target/keep").c_str(), F_OK), 0);
  // access follows links, and target is still there, so a failure here means that the link itself
  // is gone.
  EXPECT_NE(access((dir / "link").c_str(), F_OK), 0);
  EXPECT_NE(access((dir / "empty").c_str(), F_OK), 0);
}

}  // namespace
