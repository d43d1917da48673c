// The mime_reader type: without a reader, the multipart and plain readers,
// the part arrays of fields and uploads, the fields' pairs of bytes and the
// uploads alone, the size limit's argument, copies, and what collected
// readers leave behind.
#include <cstring>
#include <optional>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/descriptor_limit.h"
#include "tests/unit/runtime/web/web_test_support.h"

namespace {

// Drives the runtime's mime_reader type through its script-visible methods: chunks of a form body
// go in through _addtobuffer, and the parts come back as arrays of name and value pairs, which
// parts() flattens to lines that compare easily. Readers write uploads into the fixture's
// temporary folder, so counting files there, and descriptors in the process, shows what a failure,
// a second creation or a collection leaves behind. Settings such as the size limit are given
// before the body is added. After a call, a test checks either its result or the failure it left.
class MimeTest : public IoNativesTest {
 protected:
  protean reader(const std::string& contentType) {
    // Keeping the reader in the handle lets a test hold it across later calls; the collection test
    // makes its readers without this so that they can go. The last argument, 100, is the upload
    // size limit.
    return h.keep(unbound(u"mime_reader", {str(contentType), str(dir.path()), i(100)}));
  }
  protean multipart() { return reader("multipart/form-data; boundary=X"); }
  int64_t add(protean r, const std::string& chunk) { return integer(call(r, u"_addtobuffer", {bytes(chunk)})); }

  // The part arrays the method answers as name=value lines, one vector per
  // part.
  std::vector<std::vector<std::string>> parts(protean r, const char16_t* method = u"getparts") {
    std::vector<std::vector<std::string>> out;
    protean all = call(r, method);
    const staticarray* a = as_object<staticarray>(all);
    for (const protean* p = a->begin; p != a->end; ++p) {
      std::vector<std::string> lines;
      const staticarray* part = as_object<staticarray>(*p);
      for (const protean* q = part->begin; q != part->end; ++q) {
        const pair* pr = as_object<pair>(*q);
        // A pair's value is text except for numbers such as the file size, which are turned into
        // digits, so a five-byte upload reads "filesize=5".
        std::string value = isString(pr->second) ? utf8(pr->second) : std::to_string(integer(pr->second));
        lines.push_back(utf8(pr->first) + "=" + value);
      }
      out.push_back(lines);
    }
    return out;
  }
};

TEST_F(MimeTest, WithoutAReaderTheReaderMethodsFail) {
  protean m = h.keep(unbound(u"mime_reader"));
  expectNoFailure();
  const std::vector<std::pair<const char16_t*, std::vector<protean>>> calls = {{u"getparts", {}},
                                                                               {u"currentfile", {}},
                                                                               {u"trackingid", {}},
                                                                               {u"setmaxfilesize", {i(1)}},
                                                                               {u"_addtobuffer", {bytes("x")}}};
  for (const auto& [method, args] : calls) {
    call(m, method, args);
    expectFailure(-1, "Must call create first");
  }
  // These three answer quietly without a reader, unlike the calls above, and the final check shows
  // that they leave no failure.
  EXPECT_EQ(call(m, u"ismultipart"), no());
  EXPECT_EQ(call(m, u"gotfileupload"), no());
  EXPECT_TRUE(isVoid(call(m, u"reset")));
  expectNoFailure();
}

TEST_F(MimeTest, MultipartAndPlainReaders) {
  protean m = multipart();
  EXPECT_EQ(call(m, u"ismultipart"), yes());
  // An empty chunk already answers 1 on a multipart reader, while a plain reader answers 0 even to
  // a chunk with text in it.
  EXPECT_EQ(add(m, ""), 1);
  protean member = 0;
  // Data member 1 holds the limit the reader was created with, so it must read back as the 100
  // given in reader().
  prim_custom_getdata(h.slot(), m, 1, &member);
  EXPECT_EQ(integer(member), 100);
  protean plain = reader("text/plain");
  EXPECT_EQ(call(plain, u"ismultipart"), no());
  EXPECT_EQ(add(plain, "anything"), 0);
  EXPECT_TRUE(isVoid(call(plain, u"currentfile")));
  EXPECT_TRUE(isVoid(call(plain, u"trackingid")));
}

TEST_F(MimeTest, FieldsAndUploadsBecomePartArrays) {
  protean m = multipart();
  EXPECT_EQ(add(m, multipartBody("X", {formField("a", "1"), upload("f", "up.txt", "12345"),
                                       formField("_vessa_upload_tracker_id", "tid")})),
            5);
  auto got = parts(m);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"contenttype=", "fieldname=a", "fieldvalue=1"}));
  // A field has three pairs and an upload five; the size is asserted first because the lines below
  // index up to 4.
  ASSERT_EQ(got[1].size(), 5u);
  EXPECT_EQ(got[1][0], "contenttype=application/octet-stream");
  EXPECT_EQ(got[1][1], "fieldname=f");
  EXPECT_EQ(got[1][2], "filename=up.txt");
  // Searching backwards from position 0 makes this a prefix test, since the rest of the temporary
  // name is not known beforehand. The slash is put before whatever name there is, so a refused
  // upload shows just "/".
  EXPECT_EQ(got[1][3].rfind("tmpfilename=/" + dir.path() + "/vessa", 0), 0u) << got[1][3];
  EXPECT_EQ(got[1][4], "filesize=5");
  EXPECT_EQ(call(m, u"gotfileupload"), yes());
  EXPECT_EQ(utf8(call(m, u"trackingid")), "tid");
  EXPECT_EQ(utf8(call(m, u"currentfile")), "");
}

// The fields alone, in body order, their values byte for byte where
// getparts decodes them as text, and the uploads alone as getparts answers
// them; without a reader both fail as getparts does.
TEST_F(MimeTest, FieldPairsAndUploadPartsSplitTheParts) {
  const std::string raw("a\xe9\xa2\x00c\xff", 6);
  protean m = multipart();
  // Fields and uploads alternate so that a split which lost body order would show. The field with
  // neither name nor value and the upload with no bytes must still count, giving four parts in
  // all.
  add(m, multipartBody("X", {formField("a", raw), upload("f", "up.txt", "12345"), formField("", ""),
                             upload("g", "two.txt", "")}));
  const auto every = parts(m);
  ASSERT_EQ(every.size(), 4u);
  EXPECT_EQ(parts(m, u"uploadparts"), (std::vector<std::vector<std::string>>{every[1], every[3]}));
  protean fields = call(m, u"fieldpairs");
  expectNoFailure();
  const staticarray* got = as_object<staticarray>(fields);
  ASSERT_EQ(got->end - got->begin, 2);
  const std::pair<std::string, std::string> want[] = {{"a", raw}, {"", ""}};
  for (size_t n = 0; n < 2; ++n) {
    const pair* p = as_object<pair>(got->begin[n]);
    EXPECT_EQ(utf8(p->first), want[n].first);
    // The type is checked before the buffer is read, because the value must be a bytes object, not
    // text.
    ASSERT_TRUE(vessa_is_object(p->second) && object_type(p->second)->name == bytes_tag);
    EXPECT_EQ(as_object<vessa_bytes>(p->second)->buffer, want[n].second);
  }
  protean none = h.keep(unbound(u"mime_reader"));
  for (const char16_t* method : {u"fieldpairs", u"uploadparts"}) {
    call(none, method);
    expectFailure(-1, "Must call create first");
  }
}

TEST_F(MimeTest, TheLimitIsTheArgumentsLow32BitsAndNegativeLiftsIt) {
  struct Case {
    int64_t limit;
    // Whether an upload of eleven bytes is kept. The middle limit, 2^32 + 10, has low 32 bits of
    // 10, so it must refuse the upload just as a plain 10 does.
    bool elevenStays;
  } cases[] = {{-1, true}, {(int64_t{1} << 32) + 10, false}, {10, false}};
  for (const Case& c : cases) {
    protean m = multipart();
    EXPECT_TRUE(isVoid(call(m, u"setmaxfilesize", {i(c.limit)})));
    add(m, multipartBody("X", {upload("f", "big", std::string(11, 'b'))}));
    auto got = parts(m);
    ASSERT_EQ(got.size(), 1u);
    if (c.elevenStays) {
      EXPECT_EQ(got[0][4], "filesize=11") << c.limit;
      continue;
    }
    // An upload over the limit still yields its part: the content type carries the notice, the
    // temporary name is empty and the size is 0.
    EXPECT_EQ(got[0][0], "contenttype=UPLOAD SIZE EXCEEDED") << c.limit;
    EXPECT_EQ(got[0][3], "tmpfilename=/") << c.limit;
    EXPECT_EQ(got[0][4], "filesize=0") << c.limit;
  }
}

// An upload whose file cannot be made fails the chunk with the errno's
// text, leaving no file and no descriptor, rather than answering a part
// whose bytes are gone. A folder holding a NUL names no folder: the text
// before it is another one.
TEST_F(MimeTest, AnUploadWhoseFileCannotBeMadeFailsTheChunk) {
  struct Case {
    bool exhausted;
    std::string folder;
    int error;
  } cases[] = {{true, dir.path(), EMFILE},
               {false, dir.path() + "/missing", ENOENT},
               {false, dir.path() + std::string("\0/elsewhere", 11), EINVAL}};
  const std::string body = multipartBody("X", {formField("a", "1"), upload("f", "up", "lost bytes")});
  for (const Case& c : cases) {
    protean m = h.keep(unbound(u"mime_reader", {str("multipart/form-data; boundary=X"), str(c.folder), i(100)}));
    const int descriptors = openDescriptors();
    {
      // The exhaustion lasts only for the chunk's call, because the checks afterwards may need
      // descriptors of their own, as listing a folder does.
      std::optional<DescriptorsExhausted> exhausted;
      if (c.exhausted) exhausted.emplace();
      call(m, u"_addtobuffer", {bytes(body)});
    }
    expectFailure(c.error, std::string("The upload's file could not be made: ") + std::strerror(c.error));
    // The existing folder is the one searched in each case, so a file made after cutting the third
    // name at its zero would be found here.
    EXPECT_EQ(filesIn(dir.path()), 0u) << c.folder;
    EXPECT_EQ(openDescriptors(), descriptors) << c.folder;
  }
}

TEST_F(MimeTest, ACopyHasNoReader) {
  protean m = multipart();
  protean copy = h.keep(prim_ascopy(h.slot(), m));
  call(copy, u"getparts");
  expectFailure(-1, "Must call create first");
  EXPECT_EQ(call(copy, u"ismultipart"), no());
  EXPECT_EQ(call(m, u"ismultipart"), yes());
}

TEST_F(MimeTest, MakingAReaderAgainDeletesTheEarlierOnesUploads) {
  protean m = multipart();
  add(m, multipartBody("X", {upload("f", "up", "data")}));
  EXPECT_EQ(filesIn(dir.path()), 1u);
  // Creating again on the same object replaces its reader, and the earlier upload's file must be
  // gone as soon as the call returns.
  call(m, u"oncreate", {str("text/plain"), i(3)});
  expectNoFailure();
  EXPECT_EQ(filesIn(dir.path()), 0u);
  EXPECT_EQ(call(m, u"ismultipart"), no());
}

TEST_F(MimeTest, CollectedReadersLeaveNoDescriptorOrFile) {
  const int descriptors = openDescriptors();
  // The body stops inside the upload with no closing boundary, so the upload's file is still open
  // when the reader is dropped.
  const std::string opened = "--X\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nopen";
  for (int n = 0; n < 1000; ++n) {
    protean m = unbound(u"mime_reader", {str("multipart/form-data; boundary=X"), str(dir.path()), i(0)});
    call(m, u"_addtobuffer", {bytes(opened)});
    // Each open upload holds a descriptor until its reader is collected.
    if (n % 100 == 99) (*h.slot())->pool.collect();
  }
  unbound(u"mime_reader");  // the last reader leaves the result slot
  (*h.slot())->pool.collect();
  EXPECT_EQ(filesIn(dir.path()), 0u);
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
