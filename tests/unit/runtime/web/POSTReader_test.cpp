// The multipart reader: chunks split anywhere, the tracking id, the upload
// size limit, header and parameter parsing, the closing boundary, the
// upload files' mode, what is deleted, their removal at exit and the bounds
// of what it reads.
#include "runtime/web/POSTReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/web/web_test_support.h"

namespace {

const char* const kContentType = "multipart/form-data; boundary=XyZ";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a reader made of a body, upload contents included.
struct ReaderOutcome {
  int32_t state = 0;
  std::vector<std::string> parts;
  std::string trackingId;
  bool trackingIdFound = false;
  bool operator==(const ReaderOutcome&) const = default;
};

ReaderOutcome readerOutcomeOf(VP9POSTReader& r) {
  ReaderOutcome o;
  o.state = r.state;
  for (const VP9POSTReader::Part& p : r.parts) {
    std::string file = p.tempFileName.empty() ? "" : fileText(p.tempFileName);
    o.parts.push_back(p.name + "|" + p.value + "|" + p.contentType + "|" + p.fileName + "|" + std::to_string(p.size) +
                      "|" + file);
  }
  o.trackingId = r.trackingId;
  o.trackingIdFound = r.trackingIdFound;
  return o;
}

class POSTReaderTest : public ::testing::Test {
 protected:
  ScratchDir dir;

  // Feeds the body in chunks that end at the given positions.
  ReaderOutcome feed(const std::string& body, const std::vector<size_t>& cuts, int32_t maxFileSize = -1) {
    VP9POSTReader r(kContentType, dir.path().c_str());
    r.maxFileSize = maxFileSize;
    size_t from = 0;
    for (size_t cut : cuts) {
      r.AddToBuffer(body.data() + from, cut - from);
      from = cut;
    }
    r.AddToBuffer(body.data() + from, body.size() - from);
    return readerOutcomeOf(r);
  }
};

std::string mixedBody() {
  return multipartBody("XyZ",
                       {formField("a", "1\r\nstill a\r\n--Xy not yet"), formField("_vessa_upload_tracker_id", "abc"),
                        upload("f", "one.txt", "line\r\n\r\n--XyQ\rtail\r"), formField("last", "")});
}

TEST_F(POSTReaderTest, ABodySplitAnywhereGivesWhatOneChunkGives) {
  const std::string body = mixedBody();
  const ReaderOutcome whole = feed(body, {});
  EXPECT_EQ(whole.state, VP9POSTReader::state_closed);
  ASSERT_EQ(whole.parts.size(), 4u);
  EXPECT_EQ(whole.parts[0], "a|1\r\nstill a\r\n--Xy not yet|||0|");
  EXPECT_EQ(whole.parts[2], "f||application/octet-stream|one.txt|19|line\r\n\r\n--XyQ\rtail\r");
  EXPECT_EQ(whole.trackingId, "abc");
  for (size_t cut = 1; cut < body.size(); ++cut) ASSERT_EQ(feed(body, {cut}), whole) << "split at " << cut;
  std::vector<size_t> everyByte;
  for (size_t cut = 1; cut < body.size(); ++cut) everyByte.push_back(cut);
  EXPECT_EQ(feed(body, everyByte), whole) << "a byte at a time";
  EXPECT_EQ(filesIn(dir.path()), 0u) << "each reader deletes its uploads";
}

TEST_F(POSTReaderTest, TheFirstTrackerFieldSetsTheTrackingId) {
  ReaderOutcome two = feed(multipartBody("XyZ", {formField("_vessa_upload_tracker_id", "abc"),
                                                 formField("_vessa_upload_tracker_id", "xyz")}),
                           {});
  EXPECT_TRUE(two.trackingIdFound);
  EXPECT_EQ(two.trackingId, "abc");
  ReaderOutcome asUpload = feed(multipartBody("XyZ", {upload("_vessa_upload_tracker_id", "t.txt", "abc")}), {});
  EXPECT_FALSE(asUpload.trackingIdFound);
  EXPECT_EQ(asUpload.trackingId, "");
}

TEST_F(POSTReaderTest, UploadsOverTheLimitAreDeletedAndReadingGoesOn) {
  VP9POSTReader r(kContentType, dir.path().c_str());
  r.maxFileSize = 10;
  std::string body = multipartBody("XyZ", {upload("ten", "a", std::string(10, 't')),
                                           upload("eleven", "b", std::string(11, 'e')), formField("x", "y")});
  EXPECT_EQ(r.AddToBuffer(body.data(), body.size()), VP9POSTReader::state_closed);
  ASSERT_EQ(r.parts.size(), 3u);
  auto p = r.parts.begin();
  EXPECT_EQ(p->size, 10u);
  EXPECT_EQ(fileText(p->tempFileName), std::string(10, 't'));
  ++p;
  EXPECT_EQ(p->contentType, "UPLOAD SIZE EXCEEDED");
  EXPECT_EQ(p->tempFileName, "");
  EXPECT_EQ(p->size, 0u);
  ++p;
  EXPECT_EQ(p->value, "y");
  EXPECT_EQ(filesIn(dir.path()), 1u);
  EXPECT_TRUE(r.gotFileUpload);
}

TEST_F(POSTReaderTest, WithLimitZeroOnlyAnEmptyUploadStays) {
  VP9POSTReader r(kContentType, dir.path().c_str());
  r.maxFileSize = 0;
  std::string body = multipartBody("XyZ", {upload("empty", "e", ""), upload("full", "f", "x")});
  r.AddToBuffer(body.data(), body.size());
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_FALSE(r.parts.front().tempFileName.empty());
  EXPECT_EQ(fileText(r.parts.front().tempFileName), "");
  EXPECT_EQ(r.parts.back().contentType, "UPLOAD SIZE EXCEEDED");
  EXPECT_EQ(filesIn(dir.path()), 1u);
}

struct HeaderCase {
  std::string headers;  // the part's header lines, each with its CR LF
  std::string name;
  std::string fileName;
  std::string contentType;
};

TEST_F(POSTReaderTest, HeaderLinesAndTheirParameters) {
  const std::string tooLong = "X-Long: " + std::string(VP9POSTReader::kMaxHeaderLine + 100, 'l') + "\r\n";
  const std::string opening = "Content-Disposition: form-data; name=\"";
  const std::string atCap(VP9POSTReader::kMaxHeaderLine - opening.size() - 1, 'c');
  const HeaderCase cases[] = {
      {"content-type:text/plain\r\nContent-Disposition: form-data; name=\"n\"\r\n", "n", "", "ext/plain"},
      {"Content-Disposition: form-data; name=abc\r\n", "bc", "", ""},
      {"Content-Disposition: form-data; filename=\"f.txt\"; name=\"n\"\r\n", "f.txt", "f.txt", ""},
      {"Content-Disp: form-data; name=\"short\"\r\nX-Other: name=\"no\"\r\n", "short", "", ""},
      // A parameter or line that ends where its value would begin is empty.
      {"Content-Disposition: form-data; name=\r\nContent-Type: \r\n", "", "", ""},
      {"Content-Disposition: form-data; name=\"\r\n", "", "", ""},
      // A line over the cap is skipped to its end, the next one still read.
      {tooLong + "Content-Disposition: form-data; name=\"kept\"\r\n", "kept", "", ""},
      {"Content-Disposition: form-data; name=\"" + std::string(VP9POSTReader::kMaxHeaderLine, 'n') + "\"\r\n", "", "",
       ""},
      // A line as long as the cap is read, also when a chunk ends at its CR.
      {opening + atCap + "\"\r\n", atCap, "", ""},
  };
  for (const HeaderCase& c : cases) {
    const std::string body = "--XyZ\r\n" + c.headers + "\r\nvalue\r\n--XyZ--";
    for (size_t chunk : {body.size(), size_t{1000}, size_t{1}}) {
      VP9POSTReader r(kContentType, dir.path().c_str());
      int32_t last = 0;
      for (size_t at = 0; at < body.size(); at += chunk)
        last = r.AddToBuffer(body.data() + at, std::min(chunk, body.size() - at));
      EXPECT_EQ(last, VP9POSTReader::state_closed) << c.headers.substr(0, 60);
      ASSERT_EQ(r.parts.size(), 1u);
      EXPECT_EQ(r.parts.front().name, c.name) << c.headers.substr(0, 60);
      EXPECT_EQ(r.parts.front().fileName, c.fileName) << c.headers.substr(0, 60);
      EXPECT_EQ(r.parts.front().contentType, c.contentType) << c.headers.substr(0, 60);
    }
  }
}

TEST_F(POSTReaderTest, BoundaryParameterAndTheClosingBoundary) {
  // The boundary starts two characters after its word; a quoted one keeps
  // its quotes and never matches.
  VP9POSTReader quoted("multipart/form-data; boundary=\"XyZ\"", dir.path().c_str());
  std::string body = multipartBody("XyZ", {formField("a", "1"), formField("b", "2")});
  EXPECT_EQ(quoted.AddToBuffer(body.data(), body.size()), VP9POSTReader::state_field);
  EXPECT_EQ(quoted.parts.size(), 1u);
  for (const char* ending : {"multipart/form-data; boundary", "multipart/form-data; boundary="}) {
    VP9POSTReader r(ending, dir.path().c_str());
    EXPECT_TRUE(r.isMultipart);
    std::string bare = "--\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n----";
    EXPECT_EQ(r.AddToBuffer(bare.data(), bare.size()), VP9POSTReader::state_closed) << ending;
  }
  VP9POSTReader r(kContentType, dir.path().c_str());
  EXPECT_EQ(r.AddToBuffer("", 0), VP9POSTReader::state_boundary);
  EXPECT_EQ(r.AddToBuffer(body.data(), body.size()), VP9POSTReader::state_closed);
  EXPECT_EQ(r.AddToBuffer("", 0), VP9POSTReader::state_closed);
  EXPECT_EQ(r.AddToBuffer("x", 1), -1);
  VP9POSTReader plain("text/plain", dir.path().c_str());
  EXPECT_FALSE(plain.isMultipart);
  EXPECT_EQ(plain.AddToBuffer(body.data(), body.size()), VP9POSTReader::state_not_multipart);
  EXPECT_TRUE(plain.parts.empty());
}

TEST_F(POSTReaderTest, UploadFilesAre0600AndCloseOnExec) {
  mode_t saved = umask(0);
  VP9POSTReader r(kContentType, dir.path().c_str());
  std::string start = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\ndata";
  r.AddToBuffer(start.data(), start.size());
  ASSERT_EQ(r.parts.size(), 1u);
  const VP9POSTReader::Part& part = r.parts.front();
  ASSERT_NE(part.file, nullptr);
  EXPECT_TRUE(isCloseOnExec(fileno(part.file)));
  const std::string rest = "\r\n--XyZ--";
  r.AddToBuffer(rest.data(), rest.size());
  umask(saved);
  EXPECT_EQ(part.file, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(part.tempFileName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(part.tempFileName.rfind(dir.path() + "/vessa", 0), 0u);
  EXPECT_EQ(part.tempFileName.substr(part.tempFileName.size() - 4), ".uld");
  EXPECT_TRUE(VP9POSTReader::IsUploadedFile(part.tempFileName));
  EXPECT_FALSE(VP9POSTReader::IsUploadedFile("/tmp/other.uld"));
}

TEST_F(POSTReaderTest, ResetAndTheDestructorDeleteUploadsAndCloseTheirFiles) {
  const int descriptors = openDescriptors();
  {
    VP9POSTReader r(kContentType, dir.path().c_str());
    std::string open = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\npartial";
    r.AddToBuffer(open.data(), open.size());
    EXPECT_EQ(filesIn(dir.path()), 1u);
    EXPECT_EQ(openDescriptors(), descriptors + 1);
    r.Reset();
    EXPECT_EQ(filesIn(dir.path()), 0u);
    EXPECT_TRUE(r.parts.empty());
  }
  {
    VP9POSTReader r(kContentType, dir.path().c_str());
    std::string body = multipartBody("XyZ", {upload("f", "x", "kept until the reader goes")});
    r.AddToBuffer(body.data(), body.size());
    EXPECT_EQ(filesIn(dir.path()), 1u);
  }
  EXPECT_EQ(filesIn(dir.path()), 0u);
  EXPECT_EQ(openDescriptors(), descriptors);
}

// The bytes of an upload still in the file's buffer when its part ends go
// out at the close; a close that cannot write them loses them as a short
// write does. Files over a size limit of the process stand for a full disk.
TEST_F(POSTReaderTest, AnUploadWhoseCloseCannotWriteItsBytesIsKeptAsAnError) {
  VP9POSTReader r(kContentType, dir.path().c_str());
  const std::string body = multipartBody("XyZ", {upload("f", "x", std::string(100, 'u')), formField("a", "1")});
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 10;
  auto* signal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t state = r.AddToBuffer(body.data(), body.size());
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, signal);
  EXPECT_EQ(state, VP9POSTReader::state_closed);
  EXPECT_EQ(r.uploadError, EFBIG);
}

// A reset inside a part's headers, a field or an upload dropped the part
// the next bytes would go to: they are taken as bytes after the end.
TEST_F(POSTReaderTest, AReaderResetInsideAPartTakesNoMoreBytes) {
  const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"";
  const std::string more = "more bytes\r\n\r\nand more\r\n--XyZ--\r\n";
  for (const std::string& begun : {head, head + "\r\n\r\nval", head + "; filename=\"x\"\r\n\r\ndata"}) {
    VP9POSTReader r(kContentType, dir.path().c_str());
    r.AddToBuffer(begun.data(), begun.size());
    r.Reset();
    EXPECT_EQ(r.AddToBuffer(more.data(), more.size()), -1) << begun;
    EXPECT_TRUE(r.parts.empty()) << begun;
    EXPECT_EQ(filesIn(dir.path()), 0u) << begun;
  }
}

// An upload moved away is left where it went, and so is a file that took
// its name since; only the file the reader made is deleted.
TEST_F(POSTReaderTest, ResetLeavesAMovedUploadAndAFileThatTookItsName) {
  VP9POSTReader r(kContentType, dir.path().c_str());
  std::string body = multipartBody("XyZ", {upload("f", "x", "moved"), upload("g", "y", "deleted")});
  r.AddToBuffer(body.data(), body.size());
  ASSERT_EQ(r.parts.size(), 2u);
  const std::string made = r.parts.front().tempFileName, moved = dir.path() + "/moved";
  ASSERT_EQ(std::rename(made.c_str(), moved.c_str()), 0);
  std::ofstream(made) << "another's";
  r.Reset();
  EXPECT_EQ(fileText(moved), "moved");
  EXPECT_EQ(fileText(made), "another's");
  EXPECT_EQ(filesIn(dir.path()), 2u);
}

// Run by the test below in a child of its own: readers that are never
// destroyed, one upload whole and one cut short, then the process exits.
TEST(POSTReaderChild, ExitsWhileReadersHoldUploads) {
  if (!inChildTest()) GTEST_SKIP();
  const char* folder = std::getenv("POST_READER_TEST_FOLDER");
  auto* whole = new VP9POSTReader(kContentType, folder);
  std::string body = multipartBody("XyZ", {upload("f", "x", "whole")});
  whole->AddToBuffer(body.data(), body.size());
  auto* cut = new VP9POSTReader(kContentType, folder);
  std::string open = "--XyZ\r\nContent-Disposition: form-data; name=\"g\"; filename=\"y\"\r\n\r\npartial";
  cut->AddToBuffer(open.data(), open.size());
  std::printf("%zu files\n", filesIn(folder));
  std::fflush(stdout);
  std::exit(0);
}

TEST_F(POSTReaderTest, UploadsStillHeldAtExitAreDeleted) {
  const std::string out =
      runChildTest("POSTReaderChild.ExitsWhileReadersHoldUploads", {{"POST_READER_TEST_FOLDER", dir.path().c_str()}});
  // The child's own line comes last, after the test framework's.
  EXPECT_TRUE(out.ends_with("\n2 files\n")) << out;
  EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST_F(POSTReaderTest, EncodeURLKeepsOnlyTheUnreservedBytes) {
  std::string text = "a b~";
  EXPECT_EQ(VP9POSTReader::EncodeURL(text), 1);
  EXPECT_EQ(text, "a%20b%7e");
  std::string kept = "AZaz09!()*-._";
  VP9POSTReader::EncodeURL(kept);
  EXPECT_EQ(kept, "AZaz09!()*-._");
  std::string bytes("\x01\xff/", 3);
  VP9POSTReader::EncodeURL(bytes);
  EXPECT_EQ(bytes, "%01%ff%2f");
  std::string empty;
  EXPECT_EQ(VP9POSTReader::EncodeURL(empty), 0);
}

}  // namespace
