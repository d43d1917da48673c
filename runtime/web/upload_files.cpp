// The registry of live upload files and its exit handler.
#include "runtime/web/upload_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

// The device and inode let the exit handler tell the recorded file from a later one under the same
// name; the maker's pid matters because a forked child inherits both this map and the exit
// handler.
struct OwnedUpload {
  pid_t maker;
  dev_t device;
  ino_t inode;
};

struct OwnedUploads {
  std::mutex lock;
  std::unordered_map<std::string, OwnedUpload> paths;
};

void removeOwnedUploads();

// Never destroyed, so the exit handler finds it whatever order the static
// destructors run in.
OwnedUploads& ownedUploads() {
  static OwnedUploads* owned = [] {
    auto* made = new OwnedUploads;
    // Registered inside the static's initializer, so it runs once per process image however many
    // uploads are recorded.
    std::atexit(&removeOwnedUploads);
    return made;
  }();
  return *owned;
}

void removeOwnedUploads() {
  OwnedUploads& owned = ownedUploads();
  const pid_t self = getpid();
  std::lock_guard<std::mutex> hold(owned.lock);
  for (const auto& [path, made] : owned.paths) {
    struct stat now;
    // lstat does not follow links, so a symbolic link now at the path is compared by its own inode
    // and left alone.
    if (made.maker == self && ::lstat(path.c_str(), &now) == 0 && now.st_dev == made.device && now.st_ino == made.inode)
      ::unlink(path.c_str());
  }
  owned.paths.clear();
}

}  // namespace

void uploadFileOwned(const std::string& path, dev_t device, ino_t inode) {
  OwnedUploads& owned = ownedUploads();
  std::lock_guard<std::mutex> hold(owned.lock);
  // Assignment replaces an older entry for a reused path, so the newest file's identity counts.
  owned.paths[path] = OwnedUpload{getpid(), device, inode};
}

void uploadFileReleased(const std::string& path) {
  OwnedUploads& owned = ownedUploads();
  std::lock_guard<std::mutex> hold(owned.lock);
  owned.paths.erase(path);
}
