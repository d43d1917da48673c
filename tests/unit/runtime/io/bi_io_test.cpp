// The filedesc objects: a new object, the standard streams, close and
// leaveopen, size, copies by family, the record routines other families
// use, and the family's constants.
#include "runtime/io/bi_io.h"

#include <sys/socket.h>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using FiledescTest = IoNativesTest;

// An object that has never been opened reports descriptor -1 and family 0. Both ways of making
// one, the fixture's helper and the creator function, have to give that same closed state.
TEST_F(FiledescTest, NewObjectIsClosedWithNoFamily) {
  protean f = filedesc();
  EXPECT_EQ(integer(call(f, u"fd")), -1);
  EXPECT_EQ(call(f, u"isvalid"), no());
  EXPECT_EQ(integer(call(f, u"family")), 0);
  EXPECT_EQ(call(f, u"isssl"), no());
  EXPECT_EQ(call(f, u"leaveopen"), no());
  // The creator makes one too.
  protean made = unbound(u"filedesc");
  ASSERT_EQ(object_type(made)->name, filedesc_tag);
  EXPECT_EQ(integer(call(made, u"fd")), -1);
}

// These objects carry family -1, the value that goes with leaveopen being true. Closing one
// detaches the object, so its fd becomes -1, but the process keeps the descriptor. Were it really
// closed, the test run would lose its own input or output, and a later open could be handed number
// 0, 1 or 2.
TEST_F(FiledescTest, StandardStreamsAreNeverClosedByTheirObjects) {
  struct Case {
    const char16_t* name;
    int fd;
  } cases[] = {{u"io_file_stdin", 0}, {u"io_file_stdout", 1}, {u"io_file_stderr", 2}};
  for (const Case& k : cases) {
    protean f = h.keep(unbound(k.name));
    EXPECT_EQ(integer(call(f, u"fd")), k.fd);
    EXPECT_EQ(integer(call(f, u"family")), -1);
    EXPECT_EQ(call(f, u"leaveopen"), yes());
    EXPECT_EQ(isVoid(call(f, u"close")), true);
    EXPECT_EQ(integer(call(f, u"fd")), -1);
    EXPECT_TRUE(isOpenDescriptor(k.fd)) << k.fd;
  }
  // Each call makes its own object.
  EXPECT_NE(unbound(u"io_file_stdout"), unbound(u"io_file_stdout"));
}

TEST_F(FiledescTest, CloseKeepsTheObjectUsableAndLeaveopenDecidesTheDescriptor) {
  std::string path = dir.file("ten", "0123456789");
  protean f = filedesc();
  call(f, u"open", {str(path), i(O_RDONLY), i(0)});
  int fd = fdOf(f);
  // Stops here on a failed open, because -1 is never an open descriptor and the check after close
  // would then pass without proving anything.
  ASSERT_NE(fd, -1);
  EXPECT_EQ(integer(call(f, u"size")), 10);
  call(f, u"close");
  EXPECT_FALSE(isOpenDescriptor(fd));
  EXPECT_EQ(call(f, u"isvalid"), no());
  // Reopened on the same record.
  call(f, u"open", {str(path), i(O_RDONLY), i(0)});
  // Read again, since the second open need not get the same number as the first.
  fd = fdOf(f);
  call(f, u"leaveopen=", {yes()});
  EXPECT_EQ(integer(call(f, u"family")), -1);
  call(f, u"close");
  // The descriptor has outlived the object's close, so the test must close it itself or leak it.
  EXPECT_TRUE(isOpenDescriptor(fd));
  ::close(fd);
  call(f, u"leaveopen=", {no()});
  EXPECT_EQ(integer(call(f, u"family")), 0);
  EXPECT_EQ(call(f, u"leaveopen"), no());
}

TEST_F(FiledescTest, SizeNeedsAnOpenDescriptor) {
  // The result is dropped because the failure is checked afterwards, by code and message.
  call(filedesc(), u"size");
  expectFailure(-1, "File must be open");
}

// Leaveopen shares the family field, so turning it off writes 0 over whatever was there, and the
// inet family is lost.
TEST_F(FiledescTest, LeaveopenFalseOnASocketMakesItFamilyZero) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  protean s = filedescOn(ends[0], fd_family_inet);
  call(s, u"leaveopen=", {no()});
  EXPECT_EQ(integer(call(s, u"family")), 0);
  ::close(ends[1]);
}

TEST_F(FiledescTest, CopiesOfAFileDuplicateItAndCopiesOfASocketShareIt) {
  std::string path = dir.file("ten", "0123456789");
  protean f = filedesc();
  call(f, u"open", {str(path), i(O_RDONLY), i(0)});
  protean copy = h.keep(prim_ascopydeep(h.slot(), f));
  ASSERT_NE(recordOf(copy), recordOf(f));
  EXPECT_NE(fdOf(copy), fdOf(f));
  // A plain dup clears the close-on-exec flag, so the copy has to set it on its duplicate.
  EXPECT_TRUE(isCloseOnExec(fdOf(copy)));
  call(f, u"close");
  EXPECT_EQ(integer(call(copy, u"size")), 10) << "the copy stays usable";

  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // A local socket pair is enough here, as the family is simply the value handed in with the
  // descriptor.
  protean s = filedescOn(ends[0], fd_family_inet);
  protean shared = h.keep(prim_ascopydeep(h.slot(), s));
  EXPECT_EQ(recordOf(shared), recordOf(s));
  EXPECT_EQ(integer(call(shared, u"fd")), ends[0]);
  call(shared, u"close");
  // With one record behind both objects, closing through either shows in the other.
  EXPECT_EQ(integer(call(s, u"fd")), -1);
  EXPECT_FALSE(isOpenDescriptor(ends[0]));
  ::close(ends[1]);
}

TEST_F(FiledescTest, RecordRoutinesReplaceWhatTheMemberHeld) {
  protean f = filedesc();
  fdData* fresh = fdDataSlf(h.slot(), f);
  EXPECT_EQ(fresh->fd, -1);
  EXPECT_EQ(fresh->family, 0);
  EXPECT_EQ(fdDataSlf(h.slot(), f), fresh) << "the same record on every use";
  // Storing another record releases the one held.
  fresh->retain();
  fdData* other = fdData::make();
  fdDataSetSlf(h.slot(), f, other);
  // The test's own retain raised the count from 1 to 2, and the store dropped the member's
  // reference, leaving 1. Without that retain, fresh could already be freed when it is read here.
  EXPECT_EQ(fresh->refcount.load(), 1);
  fresh->release();
  EXPECT_EQ(fdDataSlf(h.slot(), f), other);
  // An opaque of other native data in the member is not taken for a record.
  protean foreign = h.instance(opaque_tag);
  // Static, so the address stays valid for as long as the opaque object may hold it.
  static int payload = 0;
  as_object<opaque_lt>(foreign)->data = &payload;
  prim_custom_setdata(h.slot(), f, 0, foreign);
  // The foreign object has the same opaque type as a real holder, so the type alone can't decide.
  // The routine must put a new closed record in its place rather than read the int as an fdData.
  fdData* replaced = fdDataSlf(h.slot(), f);
  EXPECT_NE(static_cast<void*>(replaced), static_cast<void*>(&payload));
  EXPECT_EQ(replaced->fd, -1);
  opaque_lt* o = fdData_opaque(h.slot());
  h.keep(object_word(o));
  ASSERT_NE(o->data, nullptr);
  EXPECT_EQ(static_cast<fdData*>(o->data)->fd, -1);
  EXPECT_EQ(o->finalizer, &fdData::finalizer);
}

TEST_F(FiledescTest, ConstantsHaveTheirFixedValues) {
  // The numbers are written out rather than taken from system headers, which pins the constants
  // whatever headers the build uses.
  struct Case {
    const char16_t* name;
    int64_t value;
  } cases[] = {{u"io_file_o_creat", 64},      {u"io_file_o_sync", 4096},     {u"io_file_o_fsync", 4096},
               {u"io_file_s_ifsock", 49152},  {u"io_net_so_acceptconn", 30}, {u"io_net_af_inet6", 10},
               {u"io_file_fiogetown", 35075}, {u"io_file_f_setlkw", 7},      {u"io_dir_dt_wht", 14},
               {u"io_file_f_test", 3},        {u"io_net_msg_waitall", 256},  {u"io_file_seek_end", 2}};
  // The message shows the value because a char16_t name would not print as readable text.
  for (const Case& k : cases) EXPECT_EQ(integer(constant(k.name)), k.value) << k.value;
  // The blocking lock has no constant.
  EXPECT_EQ(T(u"io_file_f_lock")->unbound_group, 0u);
}

}  // namespace
