// The operations on an open descriptor: open with its failures and path
// normalisation, seek and status past 4 GiB, duplication, the calls that
// leave a closed descriptor to the system, I/O control, record locks, and
// the descriptors that pipe and mkstemp make.
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using FilesTest = IoNativesTest;

// 64 bits wide, so that the products below do not overflow an int.
constexpr int64_t kGiB = int64_t{1} << 30;

TEST_F(FilesTest, OpenOfAMissingFileFailsWithTheSystemsTextAlone) {
  protean f = filedesc();
  call(f, u"open", {str(dir / "missing"), i(O_RDONLY), i(0)});
  // The message is the system's text without the "OS error: 2" prefix that expectOSError and the
  // closed-descriptor cases go by.
  expectFailure(ENOENT, "No such file or directory");
  EXPECT_EQ(integer(call(f, u"fd")), -1);
}

TEST_F(FilesTest, OpenClosesTheFileItHeldAndNormalisesSlashes) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  dir.file("sub/ten", "0123456789");
  protean f = filedesc();
  call(f, u"open", {str(dir / "sub/ten"), i(O_RDONLY), i(0)});
  int first = fdOf(f);
  // Backslashes, doubled slashes and a mix of both, all meaning the sub/ten opened above.
  call(f, u"open", {str(dir.path() + "\\sub//\\ten"), i(O_RDONLY), i(0)});
  expectNoFailure();
  // The system hands out the lowest free number, so the second open may get the first one's number
  // back. An open first therefore counts as a leak only if f now holds another number.
  EXPECT_FALSE(isOpenDescriptor(first) && fdOf(f) != first) << "the first file was closed";
  EXPECT_EQ(integer(call(f, u"size")), 10);
}

TEST_F(FilesTest, SeekAndStatusOfAnOpenFile) {
  std::string path = dir.file("ten", "0123456789");
  protean f = filedesc();
  call(f, u"open", {str(path), i(O_RDONLY), i(0)});
  EXPECT_EQ(integer(call(f, u"seek", {i(0), i(SEEK_END)})), 10);
  // Four back from the end: 10 - 4 = 6.
  EXPECT_EQ(integer(call(f, u"seek", {i(-4), i(SEEK_CUR)})), 6);
  EXPECT_EQ(integer(call(f, u"mode")) & S_IFMT, S_IFREG);
  EXPECT_EQ(integer(call(f, u"mode")) & 0777, 0600);
  int64_t now = std::time(nullptr);
  EXPECT_LE(std::abs(integer(call(f, u"mtime")) - now), 60);
  EXPECT_LE(std::abs(integer(call(f, u"atime")) - now), 60);
  // A position before the start of the file is refused by the system, whatever the current
  // position.
  call(f, u"seek", {i(-20), i(SEEK_SET)});
  expectOSError(EINVAL);
}

TEST_F(FilesTest, SizesAndPositionsBeyondFourGiB) {
  std::string path = dir / "sparse";
  protean f = filedesc();
  call(f, u"open", {str(path), i(O_RDWR | O_CREAT), i(0600)});
  ASSERT_NE(fdOf(f), -1);
  protean five = MakeIntProtean(h.slot(), 5 * kGiB);
  // Growing a file this way writes no data, so the 5 GiB take next to no disk space. Cut to 32
  // bits, the size would read as 1 GiB, which the next check would catch.
  EXPECT_EQ(integer(call(f, u"ftruncate", {five})), 0);
  EXPECT_EQ(integer(call(f, u"size")), 5 * kGiB);
  EXPECT_EQ(integer(call(f, u"seek", {MakeIntProtean(h.slot(), 4 * kGiB + 7), i(SEEK_SET)})), 4 * kGiB + 7);
  // Three bytes at 4 GiB + 7 leave the position at 4 GiB + 10.
  EXPECT_EQ(integer(call(f, u"write", {bytes("end"), i(0), i(3)})), 3);
  EXPECT_EQ(integer(call(f, u"seek", {i(0), i(SEEK_CUR)})), 4 * kGiB + 10);
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(path)})), 5 * kGiB);
  // Cuts the file one byte short of the end of what was written, so the last read finds "en"
  // although it asks for ten bytes.
  EXPECT_EQ(integer(unbound(u"io_file_truncate", {str(path), MakeIntProtean(h.slot(), 4 * kGiB + 9)})), 0);
  EXPECT_EQ(integer(unbound(u"io_file_lstat_size", {str(path)})), 4 * kGiB + 9);
  call(f, u"seek", {MakeIntProtean(h.slot(), 4 * kGiB + 7), i(SEEK_SET)});
  EXPECT_EQ(bytesText(call(f, u"read", {i(10), i(0)})), "en");
}

TEST_F(FilesTest, ClosedDescriptorsFailByTheirRule) {
  // An open partner for dup2, so that in the table only the descriptor called on is closed; the
  // last call swaps the two.
  protean open = filedesc();
  call(open, u"open", {str(dir.file("f", "x")), i(O_RDONLY), i(0)});
  // The first seven methods check for themselves and fail with -1 and a text of their own. The
  // other five go to the system with the closed descriptor and report its EBADF, which is 9.
  struct Case {
    const char16_t* method;
    std::vector<protean> args;
    int64_t code;
    std::string message;
  } cases[] = {
      {u"seek", {i(0), i(SEEK_SET)}, -1, "The file must be opened"},
      {u"mode", {}, -1, "The file must be opened"},
      {u"mtime", {}, -1, "The file must be opened"},
      {u"atime", {}, -1, "The file must be opened"},
      {u"dup", {}, -1, "The file must be opened"},
      {u"ioctl", {i(FIONREAD), i(0)}, -1, "The file must be opened"},
      {u"dup2", {open}, -1, "Requires two open filedescs"},
      {u"fsync", {}, EBADF, "OS error: 9 Bad file descriptor"},
      {u"fchdir", {}, EBADF, "OS error: 9 Bad file descriptor"},
      {u"fchmod", {i(0600)}, EBADF, "OS error: 9 Bad file descriptor"},
      {u"ftruncate", {i(0)}, EBADF, "OS error: 9 Bad file descriptor"},
      {u"fchown", {i(-1), i(-1)}, EBADF, "OS error: 9 Bad file descriptor"},
  };
  for (const Case& k : cases) {
    // A fresh, closed filedesc for each case, so no case depends on the one before.
    call(filedesc(), k.method, k.args);
    expectFailure(k.code, k.message);
  }
  call(open, u"dup2", {filedesc()});
  expectFailure(-1, "Requires two open filedescs");
}

TEST_F(FilesTest, EveryDescriptorMadeIsCloseOnExecButARedirectedStandardStream) {
  std::string path = dir.file("f", "abc");
  protean f = filedesc();
  call(f, u"open", {str(path), i(O_RDONLY), i(0)});
  EXPECT_TRUE(isCloseOnExec(fdOf(f)));
  protean d = h.keep(call(f, u"dup"));
  EXPECT_TRUE(isCloseOnExec(fdOf(d)));
  protean target = filedesc();
  call(target, u"open", {str(path), i(O_RDONLY), i(0)});
  int targetFd = fdOf(target);
  // Clears the flag first, so that finding it set after dup2 shows that the call set it; the
  // system's plain dup2 leaves the new descriptor inheritable.
  ASSERT_EQ(fcntl(targetFd, F_SETFD, 0), 0);
  call(f, u"dup2", {target});
  expectNoFailure();
  // dup2 must keep the target's number: what the number refers to changes, not the number.
  EXPECT_EQ(fdOf(target), targetFd);
  EXPECT_TRUE(isCloseOnExec(targetFd));
  protean ends = h.keep(unbound(u"io_file_pipe"));
  EXPECT_TRUE(isCloseOnExec(fdOf(as_object<pair>(ends)->first)));
  EXPECT_TRUE(isCloseOnExec(fdOf(as_object<pair>(ends)->second)));
  protean temp = h.keep(unbound(u"io_file_mkstemp", {str(dir / "tXXXXXX")}));
  EXPECT_TRUE(isCloseOnExec(fdOf(as_object<pair>(temp)->first)));
  // Onto standard error (a copy of itself): the stream stays inheritable.
  protean err = filedescOn(STDERR_FILENO, fd_family_unowned);
  // A duplicate of standard error put back onto it, so the test program's error output keeps going
  // to the same place.
  protean copyOfErr = filedescOn(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
  call(copyOfErr, u"dup2", {err});
  expectNoFailure();
  EXPECT_FALSE(isCloseOnExec(STDERR_FILENO));
}

TEST_F(FilesTest, DupSharesTheOpenFileAndKeepsTheFamily) {
  protean f = filedesc();
  call(f, u"open", {str(dir.file("f", "abcdef")), i(O_RDONLY), i(0)});
  // A value that an ordinary file does not have, so finding it on the duplicate shows that it was
  // carried over.
  recordOf(f)->family = 7;
  protean d = h.keep(call(f, u"dup"));
  EXPECT_NE(fdOf(d), fdOf(f));
  EXPECT_EQ(integer(call(d, u"family")), 7);
  // Back to 0 on both records before the reads, which are meant to treat them as plain files
  // again.
  recordOf(f)->family = 0;
  recordOf(d)->family = 0;
  EXPECT_EQ(bytesText(call(f, u"read", {i(2), i(0)})), "ab");
  // A duplicate refers to the same open file, so the two bytes read through f moved d's position
  // to 2 as well.
  EXPECT_EQ(bytesText(call(d, u"read", {i(2), i(0)})), "cd") << "one file position";
}

TEST_F(FilesTest, IoctlTakesOnlyRequestsWhoseAnswerFitsAWord) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "12345", 5), 5);
  protean r = filedescOn(ends[0]);
  EXPECT_EQ(integer(call(r, u"ioctl", {i(FIONREAD), i(0)})), 5);
  // The answer is the word handed to the request as it stands afterwards, not ioctl's own 0:
  // FIONREAD turns 0 into 5, while FIONBIO leaves its 1.
  EXPECT_EQ(integer(call(r, u"ioctl", {i(FIONBIO), i(1)})), 1);
  EXPECT_TRUE(fcntl(ends[0], F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(integer(call(r, u"ioctl", {i(FIONCLEX), i(0)})), 0);
  EXPECT_FALSE(isCloseOnExec(ends[0]));
  EXPECT_EQ(integer(call(r, u"ioctl", {i(FIOCLEX), i(0)})), 0);
  EXPECT_TRUE(isCloseOnExec(ends[0]));
  // A terminal request would write a whole record past the word.
  for (int64_t request : {int64_t{TCGETS}, int64_t{TIOCGWINSZ}, int64_t{0}, int64_t{-1}}) {
    call(r, u"ioctl", {i(request), i(0)});
    expectFailure(-1, "The I/O control request is not supported");
  }
  // A request the descriptor does not take is the system's failure.
  call(r, u"ioctl", {i(FIOGETOWN), i(0)});
  EXPECT_TRUE(lastCall().failed);
  // A positive code is an errno, so this request got past the native's own check, whose refusal
  // has code -1.
  EXPECT_GT(lastCall().code, 0);
  ::close(ends[1]);
}

TEST_F(FilesTest, RecordLocksOnAFile) {
  protean f = filedesc();
  // Opened for writing, which lockf requires for taking a lock.
  call(f, u"open", {str(dir.file("lock", "abc")), i(O_RDWR), i(0)});
  EXPECT_EQ(integer(unbound(u"io_file_lockf", {f, constant(u"io_file_f_tlock"), i(0)})), 0);
  // Record locks belong to the process, so F_TEST reports a section that the process itself has
  // locked as free. The length 0 reaches to the end of the file, however far it grows.
  EXPECT_EQ(integer(unbound(u"io_file_lockf", {f, constant(u"io_file_f_test"), i(0)})), 0) << "our own lock";
  EXPECT_EQ(integer(unbound(u"io_file_lockf", {f, constant(u"io_file_f_ulock"), i(0)})), 0);
  unbound(u"io_file_lockf", {filedesc(), constant(u"io_file_f_tlock"), i(0)});
  expectOSError(EBADF);
}

TEST_F(FilesTest, PipeAnswersABlockingReadEndAndWriteEnd) {
  protean ends = h.keep(unbound(u"io_file_pipe"));
  protean r = as_object<pair>(ends)->first;
  protean w = as_object<pair>(ends)->second;
  EXPECT_EQ(integer(call(r, u"family")), 0);
  // Unlike the sockets that io_net_socket makes, both ends are left blocking.
  EXPECT_FALSE(fcntl(fdOf(r), F_GETFL) & O_NONBLOCK);
  EXPECT_FALSE(fcntl(fdOf(w), F_GETFL) & O_NONBLOCK);
  // Four bytes fit in the pipe's buffer, so writing and then reading on one thread can't block.
  EXPECT_EQ(integer(call(w, u"write", {bytes("pipe"), i(0), i(4)})), 4);
  EXPECT_EQ(bytesText(call(r, u"read", {i(4), i(0)})), "pipe");
}

TEST_F(FilesTest, MkstempMakesTheFileAndAnswersItsName) {
  protean made = h.keep(unbound(u"io_file_mkstemp", {str(dir / "tmpXXXXXX")}));
  protean f = as_object<pair>(made)->first;
  std::string name = utf8(as_object<pair>(made)->second);
  EXPECT_EQ(name.rfind(dir / "tmp", 0), 0u);
  // The six X are replaced in place, so the name is as long as its template and keeps the part
  // before them.
  EXPECT_EQ(name.size(), (dir / "tmpXXXXXX").size());
  EXPECT_EQ(integer(call(f, u"write", {bytes("abc"), i(0), i(3)})), 3);
  EXPECT_EQ(integer(unbound(u"io_file_stat_size", {str(name)})), 3);
  unbound(u"io_file_mkstemp", {str(dir / "no-pattern")});
  expectOSError(EINVAL);
  // 200 a, a slash, 400 b and the six X: a folder that does not exist and a name past the 255
  // bytes a component may have. Only the failure is checked, as either could be the reason given.
  std::string longTemplate = dir / (std::string(600, 'a').substr(0, 200) + "/" + std::string(400, 'b') + "XXXXXX");
  unbound(u"io_file_mkstemp", {str(longTemplate)});
  EXPECT_TRUE(lastCall().failed) << "a long template is the system's to refuse";
}

TEST_F(FilesTest, SynchronisationOwnershipModeAndDirectory) {
  protean f = filedesc();
  call(f, u"open", {str(dir.file("f", "abcdef")), i(O_RDWR), i(0)});
  EXPECT_EQ(integer(call(f, u"fsync")), 0);
  EXPECT_EQ(integer(call(f, u"fchmod", {i(0640)})), 0);
  EXPECT_EQ(integer(call(f, u"mode")) & 0777, 0640);
  // -1 leaves the owner or the group as it is, so the call needs no privileges.
  EXPECT_EQ(integer(call(f, u"fchown", {i(-1), i(-1)})), 0);
  EXPECT_EQ(integer(call(f, u"ftruncate", {i(2)})), 0);
  EXPECT_EQ(integer(call(f, u"size")), 2);
  char before[4096];
  // The working directory belongs to the whole process; it is saved here and put back at the end,
  // so that later tests do not run inside this test's folder.
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  protean d = filedesc();
  call(d, u"open", {str(dir.path()), i(O_RDONLY), i(0)});
  EXPECT_EQ(integer(call(d, u"fchdir")), 0);
  // getcwd gives a path without links, so the expected one is resolved too, in case the scratch
  // folder lies behind a link.
  EXPECT_EQ(utf8(unbound(u"io_file_getcwd")), std::filesystem::canonical(dir.path()).string());
  ASSERT_EQ(chdir(before), 0);
}

}  // namespace
