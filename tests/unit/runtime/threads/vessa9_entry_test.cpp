// The process entry points seen from outside: each case runs entry_probe,
// entered as a compiled program is, and checks what it printed and how it
// exited.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Ends a probe that hangs, so that a failing case cannot stall the run.
constexpr unsigned kProbeAlarmSeconds = 30;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

struct Launch {
  std::string mode;
  std::vector<std::string> args{};
  // Set over the test's environment, from which every VESSA9_ variable is
  // removed first; VESSA9_HOME is the build's home unless given here.
  std::map<std::string, std::string> env{};
  // The soft open-file limit the probe starts with, when not 0.
  rlim_t softLimit = 0;
  // Whether the probe starts without standard input.
  bool closedStdin = false;
  // Whether the probe starts with its standard streams alone, none of the
  // descriptors this program was started with.
  bool onlyStandardStreams = false;
};

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

Outcome runProbe(const Launch& launch) {
  std::vector<std::string> args{VESSA_ENTRY_PROBE};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::map<std::string, std::string> vars{{"VESSA9_HOME", VESSA_TEST_HOME}, {"ENTRY_PROBE_MODE", launch.mode}};
  for (const auto& [name, value] : launch.env) vars[name] = value;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VESSA9_", 7) != 0 && std::strncmp(*e, "ENTRY_PROBE_MODE=", 17) != 0) env.emplace_back(*e);
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Only system calls between fork and exec: the test program has threads.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (launch.closedStdin) close(STDIN_FILENO);
    if (launch.onlyStandardStreams)
      for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) close(fd);
    if (launch.softLimit) {
      rlimit limits;
      getrlimit(RLIMIT_NOFILE, &limits);
      limits.rlim_cur = launch.softLimit;
      setrlimit(RLIMIT_NOFILE, &limits);
    }
    alarm(kProbeAlarmSeconds);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome o;
  // The outputs are far below a pipe's capacity, so reading one after the
  // other cannot stall the probe.
  o.out = readAll(out[0]);
  o.err = readAll(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

rlim_t hardOpenFileLimit() {
  rlimit limits;
  getrlimit(RLIMIT_NOFILE, &limits);
  return limits.rlim_max;
}

// The soft limit a probe reports, with the hard limit it kept.
std::string expectedLimits(rlim_t soft) {
  rlim_t hard = hardOpenFileLimit();
  return "soft=" + std::to_string(std::min(soft, hard)) + " hard=" + std::to_string(hard) + "\n";
}

TEST(Vessa9Entry, RunListStartsWithTheCoreLibraryAndRunsTheProgram) {
  Outcome o = runProbe({.mode = "print"});
  EXPECT_EQ(o.out, "hello from the run list\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(Vessa9Entry, WithoutACoreLibraryTheProcessEndsWith255) {
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("vessa-entry-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "VessaLibraries" / "nested");
  Outcome o = runProbe({.mode = "print", .env = {{"VESSA9_HOME", home.string()}}});
  EXPECT_EQ(o.err, "Error, unable to find vessa9-core.* file in " + home.string() + "/VessaLibraries\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.status, 255);

  // The master home's folder is searched last, so it is the one named.
  std::filesystem::path master = home / "master";
  std::filesystem::create_directories(master / "VessaLibraries");
  o = runProbe({.mode = "print", .env = {{"VESSA9_HOME", home.string()}, {"VESSA9_MASTER_HOME", master.string()}}});
  EXPECT_EQ(o.err, "Error, unable to find vessa9-core.* file in " + master.string() + "/VessaLibraries\n");
  EXPECT_EQ(o.status, 255);
  std::filesystem::remove_all(home);
}

TEST(Vessa9Entry, CoreLibraryIsFoundUnderTheMasterHome) {
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("vessa-entry-m-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "VessaLibraries");
  Outcome o = runProbe({.mode = "print", .env = {{"VESSA9_HOME", home.string()}, {"VESSA9_MASTER_HOME", VESSA_TEST_HOME}}});
  EXPECT_EQ(o.out, "hello from the run list\n");
  EXPECT_EQ(o.status, 0);
  std::filesystem::remove_all(home);
}

TEST(Vessa9Entry, CoreLibraryIsTheFirstModuleOfTheTreeInAnyCase) {
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("vessa-entry-t-" + std::to_string(getpid()));
  std::filesystem::path libraries = home / "VessaLibraries";
  std::filesystem::create_directories(libraries / "deeper");
  // A file of the top folder that is no module is passed over for the
  // module in the subfolder.
  writeText(libraries / "Vessa9-Core.txt", "not a module");
  std::filesystem::copy_file(std::string(VESSA_TEST_HOME) + "/VessaLibraries/vessa9-core.so",
                             libraries / "deeper" / "VESSA9-CORE.so");
  // The core body needs the outside library's stand-in beside it.
  std::filesystem::copy_file(std::string(VESSA_TEST_HOME) + "/VessaLibraries/outside_library.so",
                             libraries / "outside_library.so");
  Outcome o = runProbe({.mode = "print", .env = {{"VESSA9_HOME", home.string()}}});
  EXPECT_EQ(o.out, "hello from the run list\n");
  EXPECT_EQ(o.status, 0);
  std::filesystem::remove_all(home);
}

TEST(Vessa9Entry, ArgvIsAStaticarrayOfTheArgumentsAsStrings) {
  Outcome o = runProbe({.mode = "argv", .args = {"one", "two words", "\xC3\xA9t\xC3\xA9"}});
  EXPECT_EQ(o.out, std::string("argc=4\nhtml_reply=[]\nargv_size=4\narg=") + VESSA_ENTRY_PROBE +
                       "\narg=one\narg=two words\narg=\xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(o.status, 0);
}

TEST(Vessa9Entry, OpenFileLimitDefaultsTo10000KeepingTheHardLimit) {
  for (const char* setting : {static_cast<const char*>(nullptr), "0", "abc"}) {
    Launch launch{.mode = "limit", .softLimit = 256};
    if (setting) launch.env["VESSA9_MAX_OPEN_FILES"] = setting;
    Outcome o = runProbe(launch);
    EXPECT_EQ(o.out, expectedLimits(10000)) << (setting ? setting : "(unset)");
    EXPECT_EQ(o.status, 0);
  }
  Outcome o = runProbe({.mode = "limit", .env = {{"VESSA9_MAX_OPEN_FILES", "300"}}, .softLimit = 256});
  EXPECT_EQ(o.out, expectedLimits(300));
}

// A limit the runtime itself cannot start under ends the program with a
// message naming it, before any thread is made; the least one it allows runs,
// the descriptors the program started with and the runtime's own filling it.
TEST(Vessa9Entry, OpenFileLimitTooSmallForTheRuntimeEndsWithAMessage) {
  Outcome o = runProbe({.mode = "print", .env = {{"VESSA9_MAX_OPEN_FILES", "18"}}, .onlyStandardStreams = true});
  EXPECT_EQ(o.err,
            "Error, a limit of 18 open files is too small: the runtime needs 16 descriptors of its own besides the 3 "
            "open at start. VESSA9_MAX_OPEN_FILES sets the limit, up to the hard limit.\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.status, 255);
  o = runProbe({.mode = "print", .env = {{"VESSA9_MAX_OPEN_FILES", "19"}}, .onlyStandardStreams = true});
  EXPECT_EQ(o.out, "hello from the run list\n");
  EXPECT_EQ(o.status, 0);
  o = runProbe({.mode = "print", .env = {{"VESSA9_MAX_OPEN_FILES", "12"}}});
  EXPECT_EQ(o.status, 255);
}

// The runtime's own descriptors never take the number of a stream the
// program was started without.
TEST(Vessa9Entry, StandardInputStartedClosedStaysClosed) {
  Outcome o = runProbe({.mode = "stdin", .closedStdin = true});
  EXPECT_EQ(o.out, "read: Bad file descriptor\n");
  EXPECT_EQ(o.status, 0);
}

TEST(Vessa9Entry, UncaughtFailureExits1WithOneLine) {
  Outcome o = runProbe({.mode = "fail"});
  EXPECT_EQ(o.err, "A Failure: -9948 Definition Not Found: no_such_method_anywhere(string)\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.status, 1);
}

TEST(Vessa9Entry, UncaughtFailureWithFailurePrintingPrintsNoSecondCopy) {
  Outcome o = runProbe({.mode = "fail", .env = {{"VESSA9_PRINT_FAILURES", "2"}}});
  EXPECT_EQ(o.out, "A Failure: -9948 Definition Not Found: no_such_method_anywhere(string)\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 1);
}

TEST(Vessa9Entry, AbortThatReachesTheRootEndsQuietlyWithStatus0) {
  Outcome o = runProbe({.mode = "abort"});
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(Vessa9Entry, ProcessExitsAfterItsRunListWhileAWorkerStillRuns) {
  // With one worker the spinning thread holds it, and the main script
  // thread ends on the process's main thread.
  Outcome o = runProbe({.mode = "worker", .env = {{"VESSA9_THREAD_WORKERS_COUNT", "1"}}});
  EXPECT_EQ(o.out, "worker started\n");
  EXPECT_EQ(o.status, 0);
}

TEST(Vessa9Entry, RunWithANullListReturnsAtOnce) {
  Outcome o = runProbe({.mode = "null"});
  EXPECT_EQ(o.out, "vessa9_run returned 0\n");
  EXPECT_EQ(o.status, 0);
}

}  // namespace
