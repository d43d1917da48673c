// Objects over descriptors: values handed through a pipe come back equal but
// copied, in order, with their timeouts; and what this process did not hand
// out, a forged message, a replayed one or half of one, is refused.
#include <thread>

#include "runtime/threads/vessa9_active_message.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using namespace std::chrono_literals;
using ObjectsTest = IoNativesTest;

// All three refusal tests expect this text with code -1, so a forged, a replayed and a cut message
// fail alike.
const char kReadViolation[] = "Active message protocol violation: Read an object this process did not write.";

// As a script thread's pipe: the read end non-blocking, the write end
// blocking; the test owns both descriptors.
struct ObjectPipe {
  int read = -1;
  int write = -1;
  // If pipe2 fails, both ends stay -1 and the destructor closes nothing; a test then fails at its
  // first write.
  ObjectPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    read = ends[0];
    write = ends[1];
    switchToNBIO(read);
  }
  ~ObjectPipe() {
    if (read != -1) ::close(read);
    closeWriter();
  }
  // Resetting to -1 lets a test close the writer early: the destructor calls this again and must
  // not close a number that may by then belong to another descriptor.
  void closeWriter() {
    if (write != -1) ::close(write);
    write = -1;
  }
};

class ObjectsOverPipeTest : public ObjectsTest {
 protected:
  ObjectPipe p;
  // Members are initialised in declaration order, so p has to stay above the two filedescs that
  // take its descriptors.
  protean writer = filedescOn(p.write, fd_family_unowned);
  protean reader = filedescOn(p.read, fd_family_unowned);

  // Puts bytes in the pipe without going through writeobject. The ASSERT returns only from this
  // helper, so the calling test runs on after a short write.
  void writeRaw(const void* bytes, size_t n) { ASSERT_EQ(::write(p.write, bytes, n), static_cast<ssize_t>(n)); }
};

TEST_F(ObjectsOverPipeTest, ArrayOfStringsComesBackEqualButCopied) {
  protean a = h.instance(array_tag);
  for (const char* s : {"one", "two", "three"}) call(a, u"insert", {str(s)});
  EXPECT_TRUE(isVoid(call(writer, u"writeobject", {a})));
  expectNoFailure();
  // Changes the original between the write and the read: a message that merely referred to the
  // array would show a fourth element below.
  call(a, u"insert", {str("written later")});
  protean got = h.keep(call(reader, u"readobject", {i(-1)}));
  expectNoFailure();
  EXPECT_EQ(describeValue(got), "array[one, two, three]");
  EXPECT_NE(got, a);
  // The strings inside must be new objects too, not just the array around them.
  EXPECT_NE(as_object<vessa_array>(got)->elements.begin[0], as_object<vessa_array>(a)->elements.begin[0]);
}

TEST_F(ObjectsOverPipeTest, MapComesBackEqualButCopied) {
  protean b = h.keep(pairOf(h.slot(), str("b"), str("bee")));
  protean a = h.keep(pairOf(h.slot(), str("a"), str("ay")));
  protean m = h.keep(unbound(u"map", {b, a}));
  expectNoFailure();
  EXPECT_TRUE(isVoid(call(writer, u"writeobject", {m})));
  protean got = h.keep(call(reader, u"tryreadobject"));
  expectNoFailure();
  EXPECT_NE(got, m);
  EXPECT_EQ(utf8(call(got, u"asString")), utf8(call(m, u"asString")));
  EXPECT_EQ(utf8(call(got, u"get", {str("a")})), "ay");
}

TEST_F(ObjectsOverPipeTest, TwoWritesReadBackInOrder) {
  call(writer, u"writeobject", {i(1)});
  call(writer, u"writeobject", {str("two")});
  EXPECT_EQ(describeValue(call(reader, u"readobject", {i(-1)})), "1");
  EXPECT_EQ(describeValue(call(reader, u"readobject", {i(-1)})), "two");
  // The writer is still open, so void here means an empty pipe: two writes left exactly two
  // messages.
  EXPECT_TRUE(isVoid(call(reader, u"tryreadobject")));
}

TEST_F(ObjectsOverPipeTest, ReadsOfAnEmptyPipeAnswerVoidOnTheirTimeout) {
  auto before = SteadyClock::now();
  EXPECT_TRUE(isVoid(call(reader, u"tryreadobject")));
  EXPECT_TRUE(isVoid(call(reader, u"readobject", {i(999)}))) << "999 ms are 0 seconds";
  // The bound lies below 999 ms, so a read that waited out its milliseconds would fail here.
  EXPECT_LT(secondsBetween(before, SteadyClock::now()), 0.5);
  int fd = p.read;
  ScriptCall c;
  c.name = T(u"readobject");
  c.build = [fd](vessa_thread** slot, protean& self, std::vector<protean>& args) {
    self = threadFiledesc(slot, fd, fd_family_unowned);
    // 1500 ms count as 1 whole second, hence the wait of 1.0 expected below.
    args = {vessa_box_int(1500)};
  };
  ASSERT_TRUE(runScriptCall(c));
  EXPECT_TRUE(c.isVoid) << c.shape << c.message;
  expectWaited(c, 1.0);
}

TEST_F(ObjectsOverPipeTest, EndOfFileBeforeAnyMessageAnswersVoid) {
  // End of file with no byte read is void; HalfAMessageIsRefused covers end of file after part of
  // a message, which fails.
  p.closeWriter();
  EXPECT_TRUE(isVoid(call(reader, u"readobject", {i(-1)})));
  expectNoFailure();
}

TEST_F(ObjectsTest, WriteOnAClosedDescriptorFails) {
  call(filedesc(), u"writeobject", {str("lost")});
  expectFailure(-1, "Active message protocol violation: Wrote invalid number of bytes.");
}

TEST_F(ObjectsOverPipeTest, ForgedMessageIsRefused) {
  active_message m{};
  m.value = vessa_box_int(7);
  // The message has its full size and a plain integer as value, so only its made-up sender can
  // give it away.
  m.sender = reinterpret_cast<vessa_thread*>(uintptr_t{0x7f0000001000});
  writeRaw(&m, sizeof m);
  call(reader, u"readobject", {i(-1)});
  expectFailure(-1, kReadViolation);
}

TEST_F(ObjectsOverPipeTest, ReplayedMessageIsRefused) {
  call(writer, u"writeobject", {str("once")});
  active_message m;
  // Takes the genuine bytes out and puts them back twice. The copies are identical, yet the first
  // is accepted and the second refused: a message is good for one read.
  ASSERT_EQ(::read(p.read, &m, sizeof m), static_cast<ssize_t>(sizeof m));
  writeRaw(&m, sizeof m);
  writeRaw(&m, sizeof m);
  EXPECT_EQ(describeValue(call(reader, u"readobject", {i(-1)})), "once");
  call(reader, u"readobject", {i(-1)});
  expectFailure(-1, kReadViolation);
}

TEST_F(ObjectsOverPipeTest, HalfAMessageIsRefused) {
  call(writer, u"writeobject", {str("cut")});
  active_message m;
  ASSERT_EQ(::read(p.read, &m, sizeof m), static_cast<ssize_t>(sizeof m));
  writeRaw(&m, sizeof m / 2);
  call(reader, u"tryreadobject");
  expectFailure(-1, kReadViolation);
  // The same first half again, not the missing second one, so no whole message ever forms; this
  // time end of file follows it.
  writeRaw(&m, sizeof m / 2);
  p.closeWriter();
  call(reader, u"readobject", {i(-1)});
  expectFailure(-1, kReadViolation);
}

}  // namespace
