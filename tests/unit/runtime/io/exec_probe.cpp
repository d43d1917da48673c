// A test-only program that the child-process tests start: prints, one item
// a line, its arguments ("argv0=...", then "arg=..."), its environment ("env=..."), its open
// descriptors ("fds=0 1 2") and its SigIgn, SigBlk, Uid and Groups status
// lines, then "end".
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  std::printf("argv0=%s\n", argv[0]);
  for (int i = 1; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
  for (char** e = environ; *e; ++e) std::printf("env=%s\n", *e);
  std::vector<int> open;
  DIR* d = opendir("/proc/self/fd");
  int own = dirfd(d);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) open.push_back(std::atoi(e->d_name));
  closedir(d);
  std::sort(open.begin(), open.end());
  std::printf("fds=");
  for (size_t i = 0; i < open.size(); ++i) std::printf(i ? " %d" : "%d", open[i]);
  std::printf("\n");
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    for (const char* key : {"SigIgn:", "SigBlk:", "Uid:", "Groups:"})
      if (line.rfind(key, 0) == 0) std::printf("%s\n", line.c_str());
  std::printf("end\n");
  return 0;
}
