// The multipart/form-data reader. Bytes that could still turn out to begin a
// part's end (a CR, CR LF and a leading piece of the boundary) or an
// incomplete header line are held back until the next chunk decides them.
#include "runtime/web/POSTReader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/text/vessa9_ascii.h"
#include "runtime/web/upload_files.h"

namespace {

// Every character of the name matches the word at its position, ignoring
// case: an empty name, or any leading piece of the word.
bool isLeadingPiece(std::string_view name, std::string_view word) {
  return name.size() <= word.size() && equalsIgnoringCase(name, word.substr(0, name.size()));
}

size_t findIgnoringCase(std::string_view text, std::string_view word, size_t from) {
  for (size_t at = from; at + word.size() <= text.size(); ++at)
    if (equalsIgnoringCase(text.substr(at, word.size()), word)) return at;
  return std::string_view::npos;
}

// The value of the first `key=` in the line, ignoring the key's case: from
// the second character after the "=" (past an opening quote) to the next
// quote or the line's end; empty where the line ends sooner.
void appendParameter(std::string_view line, std::string_view key, std::string& out) {
  for (size_t at = 0; (at = findIgnoringCase(line, key, at)) != std::string_view::npos; ++at) {
    size_t equals = at + key.size();
    if (equals >= line.size() || line[equals] != '=') continue;
    size_t from = equals + 2;
    if (from >= line.size()) return;
    size_t to = line.find('"', from);
    out.append(line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
    return;
  }
}

bool isUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!' || c == '(' ||
         c == ')' || c == '*' || c == '-' || c == '.' || c == '_';
}

}  // namespace

VP9POSTReader::VP9POSTReader(const char* contentType, std::string folder) : uploadFolder(std::move(folder)) {
  if (!contentType || !std::strstr(contentType, kMultiPartForm)) return;
  isMultipart = true;
  state = state_boundary;
  const char* named = std::strstr(contentType, kBoundary);
  if (!named) return;
  // The "=" after the word is skipped unread.
  const size_t from = std::strlen(kBoundary) + 1;
  boundary_ = "--";
  if (std::strlen(named) > from) boundary_ += named + from;
}

VP9POSTReader::~VP9POSTReader() { Reset(); }

void VP9POSTReader::Reset() {
  for (Part& part : parts) discardFile(part);
  parts.clear();
  pending_.clear();
  boundary_.clear();
  uploadError = 0;
  skippingLine_ = false;
  headerScanned_ = 0;
}

bool VP9POSTReader::closeFile(Part& part) {
  const bool closed = !part.file || std::fclose(part.file) == 0;
  part.file = nullptr;
  return closed;
}

void VP9POSTReader::discardFile(Part& part) {
  closeFile(part);
  if (part.tempFileName.empty()) return;
  uploadFileReleased(part.tempFileName);
  struct stat now;
  if (::lstat(part.tempFileName.c_str(), &now) != 0) return;
  if (now.st_dev == part.device && now.st_ino == part.inode) ::unlink(part.tempFileName.c_str());
}

int32_t VP9POSTReader::AddToBuffer(const char* bytes, size_t count) {
  if (!isMultipart) {
    pending_.append(bytes, count);
    return state_not_multipart;
  }
  if (count == 0) return state;
  if (state == state_closed) return -1;
  // A reset inside a part dropped the part that these bytes would go to.
  if (parts.empty() && state != state_boundary) return -1;
  std::string_view in(bytes, count);
  if (!pending_.empty()) {
    pending_.append(bytes, count);
    in = pending_;
  }
  while (!in.empty()) {
    bool consumed = false;
    switch (state) {
      case state_boundary:
        consumed = atBoundary(in);
        if (state == state_closed) {
          // Whatever followed the closing boundary in this chunk is dropped.
          pending_.clear();
          return state_closed;
        }
        break;
      case state_headers:
        consumed = inHeaders(in);
        break;
      case state_field:
        consumed = inField(in);
        break;
      default:
        consumed = inFile(in);
        break;
    }
    if (!consumed) {
      // Held back in place when the bytes are already pending, so that a
      // line fed a byte at a time is not copied again with each byte.
      if (!pending_.empty() && in.data() >= pending_.data() && in.data() < pending_.data() + pending_.size())
        pending_.erase(0, static_cast<size_t>(in.data() - pending_.data()));
      else
        pending_.assign(in);
      return state;
    }
  }
  pending_.clear();
  return state;
}

bool VP9POSTReader::atBoundary(std::string_view& in) {
  // Entered only where the boundary was found, or at the body's start.
  if (in.size() < boundary_.size() + 2) return false;
  in.remove_prefix(boundary_.size());
  if (in.substr(0, 2) == "--") {
    state = state_closed;
    return true;
  }
  state = state_headers;
  parts.emplace_back();
  in.remove_prefix(2);
  return true;
}

bool VP9POSTReader::inHeaders(std::string_view& in) {
  // A line held back was searched already, up to its last byte.
  size_t end = in.find("\r\n", headerScanned_);
  if (end == std::string_view::npos) {
    // A last CR may begin the line's end rather than belong to the line.
    const bool lastIsCR = in.back() == '\r';
    if (!skippingLine_ && in.size() - lastIsCR <= kMaxHeaderLine) {
      headerScanned_ = in.size() - 1;
      return false;
    }
    headerScanned_ = 0;
    // Over the cap: drop the line's bytes so far, keeping that CR.
    skippingLine_ = true;
    in.remove_prefix(in.size() - lastIsCR);
    return !lastIsCR;
  }
  headerScanned_ = 0;
  std::string_view line = in.substr(0, end);
  in.remove_prefix(end + 2);
  if (skippingLine_ || line.size() > kMaxHeaderLine) {
    skippingLine_ = false;
    return true;
  }
  if (!line.empty()) {
    header(line);
    return true;
  }
  Part& part = parts.back();
  if (part.fileName.empty()) {
    state = state_field;
  } else {
    openUploadFile(part);
    state = state_file;
  }
  return true;
}

void VP9POSTReader::header(std::string_view line) {
  Part& part = parts.back();
  std::string_view name = line.substr(0, line.find(':'));
  if (isLeadingPiece(name, kContentDisposition)) {
    appendParameter(line, "name", part.name);
    appendParameter(line, "filename", part.fileName);
  } else if (isLeadingPiece(name, kContentType)) {
    // After the name, the colon and one space.
    constexpr size_t kValueAt = 14;
    if (line.size() > kValueAt) part.contentType.append(line.substr(kValueAt));
  }
}

VP9POSTReader::PartEnd VP9POSTReader::partEndAt(std::string_view in) const {
  if (in.size() < 2) return PartEnd::undecided;
  if (in[1] != '\n') return PartEnd::no;
  std::string_view rest = in.substr(2);
  if (rest.size() >= boundary_.size())
    return rest.substr(0, boundary_.size()) == boundary_ ? PartEnd::yes : PartEnd::no;
  return std::string_view(boundary_).substr(0, rest.size()) == rest ? PartEnd::undecided : PartEnd::no;
}

bool VP9POSTReader::inField(std::string_view& in) {
  Part& part = parts.back();
  const void* cr = std::memchr(in.data(), '\r', in.size());
  size_t at = cr ? static_cast<const char*>(cr) - in.data() : in.size();
  part.value.append(in.substr(0, at));
  in.remove_prefix(at);
  if (in.empty()) return true;
  switch (partEndAt(in)) {
    case PartEnd::undecided:
      return false;
    case PartEnd::no:
      part.value.push_back('\r');
      in.remove_prefix(1);
      return true;
    case PartEnd::yes:
      break;
  }
  in.remove_prefix(2);
  state = state_boundary;
  if (!trackingIdFound && part.name == kTrackerField) {
    trackingId = part.value;
    trackingIdFound = true;
  }
  return true;
}

bool VP9POSTReader::inFile(std::string_view& in) {
  Part& part = parts.back();
  // The longest run that cannot begin the part's end goes out in one write.
  size_t run = 0;
  PartEnd end = PartEnd::no;
  while (run < in.size()) {
    const void* cr = std::memchr(in.data() + run, '\r', in.size() - run);
    if (!cr) {
      run = in.size();
      break;
    }
    size_t at = static_cast<const char*>(cr) - in.data();
    end = partEndAt(in.substr(at));
    if (end != PartEnd::no) {
      run = at;
      break;
    }
    run = at + 1;
  }
  if (run > 0) {
    writeUpload(part, in.data(), run);
    in.remove_prefix(run);
    return true;
  }
  if (end == PartEnd::undecided) return false;
  // The bytes still buffered go out at the close: a failure there loses
  // them as a short write does.
  if (!closeFile(part) && !uploadError) uploadError = errno ? errno : EIO;
  in.remove_prefix(2);
  state = state_boundary;
  return true;
}

void VP9POSTReader::openUploadFile(Part& part) {
  if (uploadFolder.find('\0') != std::string::npos) {
    if (!uploadError) uploadError = EINVAL;
    return;
  }
  std::string path = uploadFolder + "/" + kVessaTempPrefix + "XXXXXX" + kUploadExtension;
  // Created 0600 and close-on-exec under a name no one else can take.
  int fd = mkostemps(path.data(), static_cast<int>(std::strlen(kUploadExtension)), O_CLOEXEC);
  struct stat made;
  if (fd >= 0) part.file = ::fstat(fd, &made) == 0 ? fdopen(fd, "w+b") : nullptr;
  if (!part.file) {
    // The upload's bytes are dropped; the error stays for the caller.
    if (!uploadError) uploadError = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    return;
  }
  part.tempFileName = path;
  part.device = made.st_dev;
  part.inode = made.st_ino;
  uploadFileOwned(path, made.st_dev, made.st_ino);
}

void VP9POSTReader::writeUpload(Part& part, const char* data, size_t n) {
  if (!part.file) return;
  const size_t written = std::fwrite(data, 1, n, part.file);
  part.size += written;
  // A short write (a full disk) loses bytes as a file not made does.
  if (written < n && !uploadError) uploadError = errno ? errno : EIO;
  if (maxFileSize >= 0 && part.size > static_cast<uint64_t>(maxFileSize)) {
    discardFile(part);
    part.tempFileName.clear();
    part.contentType = kSizeExceeded;
    part.size = 0;
    return;
  }
  gotFileUpload = true;
}

int VP9POSTReader::EncodeURL(std::string& text) {
  if (text.empty()) return 0;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  text.swap(out);
  return 1;
}

bool VP9POSTReader::IsUploadedFile(const std::string& path) { return path.find(kVessaTempPrefix) != std::string::npos; }
