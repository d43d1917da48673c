// The multipart/form-data reader: splits a request body fed in chunks of any
// size into parts, keeps form fields in memory, streams uploads into files
// of their own and picks out the upload-tracking id. Knows no script values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <string_view>

class VP9POSTReader {
 public:
  static constexpr const char* kMultiPartForm = "multipart/form-data";
  static constexpr const char* kBoundary = "boundary";
  static constexpr const char* kContentDisposition = "Content-Disposition";
  static constexpr const char* kContentType = "Content-Type";
  static constexpr const char* kVessaTempPrefix = "vessa";
  static constexpr const char* kUploadExtension = ".uld";
  static constexpr const char* kTrackerField = "_vessa_upload_tracker_id";
  static constexpr const char* kSizeExceeded = "UPLOAD SIZE EXCEEDED";
  // A longer header line is skipped to its CR LF unread, so that what is
  // held back between chunks stays bounded.
  static constexpr size_t kMaxHeaderLine = 16 * 1024;

  enum State : int32_t {
    state_not_multipart = 0,
    state_boundary = 1,
    state_headers = 2,
    state_field = 3,
    state_file = 4,
    state_closed = 5,
  };

  struct Part {
    std::string name;
    std::string value;
    std::FILE* file = nullptr;  // the open upload file while its data is written
    uint64_t size = 0;
    std::string contentType;
    std::string fileName;
    std::string tempFileName;
    // The temporary file as made, so that one moved away, and another file
    // that took its name since, is not deleted.
    dev_t device = 0;
    ino_t inode = 0;
  };

  // The content type may be null. The upload folder is taken whole: one
  // holding a NUL names no folder, since the text before the NUL names
  // another, so its uploads fail with EINVAL.
  VP9POSTReader(const char* contentType, std::string uploadFolder);
  ~VP9POSTReader();
  VP9POSTReader(const VP9POSTReader&) = delete;
  VP9POSTReader& operator=(const VP9POSTReader&) = delete;

  // Feeds the next chunk; answers the state after it, or -1 for bytes after
  // the closing boundary or after a Reset inside a part. A reader that is
  // not multipart keeps the bytes pending and answers 0.
  int32_t AddToBuffer(const char* bytes, size_t count);
  // Closes and deletes every part's file and drops the parts, the pending
  // bytes and the boundary; the state, flags and tracking id stay.
  void Reset();

  // Percent-encodes in place; answers 0 for an empty text, else 1.
  static int EncodeURL(std::string& text);
  static bool IsUploadedFile(const std::string& path);

  int32_t maxFileSize = -1;  // negative: no limit
  bool isMultipart = false;
  int32_t state = state_not_multipart;
  bool gotFileUpload = false;
  bool trackingIdFound = false;
  // The errno of the first upload whose file could not be made or written
  // whole (the process out of descriptors, a full disk), whose bytes were
  // dropped; else 0. Reset clears it.
  int uploadError = 0;
  std::string trackingId;
  std::list<Part> parts;
  std::string uploadFolder;

 private:
  // Each step consumes from the front of the input or answers false to hold
  // the rest back until more arrives.
  bool atBoundary(std::string_view& in);
  bool inHeaders(std::string_view& in);
  bool inField(std::string_view& in);
  bool inFile(std::string_view& in);

  // How the bytes at a CR that may end a part stand.
  enum class PartEnd { no, undecided, yes };
  PartEnd partEndAt(std::string_view in) const;
  void header(std::string_view line);
  void openUploadFile(Part& part);
  void writeUpload(Part& part, const char* data, size_t n);
  // False when the close could not write the bytes still buffered.
  static bool closeFile(Part& part);
  static void discardFile(Part& part);

  std::string pending_;
  std::string boundary_;
  bool skippingLine_ = false;  // inside a header line over the cap
  size_t headerScanned_ = 0;   // bytes of the pending header line known to hold no CR LF
};
