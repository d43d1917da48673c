// The unbound operations on paths: the OS-error failure, status queries and
// which of them normalise, links, renaming and removal, directories and
// named pipes, the creation mask, the working directory, temporary and
// canonical names, directory names, and paths that hold a NUL.
#include <sys/stat.h>

#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using PathsTest = IoNativesTest;

// Checks code and text exactly, where later tests use expectOSError with the code alone. Success
// answers 0.
TEST_F(PathsTest, AccessOfAMissingPathIsTheOSError) {
  unbound(u"io_file_access", {str(dir / "missing"), i(F_OK)});
  expectFailure(ENOENT, "OS error: 2 No such file or directory");
  EXPECT_EQ(integer(unbound(u"io_file_access", {str(dir.file("here", "")), i(R_OK | W_OK)})), 0);
}

// Unlike io_file_access, these queries report a missing path through their result, -1, and raise
// no failure.
TEST_F(PathsTest, StatQueriesAnswerMinusOneForAMissingPath) {
  for (const char16_t* query :
       {u"io_file_stat_size", u"io_file_stat_mode", u"io_file_stat_mtime", u"io_file_stat_atime", u"io_file_lstat_size",
        u"io_file_lstat_mode", u"io_file_lstat_mtime", u"io_file_lstat_atime"}) {
    EXPECT_EQ(integer(unbound(query, {str(dir / "missing")})), -1);
    expectNoFailure();
  }
}

TEST_F(PathsTest, OnlyStatSizeNormalisesTheSlashes) {
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
  dir.file("a/ten", "0123456789");
  // With its backslash turned into a slash this names the ten-byte file a/ten; taken literally, it
  // names a file "a\ten" directly in dir.
  std::string written = dir.path() + "//a\\ten";
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(written)})), 10);
  EXPECT_EQ(integer(unbound(u"io_file_stat_mode", {str(written)})), -1) << "a name holding a backslash";
  // Created only now, because the io_file_stat_mode check above needs the name to be missing. Its
  // 2 bytes tell it apart from the 10 of a/ten.
  dir.file("a\\ten", "xy");
  EXPECT_EQ(integer(unbound(u"io_file_lstat_size", {str(dir / "a\\ten")})), 2);
}

TEST_F(PathsTest, LinksAndTheirTargets) {
  std::string target = dir.file("target", "abc");
  std::string link = dir / "link";
  EXPECT_EQ(integer(unbound(u"io_file_symlink", {str(target), str(link)})), 0);
  EXPECT_EQ(utf8(unbound(u"io_file_readlink", {str(link)})), target);
  EXPECT_TRUE(isVoid(unbound(u"io_file_readlink", {str(target)}))) << "a regular file";
  EXPECT_TRUE(isVoid(unbound(u"io_file_readlink", {str(dir / "missing")})));
  // S_IFMT keeps just the file type bits: lstat sees the link itself, while stat follows it to the
  // regular file.
  EXPECT_EQ(integer(unbound(u"io_file_lstat_mode", {str(link)})) & S_IFMT, S_IFLNK);
  EXPECT_EQ(integer(unbound(u"io_file_stat_mode", {str(link)})) & S_IFMT, S_IFREG);
  EXPECT_EQ(integer(unbound(u"io_file_link", {str(target), str(dir / "hard")})), 0);
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(dir / "hard")})), 3);
  // The name exists since the first link call, so the second must fail rather than replace it.
  unbound(u"io_file_link", {str(target), str(dir / "hard")});
  expectOSError(EEXIST);
}

TEST_F(PathsTest, RenameRemoveUnlinkAndDirectories) {
  std::string a = dir.file("a", "1");
  EXPECT_EQ(integer(unbound(u"io_file_rename", {str(a), str(dir / "b")})), 0);
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(a)})), -1);
  EXPECT_EQ(integer(unbound(u"io_file_unlink", {str(dir / "b")})), 0);
  unbound(u"io_file_unlink", {str(dir / "b")});
  expectOSError(ENOENT);
  // io_file_mkdir and io_file_mkfifo answer void on success, while rename, unlink, rmdir and
  // remove answer 0.
  EXPECT_TRUE(isVoid(unbound(u"io_file_mkdir", {str(dir.path() + "//d"), i(0700)})));
  EXPECT_EQ(integer(unbound(u"io_file_stat_mode", {str(dir / "d")})) & S_IFMT, S_IFDIR);
  EXPECT_TRUE(isVoid(unbound(u"io_file_mkdir", {str(dir.path() + "\\e"), i(0700)}))) << "normalised";
  EXPECT_EQ(integer(unbound(u"io_file_stat_mode", {str(dir / "e")})) & S_IFMT, S_IFDIR);
  EXPECT_EQ(integer(unbound(u"io_file_rmdir", {str(dir / "d")})), 0);
  // remove also takes an empty directory, here the one made through the backslash path.
  EXPECT_EQ(integer(unbound(u"io_file_remove", {str(dir / "e")})), 0);
  // The parent x does not exist, and mkdir makes one level only.
  unbound(u"io_file_mkdir", {str(dir / "x/y"), i(0700)});
  expectOSError(ENOENT);
  EXPECT_TRUE(isVoid(unbound(u"io_file_mkfifo", {str(dir / "fifo"), i(0600)})));
  EXPECT_EQ(integer(unbound(u"io_file_stat_mode", {str(dir / "fifo")})) & S_IFMT, S_IFIFO);
}

TEST_F(PathsTest, ModesOwnershipAndTruncation) {
  std::string f = dir.file("f", "0123456789");
  EXPECT_EQ(integer(unbound(u"io_file_chmod", {str(f), i(0604)})), 0);
  EXPECT_EQ(integer(unbound(u"io_file_stat_mode", {str(f)})) & 0777, 0604);
  // An id of -1 leaves owner or group as it is, so the call succeeds without privileges.
  EXPECT_EQ(integer(unbound(u"io_file_chown", {str(f), i(-1), i(-1)})), 0);
  EXPECT_EQ(integer(unbound(u"io_file_lchown", {str(f), i(-1), i(-1)})), 0);
  EXPECT_EQ(integer(unbound(u"io_file_truncate", {str(f), i(4)})), 0);
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(f)})), 4);
  unbound(u"io_file_chmod", {str(dir / "missing"), i(0600)});
  expectOSError(ENOENT);
}

TEST_F(PathsTest, UmaskAnswersThePreviousMask) {
  // The mask belongs to the whole process, so it is restored at the end. The checks between are
  // EXPECTs, which do not return early and skip that.
  mode_t saved = umask(022);
  // Octal 022 is decimal 18 (2 * 8 + 2): this call sets the mask it replaces, and the next one
  // answers 18 while setting 077.
  EXPECT_EQ(integer(unbound(u"io_file_umask", {i(18)})), 022);
  EXPECT_EQ(integer(unbound(u"io_file_umask", {i(077)})), 18);
  umask(saved);
}

TEST_F(PathsTest, WorkingDirectoryCanonicalAndTemporaryNames) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  // The temporary directory's path may itself run through symbolic links, so the answers are
  // compared with its resolved form.
  std::string canonical = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(integer(unbound(u"io_file_chdir", {str(dir.path())})), 0);
  EXPECT_EQ(utf8(unbound(u"io_file_getcwd")), canonical);
  EXPECT_EQ(utf8(unbound(u"io_file_realpath", {str(".")})), canonical);
  // The working directory is shared by the process; it goes back as soon as the checks that depend
  // on it, getcwd and the relative ".", are done.
  ASSERT_EQ(chdir(before), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  // sub had to be created first, since realpath resolves only what exists; "/sub/../sub" then
  // shrinks to "/sub".
  EXPECT_EQ(utf8(unbound(u"io_file_realpath", {str(dir.path() + "/sub/../sub")})), canonical + "/sub");
  EXPECT_TRUE(isVoid(unbound(u"io_file_realpath", {str(dir / "missing")})));
  unbound(u"io_file_chdir", {str(dir / "missing")});
  expectOSError(ENOENT);
  std::string name = utf8(unbound(u"io_file_tempnam", {str(dir.path()), str("pre")}));
  // Checks that the last part begins with the prefix, not which directory was chosen.
  EXPECT_NE(name.find("/pre"), std::string::npos) << name;
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(name)})), -1) << "a name only";
}

TEST_F(PathsTest, DirnameFollowsThePosixRules) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"/usr/lib", "/usr"}, {"file", "."}, {"/", "/"}, {"a/b/", "a"}, {"", "."}, {"/x", "/"}};
  // A trailing slash is dropped before the last name is cut, so "a/b/" gives "a", not "a/b"; a
  // path with no directory part, even an empty one, gives ".".
  for (const Case& k : cases) EXPECT_EQ(utf8(unbound(u"io_file_dirname", {str(k.path)})), k.expected) << k.path;
}

// A NUL would end the path early in the call: the path is refused as an
// invalid argument instead of naming another file.
TEST_F(PathsTest, PathsHoldingANulNameNoFile) {
  std::string real = dir.file("real", "abc");
  // The length 5 counts the NUL and ".txt"; without it the literal would end at its first byte and
  // add nothing. Cut at the NUL, the path would name the existing file real.
  std::string withNul = real + std::string("\0.txt", 5);
  unbound(u"io_file_unlink", {str(withNul)});
  expectOSError(EINVAL);
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(real)})), 3) << "the file is still there";
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(withNul)})), -1);
  // open fails with the bare error text, without the "OS error:" prefix that io_file_access gives.
  call(filedesc(), u"open", {str(withNul), i(O_RDONLY), i(0)});
  expectFailure(EINVAL, std::strerror(EINVAL));
  // The NUL is in the second argument here, so the new name has to be checked as well as the old.
  unbound(u"io_file_rename", {str(real), str(withNul)});
  expectOSError(EINVAL);
  EXPECT_TRUE(isVoid(unbound(u"io_file_readlink", {str(withNul)})));
}

}  // namespace
