// The upload files a process still owns, removed when it exits: a reader
// that is never collected (a program that ends without running finalizers)
// would otherwise leave them behind.
#pragma once

#include <sys/types.h>

#include <string>

// Any thread may call both. A path is removed at exit only by the process
// that made it, so a forked child that exits leaves its parent's uploads,
// and only while it is still the file made (device and inode), so a file
// that took its name since is left.
void uploadFileOwned(const std::string& path, dev_t device, ino_t inode);
void uploadFileReleased(const std::string& path);
