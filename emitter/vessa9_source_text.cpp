// Source text reading shared by the compiler driver, compile-time includes
// and the in-process driver.
#include "emitter/vessa9_source_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

// The first-line rule over the raw bytes.
std::string withoutInterpreterLine(std::string_view bytes) {
  size_t lineEnd = bytes.find('\n');
  std::string_view first = bytes.substr(0, lineEnd);
  // With no line end the whole input is the first line and the rest is empty, so a lone "#!" line
  // gives empty text.
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : bytes.substr(lineEnd + 1);
  std::string text;
  if (first.substr(0, 2) != "#!") {
    // One byte more than the input, for the line end added when there is none: "abc" becomes
    // "abc\n", and empty input becomes "\n".
    text.reserve(bytes.size() + 1);
    text.append(first);
    text.push_back('\n');
  }
  text.append(rest);
  return text;
}

bool toUTF8(const std::string& bytes, std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  ucsdet_setText(detector, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  const UCharsetMatch* match = ucsdet_detect(detector, &status);
  const char* charset = match ? ucsdet_getName(match, &status) : nullptr;
  // ICU calls do nothing once status holds a failure, so one check here covers the whole chain.
  if (U_FAILURE(status) || !charset) {
    ucsdet_close(detector);
    return false;
  }
  icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), charset);
  // Closed only after decoding, because the detector owns the match that charset came from.
  ucsdet_close(detector);
  // A byte-order mark, which ICU's UTF-8 and UTF-16LE/BE converters keep,
  // never reaches the parser, whatever the encoding it marks.
  if (decoded.length() > 0 && decoded.charAt(0) == 0xFEFF) decoded.remove(0, 1);
  // toUTF8String appends, so old content must go first.
  utf8.clear();
  decoded.toUTF8String(utf8);
  return true;
}

}  // namespace

bool readFileBytes(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Opening a folder read-only succeeds, so it has to be refused here.
  bool read = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  std::string content;
  char block[65536];
  while (read) {
    // The local flag hides the system call's name, hence the qualifier.
    ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) {
      content.append(block, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // An interrupted read is tried again; another error ends the loop and discards the content.
      read = false;
    }
  }
  close(fd);
  // Swapped only on success, so a failed read leaves the caller's bytes as they were.
  if (read) bytes.swap(content);
  return read;
}

bool decodeSourceText(const std::string& bytes, std::string& text) {
  std::string raw = withoutInterpreterLine(bytes);
  if (raw.empty()) {
    text.clear();
    return true;
  }
  return toUTF8(raw, text);
}
