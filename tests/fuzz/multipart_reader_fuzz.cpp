// libFuzzer target: a multipart body fed in pieces the input chooses gives
// the parts, values, upload contents and tracking id that the unsplit body
// gives, and leaves no upload file behind.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/web/POSTReader.h"
#include "tests/fuzz/split_points.h"

namespace {

// Made once per process and removed at its exit; every reader empties it.
struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/vessa_multipart_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path = pattern;
  }
  ~Folder() { rmdir(path.c_str()); }
};

const std::string& uploadFolder() {
  static const Folder folder;
  return folder.path;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool folderIsEmpty() {
  DIR* d = opendir(uploadFolder().c_str());
  if (!d) return false;
  bool empty = true;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') empty = false;
  closedir(d);
  return empty;
}

std::string readAll(const std::vector<std::string_view>& body, int32_t maxFileSize) {
  VP9POSTReader reader("multipart/form-data; boundary=B", uploadFolder().c_str());
  reader.maxFileSize = maxFileSize;
  for (std::string_view piece : body) reader.AddToBuffer(piece.data(), piece.size());
  // Under a limit the flag tells whether some write stayed within it, which
  // depends on where the pieces end.
  std::string text = std::to_string(reader.state) + (maxFileSize < 0 && reader.gotFileUpload ? "+" : "-");
  if (reader.trackingIdFound) text += "id=" + reader.trackingId;
  for (const VP9POSTReader::Part& p : reader.parts) {
    text += "\n" + p.name + "|" + p.value + "|" + p.contentType + "|" + p.fileName + "|" + std::to_string(p.size);
    if (!p.tempFileName.empty()) text += "|" + fileText(p.tempFileName);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the limit: none, or 0 to 126 bytes.
  const int32_t maxFileSize = data[0] == 0xff ? -1 : data[0] % 127;
  SplitInput in = splitInput(data + 1, size - 1);
  if (readAll(pieces(in, false), maxFileSize) != readAll(pieces(in, true), maxFileSize)) std::abort();
  if (!folderIsEmpty()) std::abort();
  return 0;
}
