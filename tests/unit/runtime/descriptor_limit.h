// Holding a test program at its descriptor limit, for the tests of what
// fails cleanly when no descriptor can be made (scheduler_harness.h counts
// the descriptors open before and after).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

// While it lives, the soft limit is just above the highest open descriptor
// and every free number below it is taken, so the next descriptor made
// fails with EMFILE; the numbers and the limit come back when it goes.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highestOpen() + 1);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) != -1;) taken_.push_back(fd);
  }
  ~DescriptorsExhausted() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  static int highestOpen() {
    int highest = 2;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') highest = std::max(highest, std::atoi(e->d_name));
      closedir(d);
    }
    return highest;
  }

  rlimit saved_{};
  std::vector<int> taken_;
};
