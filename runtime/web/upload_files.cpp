// The registry of live upload files and its exit handler.
#include "runtime/web/upload_files.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

struct OwnedUploads {
  std::mutex lock;
  std::unordered_map<std::string, pid_t> paths;  // each with the process that made it
};

void removeOwnedUploads();

// Never destroyed, so the exit handler finds it whatever order the static
// destructors run in.
OwnedUploads& ownedUploads() {
  static OwnedUploads* owned = [] {
    auto* made = new OwnedUploads;
    std::atexit(&removeOwnedUploads);
    return made;
  }();
  return *owned;
}

void removeOwnedUploads() {
  OwnedUploads& owned = ownedUploads();
  const pid_t self = getpid();
  std::lock_guard<std::mutex> hold(owned.lock);
  for (const auto& [path, maker] : owned.paths)
    if (maker == self) ::unlink(path.c_str());
  owned.paths.clear();
}

}  // namespace

void uploadFileOwned(const std::string& path) {
  OwnedUploads& owned = ownedUploads();
  std::lock_guard<std::mutex> hold(owned.lock);
  owned.paths[path] = getpid();
}

void uploadFileReleased(const std::string& path) {
  OwnedUploads& owned = ownedUploads();
  std::lock_guard<std::mutex> hold(owned.lock);
  owned.paths.erase(path);
}
