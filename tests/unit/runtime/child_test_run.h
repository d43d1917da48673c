// Runs one test of this same program in a child process with a chosen
// environment, for behaviour the runtime fixes from its environment when it
// starts (the settings of the runtime object).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Set in the child; a child test runs only when it is set.
inline constexpr char kChildTestVariable[] = "VESSA_TEST_CHILD";

inline bool inChildTest() { return std::getenv(kChildTestVariable) != nullptr; }

// What a child test prints instead of running when its preparation failed.
inline constexpr char kChildSkipped[] = "skipped: ";

// Standard output of the named test (a --gtest_filter pattern) run in a
// child with the variables set (a null value unsets one). `prepare` runs in
// the forked child, still single-threaded, before the test program starts
// again; a reason it answers is printed after kChildSkipped instead.
inline std::string runChildTest(const std::string& test,
                                const std::vector<std::pair<const char*, const char*>>& environment,
                                const std::function<std::string()>& prepare = {}) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (std::string reason = prepare ? prepare() : std::string(); !reason.empty()) {
      reason = kChildSkipped + reason + "\n";
      (void)!write(STDOUT_FILENO, reason.data(), reason.size());
      _exit(0);
    }
    for (const auto& [name, value] : environment) value ? setenv(name, value, 1) : unsetenv(name);
    setenv(kChildTestVariable, "1", 1);
    // The child runs the one test it is asked for, whichever shard of the
    // program its parent was.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    std::string filter = "--gtest_filter=" + test;
    execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}
