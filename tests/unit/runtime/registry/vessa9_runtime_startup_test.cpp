// Start-up from the environment, seen from outside the process: each case
// runs startup_probe with a chosen environment, working directory and mounts,
// and checks its output, exit status and the files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/value/gc_pool.h"

// Drives a separate program and judges it from outside. A Launch says how to start it; Probe
// forks, sets up streams, mounts and directory in runChild, and gathers both pipes until they
// close, and finish() turns the result into an Outcome. The program prints key=value lines that
// parseReport accepts only when complete, so a start that breaks off is told from one that ran
// through. Tables of cases feed the parameterized tests for home, streams, settings, lock file and
// daemon mode, and each test keeps its files in a Scratch folder that must outlive the probes
// using it.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Exit status of a probe whose set-up failed before it ran.
constexpr int kSetupFailed = 121;
// A probe with a 2 GiB thread heap takes about 11 s alone in the sanitizer
// tree, where the whole heap is touched; on a loaded machine it needs room.
constexpr auto kDeadline = std::chrono::seconds(120);
// Compared with the whole standard output, so nothing else may be printed before or after it.
const char kNoHome[] =
    "Error, unable to find suitable Vessa 9 home directory. Set the VESSA9_HOME env variable to the desired "
    "location.\n";
// The probe's own line on standard error, used to see where that stream ends up.
const char kProbeStderr[] = "probe stderr\n";

using Report = std::map<std::string, std::string>;

// A report is whole only when every line is key=value and "end" closes it.
std::optional<Report> parseReport(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Text after the end line makes the report invalid. That is how left-over content in a file
    // that was not truncated is noticed.
    if (line == "end") return lines.peek() == EOF ? std::optional<Report>(report) : std::nullopt;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    // Split at the first equals sign, so a value may contain more of them.
    report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The text ran out before the end line: "a=1" alone is no report, "a=1" followed by "end" is
  // one. Callers that poll rely on this to go on waiting.
  return std::nullopt;
}

std::string readFile(const fs::path& path) {
  // A file that cannot be opened reads as empty text, which lets a caller poll for a file that
  // does not exist yet.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The folder must exist, as no error is reported here.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The permission bits of a path, or -1 when it does not exist.
int modeOf(const fs::path& path) {
  struct stat st;
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so the result
  // compares directly with octal values such as 0640.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, since that matches everywhere and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// sysconf gives -1 when it cannot tell, and the result is then raised to 1.
std::string processorCount() { return std::to_string(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))); }

// A private folder under /tmp, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/vessa-startup-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    // Symbolic links are resolved here, so that later comparisons with paths reported by the probe
    // or by /proc can be made as plain text.
    root_ = fs::canonical(pattern);
  }
  ~Scratch() {
    // The overload with an error code does not throw on a failed removal, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& root() const { return root_; }
  // Creates the folder, with its parents, as a side effect; asking for one that exists just
  // returns its path.
  fs::path dir(const fs::path& relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  // Expands "<scratch>" to the root.
  std::string expand(const char* text) const { return replaceAll(text, "<scratch>", root_.string()); }

 private:
  fs::path root_;
};

// A bind mount: source, a folder of the test, appears at target inside the probe's namespace.
struct Mount {
  std::string source;
  std::string target;
  bool readOnly = false;
};

struct Launch {
  // Arguments after the program's own path, which Probe puts first.
  std::vector<std::string> args;
  // Set on top of the test's environment, from which every VESSA9_ variable
  // is removed first.
  std::map<std::string, std::string> env;
  // Empty leaves the probe in the test's own working directory.
  std::string cwd;
  // Any mount puts the probe in a private mount namespace of its own.
  std::vector<Mount> mounts;
};

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

[[noreturn]] void childFailed(const char* what) {
  // Fetched before the first write, which could change errno.
  const char* reason = strerror(errno);
  (void)!write(STDERR_FILENO, what, strlen(what));
  (void)!write(STDERR_FILENO, ": ", 2);
  (void)!write(STDERR_FILENO, reason, strlen(reason));
  (void)!write(STDERR_FILENO, "\n", 1);
  // Leaves without running exit handlers or flushing stdio buffers, both of which the child copied
  // from the test program.
  _exit(kSetupFailed);
}

// Between fork and exec only system calls run: the test program may have
// other threads.
[[noreturn]] void runChild(const Launch& launch, char** argv, char** envp, int in, int out, int err) {
  // The copies made by dup2 stay open across exec, while the originals are marked close-on-exec
  // and vanish there.
  if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) childFailed("dup2");
  if (!launch.mounts.empty()) {
    if (unshare(CLONE_NEWNS) != 0) childFailed("unshare");
    // A new namespace starts with the propagation settings of the old one. Without this step the
    // binds below could spread back to the rest of the system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) childFailed("mount private");
    for (const Mount& m : launch.mounts) {
      if (mount(m.source.c_str(), m.target.c_str(), nullptr, MS_BIND, nullptr) != 0) childFailed("bind");
      // Linux ignores the read-only flag on the call that creates a bind mount, so it takes a
      // second, remounting call.
      if (m.readOnly && mount(nullptr, m.target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        childFailed("remount read-only");
    }
  }
  // Comes after the mounts, so that the path is looked up in the namespace the probe will see.
  if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) childFailed("chdir");
  // Fixes the mask whatever the test was started with, since several tests compare exact file
  // modes.
  umask(022);
  execve(argv[0], argv, envp);
  // Reached only when execve failed, because a successful call does not return.
  childFailed("execve");
}

// One running probe; a probe still running when this goes is killed.
class Probe {
 public:
  // Builds the argument and environment arrays before the fork, because the child must not
  // allocate memory when other threads may have held the allocator's lock.
  explicit Probe(const Launch& launch) {
    std::vector<std::string> args{VESSA_STARTUP_PROBE};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env;
    // A variable set in the developer's shell would otherwise change what a case with an unset
    // variable sees.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VESSA9_", 7) != 0) env.emplace_back(*e);
    for (const auto& [name, value] : launch.env) env.push_back(name + "=" + value);
    // These point into the strings of args and env, so neither vector may change from here until
    // the child has called execve.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the raw pipe ends out of the probe; it gets just the copies on
    // descriptors 0 to 2.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) runChild(launch, argv.data(), envp.data(), devNull, outPipe[1], errPipe[1]);
    close(devNull);
    // The parent has to drop its write ends: as long as one is open, reading never reports the end
    // of the stream.
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  // Closes the pipes, then kills and reaps a probe that finish() has not collected, so no process
  // is left over when an assertion ends a test early.
  ~Probe() {
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard output until the report is whole; false at the deadline
  // or when the probe closes its output first.
  bool waitForReport() {
    pump([this] { return parseReport(out_text_).has_value(); });
    // Parsed once more, because pump also returns true when the probe closes both streams without
    // a whole report.
    return parseReport(out_text_).has_value();
  }

  Outcome finish() {
    // The condition never holds, so this reads until both streams are closed. If the deadline
    // passes first, the probe is killed so that waitpid below cannot hang.
    if (!pump([] { return false; })) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the process as reaped. The destructor must not signal this number again, as the system
    // may have given it to another process.
    pid_ = -1;
    Outcome o;
    // A probe ended by SIGTERM, signal 15, gives 128 + 15 = 143, the way a shell reports it; one
    // killed at the deadline gives 137.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = out_text_;
    o.err = err_text_;
    return o;
  }

 private:
  // Reads both streams until `done` holds or both are closed; false when the
  // deadline passed.
  template <class Done>
  bool pump(Done done) {
    // Each call gets a deadline of its own, so waitForReport followed by finish may take twice
    // that time.
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done() && (out_ >= 0 || err_ >= 0)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // poll skips entries with a negative descriptor, so a stream that is already closed needs no
      // special case.
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      // Typically an interrupting signal. The loop tries again with the time left computed anew,
      // so the deadline does not move.
      if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
      drain(fds[0], out_, out_text_);
      drain(fds[1], err_, err_text_);
    }
    return true;
  }

  static void drain(const pollfd& p, int& fd, std::string& text) {
    // A writer that has gone may show up as POLLHUP without POLLIN, and the read that follows is
    // what finds the end and closes the descriptor.
    if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else {
      // End of stream or a read error. Setting the caller's descriptor to -1 ends polling for this
      // stream, and pump stops when both are at -1.
      close(fd);
      fd = -1;
    }
  }

  // -1 once the process has been reaped.
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

// The temporary Probe lives until finish() has returned, so its destructor finds nothing left to
// kill.
Outcome run(const Launch& launch) { return Probe(launch).finish(); }

// A launch whose home is given, so that nothing is searched.
Launch withHome(const Scratch& s) {
  Launch launch;
  // The home and the working directory are different folders, which lets a test tell a path
  // relative to one from a path relative to the other.
  launch.env["VESSA9_HOME"] = s.dir("home").string();
  launch.cwd = s.dir("work").string();
  return launch;
}

// The report of a probe that ran through; fails the test otherwise.
Report reportOf(const Outcome& o) {
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  std::optional<Report> report = parseReport(o.out);
  EXPECT_TRUE(report) << "no whole report in: " << o.out;
  // An empty report lets the caller carry on after the failure has been recorded; its lookups then
  // yield empty strings.
  return report.value_or(Report{});
}

bool isRoot() { return geteuid() == 0; }

// Every case table's rows carry a name, which both the test's name and its
// printed parameter show.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}
// The constraint keeps this overload to types with a name member, so other parameter types still
// use GoogleTest's own printing.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// ============================================================================
// Home directory

enum class Cwd { Plain, Libraries, LibrariesFile, LibrariesAtLimit, LibrariesPastLimit };
enum class Shared { Absent, Folder };
// The states of /var/vessa before the start: missing, an empty folder, a folder that holds home, a
// plain file, or an empty folder on a read-only mount.
enum class Server { NoParent, Parent, Home, ParentIsFile, ReadOnlyVar };

// One row holds the surroundings of a start and, in its last three fields, what the probe must
// report and leave on disk.
struct HomeCase {
  const char* name;
  const char* homeVariable;  // null: unset
  bool compileOnly;
  Cwd cwd;
  Shared shared;         // /usr/local/lib/vessa
  Server server;         // /var/vessa/home
  const char* home;      // "<cwd>" is the working directory; null: no home, the start fails
  const char* exported;  // VESSA9_HOME afterwards, "(unset)" when there is none
  int serverHomeMode;    // of /var/vessa/home afterwards, -1 absent
};

const char kShared[] = "/usr/local/lib/vessa";
const char kServer[] = "/var/vessa/home";
// The test does not create this folder, so these rows also show that a given home is taken over
// without being looked up.
const char kGiven[] = "/srv/given-home";

// Together the rows fix the search order: a non-empty variable, then "." for compile-only, then a
// working directory with a VessaLibraries folder, the shared home, and the server home. The last
// is created with mode 0700 if its parent is there. With a plain working directory, for example, a
// shared folder wins even over an existing server home, and without either folder the start fails.
const HomeCase kHomeCases[] = {
    {"HomeVariableIsUsedAsGiven", kGiven, false, Cwd::Libraries, Shared::Folder, Server::Parent, kGiven, kGiven, -1},
    {"EmptyHomeVariableSearchesAsUnset", "", false, Cwd::Libraries, Shared::Folder, Server::Parent, "<cwd>", "<cwd>",
     -1},
    {"LibrariesFolderGivesTheWorkingDirectory", nullptr, false, Cwd::Libraries, Shared::Folder, Server::Parent, "<cwd>",
     "<cwd>", -1},
    {"CompileOnlyUsesDotAndExportsNothing", nullptr, true, Cwd::Libraries, Shared::Folder, Server::Parent, ".",
     "(unset)", -1},
    {"CompileOnlyLeavesAnEmptyHomeVariable", "", true, Cwd::Libraries, Shared::Folder, Server::Parent, ".", "", -1},
    {"CompileOnlyKeepsAGivenHome", kGiven, true, Cwd::Plain, Shared::Absent, Server::NoParent, kGiven, kGiven, -1},
    {"LibrariesFileIsNoFolder", nullptr, false, Cwd::LibrariesFile, Shared::Folder, Server::Parent, kShared, kShared,
     -1},
    {"SharedHome", nullptr, false, Cwd::Plain, Shared::Folder, Server::Parent, kShared, kShared, -1},
    {"SharedHomeBeforeServerHome", nullptr, false, Cwd::Plain, Shared::Folder, Server::Home, kShared, kShared, 0755},
    {"ServerHomeThatExists", nullptr, false, Cwd::Plain, Shared::Absent, Server::Home, kServer, kServer, 0755},
    {"ServerHomeIsCreatedPrivate", nullptr, false, Cwd::Plain, Shared::Absent, Server::Parent, kServer, kServer, 0700},
    {"EmptyHomeVariableReachesServerHome", "", false, Cwd::Plain, Shared::Absent, Server::Parent, kServer, kServer,
     0700},
    {"NoServerHomeWithoutItsParent", nullptr, false, Cwd::Plain, Shared::Absent, Server::NoParent, nullptr, nullptr,
     -1},
    {"NoServerHomeUnderAFile", nullptr, false, Cwd::Plain, Shared::Absent, Server::ParentIsFile, nullptr, nullptr, -1},
    {"NoServerHomeOnReadOnlyVar", "", false, Cwd::Plain, Shared::Absent, Server::ReadOnlyVar, nullptr, nullptr, -1},
    {"WorkingDirectoryAtTheLimit", nullptr, false, Cwd::LibrariesAtLimit, Shared::Folder, Server::Parent, "<cwd>",
     "<cwd>", -1},
    {"WorkingDirectoryPastTheLimitIsPassedOver", nullptr, false, Cwd::LibrariesPastLimit, Shared::Folder,
     Server::Parent, kShared, kShared, -1},
};

// A folder whose absolute path is exactly `length` bytes long.
fs::path folderOfLength(const Scratch& s, size_t length) {
  std::string path = s.dir("deep").string();
  while (path.size() < length) {
    // Adds a slash and a name per round. With 300 bytes left, the first round adds 1 + 150 and the
    // second 1 + 148, which is exact. Longer rests are cut at 150, because a name may have at most
    // 255 bytes and the rest must stay long enough for one more slash and name. The length must
    // exceed the scratch path's by at least 2.
    size_t left = length - path.size();
    path += "/" + std::string(left > 201 ? 150 : left - 1, 'd');
  }
  fs::create_directories(path);
  return path;
}

// Needs no state of its own; it only ties the table to the test.
class HomeSearch : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HomeSearch, FindsTheHome) {
  if (!isRoot()) GTEST_SKIP() << "the fixed paths are tested only in a private mount namespace, which needs root";
  const HomeCase& c = GetParam();
  Scratch s;
  // These two folders are mounted over /usr/local/lib and /var for the probe, so the real ones are
  // neither read nor changed.
  fs::path usrLocalLib = s.dir("usr-local-lib");
  fs::path var = s.dir("var");
  if (c.shared == Shared::Folder) fs::create_directory(usrLocalLib / "vessa");
  switch (c.server) {
    case Server::NoParent:
      break;
    case Server::Parent:
    case Server::ReadOnlyVar:
      // The read-only row gets the parent folder as well, so that the mount alone is what prevents
      // the home's creation.
      fs::create_directory(var / "vessa");
      break;
    case Server::Home:
      fs::create_directories(var / "vessa" / "home");
      // Set explicitly, as the test's own umask could alter it. 0755 also differs from the 0700 of
      // a home that the probe creates, so the final check shows which one it was.
      fs::permissions(var / "vessa" / "home", static_cast<fs::perms>(0755));
      break;
    case Server::ParentIsFile:
      writeFile(var / "vessa", "not a folder\n");
      break;
  }
  fs::path cwd;
  switch (c.cwd) {
    case Cwd::Plain:
      cwd = s.dir("work");
      break;
    case Cwd::Libraries:
      cwd = s.dir("work");
      fs::create_directory(cwd / "VessaLibraries");
      break;
    case Cwd::LibrariesFile:
      cwd = s.dir("work");
      // A file with the right name, to show that existence alone is not enough.
      writeFile(cwd / "VessaLibraries", "not a folder\n");
      break;
    case Cwd::LibrariesAtLimit:
    case Cwd::LibrariesPastLimit:
      // The home's buffer holds 2048 bytes with the terminating zero.
      cwd = folderOfLength(s, c.cwd == Cwd::LibrariesAtLimit ? 2047 : 2048);
      // Both lengths get the folder, so the length alone decides whether the directory is
      // accepted.
      fs::create_directory(cwd / "VessaLibraries");
      break;
  }

  Launch launch;
  launch.cwd = cwd.string();
  if (c.compileOnly) launch.args.push_back("--compile-only");
  if (c.homeVariable) launch.env["VESSA9_HOME"] = c.homeVariable;
  // The third value is the read-only flag, true in a single row of the table.
  launch.mounts = {{usrLocalLib.string(), "/usr/local/lib"}, {var.string(), "/var", c.server == Server::ReadOnlyVar}};
  Outcome o = run(launch);
  // Separates a failed mount or chdir from a failed start, which would otherwise look like a wrong
  // result.
  ASSERT_NE(o.status, kSetupFailed) << o.err;

  if (!c.home) {
    EXPECT_EQ(o.out, kNoHome);
    EXPECT_EQ(o.status, 255);
  } else {
    Report r = reportOf(o);
    std::string home = replaceAll(c.home, "<cwd>", cwd.string());
    std::string exported = replaceAll(c.exported, "<cwd>", cwd.string());
    EXPECT_EQ(r["home"], home);
    EXPECT_EQ(r["exported"], exported);
    // The runtime keeps the environment's copy, which modules read later.
    if (home == exported) {
      // Compared where both texts are equal. In compile-only mode without a given home they
      // differ: the home is "." while the variable is unset or empty.
      EXPECT_EQ(r["home_is_environment"], "1");
    }
  }
  // Read through the scratch folder, which is the same folder the probe saw as /var. A value of -1
  // in the table proves that nothing was created.
  EXPECT_EQ(modeOf(var / "vessa" / "home"), c.serverHomeMode);
}

// The suffix makes readable test names, such as Startup/HomeSearch.FindsTheHome/SharedHome.
INSTANTIATE_TEST_SUITE_P(Startup, HomeSearch, ::testing::ValuesIn(kHomeCases), caseName<HomeCase>);

// ============================================================================
// Standard streams

struct StreamCase {
  const char* name;
  const char* stdoutVariable;  // null: unset; "<scratch>" expands
  const char* stderrVariable;
  const char* stdoutFile;  // where standard output must land, under the scratch folder; null: the pipe
  const char* stderrFile;
  const char* failure;  // the whole standard output of a start that fails; null: it runs through
};

// Relative names are resolved against the home, not the working directory. The failure rows hold
// the errno value and its text, 2 for a missing folder and 21 for a folder given as the file. A
// standard error failure is written to standard output, which has been redirected by then, so the
// order of the two redirections matters.
const StreamCase kStreamCases[] = {
    {"StdoutRelativeToTheHome", "out.txt", nullptr, "home/out.txt", nullptr, nullptr},
    {"StdoutInAFolderOfTheHome", "logs/out.txt", nullptr, "home/logs/out.txt", nullptr, nullptr},
    {"StdoutAbsolute", "<scratch>/abs/out.txt", nullptr, "abs/out.txt", nullptr, nullptr},
    {"EmptyVariablesChangeNothing", "", "", nullptr, nullptr, nullptr},
    {"StderrRelativeToTheHome", nullptr, "err.txt", nullptr, "home/err.txt", nullptr},
    {"StderrAbsolute", nullptr, "<scratch>/abs/err.txt", nullptr, "abs/err.txt", nullptr},
    {"BothStreams", "out.txt", "err.txt", "home/out.txt", "home/err.txt", nullptr},
    {"UnopenableStdout", "missing/out.txt", nullptr, nullptr, nullptr,
     "Unable to open STDOUT file <scratch>/home/missing/out.txt. 2 No such file or directory\n"},
    {"UnopenableStderr", nullptr, "missing/err.txt", nullptr, nullptr,
     "Unable to open STDERR file <scratch>/home/missing/err.txt. 2 No such file or directory\n"},
    {"StderrFailureGoesToTheRedirectedStdout", "out.txt", "missing/err.txt", "home/out.txt", nullptr,
     "Unable to open STDERR file <scratch>/home/missing/err.txt. 2 No such file or directory\n"},
    {"StdoutThatIsAFolder", "logs", nullptr, nullptr, nullptr,
     "Unable to open STDOUT file <scratch>/home/logs. 21 Is a directory\n"},
};

class StandardStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StandardStreams, AreRedirected) {
  const StreamCase& c = GetParam();
  Scratch s;
  Launch launch = withHome(s);
  // Opening a stream does not create folders, so the successful rows need these two, while
  // home/missing is deliberately left out.
  s.dir("home/logs");
  s.dir("abs");
  // Left-over text that a redirected stream must truncate.
  std::string stale(4000, 's');
  // If a stream were opened without truncation, the old letters would remain after the report's
  // end line and parseReport would reject the text.
  for (const char* f : {"home/out.txt", "home/err.txt", "home/logs/out.txt", "abs/out.txt", "abs/err.txt"})
    writeFile(s.root() / f, stale);
  if (c.stdoutVariable) launch.env["VESSA9_STDOUT"] = s.expand(c.stdoutVariable);
  if (c.stderrVariable) launch.env["VESSA9_STDERR"] = s.expand(c.stderrVariable);
  Outcome o = run(launch);
  ASSERT_NE(o.status, kSetupFailed) << o.err;

  // Text is looked for where the row says it must land: in the file if one is named, otherwise in
  // the pipe.
  std::string out = c.stdoutFile ? readFile(s.root() / c.stdoutFile) : o.out;
  std::string err = c.stderrFile ? readFile(s.root() / c.stderrFile) : o.err;
  if (c.stdoutFile) {
    // Nothing may reach the original standard output once it has been redirected.
    EXPECT_EQ(o.out, "");
  }
  if (c.failure) {
    EXPECT_EQ(out, s.expand(c.failure));
    EXPECT_EQ(o.status, 255);
    // A failed start ends before the probe prints, so there is no report to check.
    return;
  }
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(parseReport(out)) << "no whole report in: " << out;
  EXPECT_EQ(err, kProbeStderr);
  if (c.stderrFile) {
    EXPECT_EQ(o.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Startup, StandardStreams, ::testing::ValuesIn(kStreamCases), caseName<StreamCase>);

TEST(StartupStreams, NewFileHasMode0640) {
  Scratch s;
  Launch launch = withHome(s);
  launch.env["VESSA9_STDOUT"] = "fresh.txt";
  launch.env["VESSA9_STDERR"] = "fresh-err.txt";
  Outcome o = run(launch);
  EXPECT_EQ(o.status, 0) << o.err;
  // The probe runs under umask 022, which leaves 0640 as it is.
  EXPECT_EQ(modeOf(s.root() / "home" / "fresh.txt"), 0640);
  EXPECT_EQ(modeOf(s.root() / "home" / "fresh-err.txt"), 0640);
}

// ============================================================================
// Settings

struct SettingCase {
  const char* name;
  const char* variable;
  const char* value;     // null: unset
  const char* key;       // in the probe's report
  const char* expected;  // "<processors>", "<min>" and "<checked>" expand
};

// The rows show how each kind of value is read. Switches look at the first character: "1x" is on,
// "01" is off. The worker count takes leading digits from 1 to 99, so "5abc" gives 5, while "100"
// and " 3" fall back to the processor count. The heap size is held between the minimum and
// 2147483647, which also turns letters and negative numbers into the minimum.
// VESSA9_PRINT_FAILURES keeps its number, even -1.
const SettingCase kSettingCases[] = {
    {"DebugUnset", "VESSA9_DEBUG", nullptr, "debug", "0"},
    {"DebugEmpty", "VESSA9_DEBUG", "", "debug", "0"},
    {"DebugZero", "VESSA9_DEBUG", "0", "debug", "0"},
    {"DebugLetter", "VESSA9_DEBUG", "x", "debug", "0"},
    {"DebugOneFirst", "VESSA9_DEBUG", "1x", "debug", "1"},
    {"DebugOne", "VESSA9_DEBUG", "1", "debug", "1"},
    {"DebugOneNotFirst", "VESSA9_DEBUG", "01", "debug", "0"},
    {"WorkersUnset", "VESSA9_THREAD_WORKERS_COUNT", nullptr, "workers", "<processors>"},
    {"WorkersZero", "VESSA9_THREAD_WORKERS_COUNT", "0", "workers", "<processors>"},
    {"WorkersHundred", "VESSA9_THREAD_WORKERS_COUNT", "100", "workers", "<processors>"},
    {"WorkersLetters", "VESSA9_THREAD_WORKERS_COUNT", "abc", "workers", "<processors>"},
    {"WorkersNegative", "VESSA9_THREAD_WORKERS_COUNT", "-3", "workers", "<processors>"},
    {"WorkersLeadingSpace", "VESSA9_THREAD_WORKERS_COUNT", " 3", "workers", "<processors>"},
    {"WorkersEight", "VESSA9_THREAD_WORKERS_COUNT", "8", "workers", "8"},
    {"WorkersThree", "VESSA9_THREAD_WORKERS_COUNT", "3", "workers", "3"},
    {"WorkersOne", "VESSA9_THREAD_WORKERS_COUNT", "1", "workers", "1"},
    {"WorkersNinetyNine", "VESSA9_THREAD_WORKERS_COUNT", "99", "workers", "99"},
    {"WorkersDigitsFirst", "VESSA9_THREAD_WORKERS_COUNT", "5abc", "workers", "5"},
    {"HeapUnset", "VESSA9_THREAD_HEAP_SIZE", nullptr, "heap", "1048576"},
    {"HeapGiven", "VESSA9_THREAD_HEAP_SIZE", "2097152", "heap", "2097152"},
    {"HeapBelowTheMinimum", "VESSA9_THREAD_HEAP_SIZE", "1", "heap", "<min>"},
    {"HeapNegative", "VESSA9_THREAD_HEAP_SIZE", "-5", "heap", "<min>"},
    {"HeapLetters", "VESSA9_THREAD_HEAP_SIZE", "abc", "heap", "<min>"},
    {"HeapBeyond32Bits", "VESSA9_THREAD_HEAP_SIZE", "99999999999", "heap", "2147483647"},
    {"FailuresUnset", "VESSA9_PRINT_FAILURES", nullptr, "print_failures", "0"},
    {"FailuresOne", "VESSA9_PRINT_FAILURES", "1", "print_failures", "1"},
    {"FailuresTwo", "VESSA9_PRINT_FAILURES", "2", "print_failures", "2"},
    {"FailuresLetters", "VESSA9_PRINT_FAILURES", "x", "print_failures", "0"},
    {"FailuresNegative", "VESSA9_PRINT_FAILURES", "-1", "print_failures", "-1"},
    {"LibLoadsUnset", "VESSA9_PRINT_LIB_LOADS", nullptr, "print_lib_loads", "0"},
    {"LibLoadsOne", "VESSA9_PRINT_LIB_LOADS", "1", "print_lib_loads", "1"},
    {"LibLoadsTen", "VESSA9_PRINT_LIB_LOADS", "10", "print_lib_loads", "1"},
    {"LibLoadsZero", "VESSA9_PRINT_LIB_LOADS", "0", "print_lib_loads", "0"},
    {"LibLoadsLetterFirst", "VESSA9_PRINT_LIB_LOADS", "y1", "print_lib_loads", "0"},
    {"CommentsUnset", "VESSA9_RETAIN_COMMENTS", nullptr, "retain_comments", "0"},
    {"CommentsOne", "VESSA9_RETAIN_COMMENTS", "1", "retain_comments", "1"},
    {"CommentsOneFirst", "VESSA9_RETAIN_COMMENTS", "1abc", "retain_comments", "1"},
    {"CommentsZero", "VESSA9_RETAIN_COMMENTS", "0", "retain_comments", "0"},
    {"StressUnset", "VESSA9_GC_STRESS", nullptr, "gc_stress", "0"},
    {"StressOne", "VESSA9_GC_STRESS", "1", "gc_stress", "<checked>"},
    {"StressZero", "VESSA9_GC_STRESS", "0", "gc_stress", "0"},
};

// Only checked builds honour VESSA9_GC_STRESS.
#if defined(VESSA_CHECKED)
const char kStressHonoured[] = "1";
#else
const char kStressHonoured[] = "0";
#endif

class StartupSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(StartupSettings, AreRead) {
  const SettingCase& c = GetParam();
  Scratch s;
  Launch launch = withHome(s);
  // A null value leaves the variable out altogether, which the table keeps apart from an empty
  // one.
  if (c.value) launch.env[c.variable] = c.value;
  Report r = reportOf(run(launch));
  std::string expected = replaceAll(c.expected, "<processors>", processorCount());
  // Taken from the constant itself, so the expectation follows when the minimum changes.
  expected = replaceAll(expected, "<min>", std::to_string(gc_pool::kMinHeapCapacity));
  expected = replaceAll(expected, "<checked>", kStressHonoured);
  EXPECT_EQ(r[c.key], expected);
}

INSTANTIATE_TEST_SUITE_P(Startup, StartupSettings, ::testing::ValuesIn(kSettingCases), caseName<SettingCase>);

TEST(StartupState, FreshRuntime) {
  Scratch s;
  // Both modes are run, since the flag must follow the argument and the other two checks must hold
  // either way.
  for (bool compileOnly : {false, true}) {
    Launch launch = withHome(s);
    if (compileOnly) launch.args.push_back("--compile-only");
    Report r = reportOf(run(launch));
    EXPECT_EQ(r["compile_only"], compileOnly ? "1" : "0");
    EXPECT_EQ(r["keep_alive"], "0");
    // The start time is taken before the report is written, so it can be at most equal to the time
    // read then.
    EXPECT_LE(std::stol(r["start_ticks"]), std::stol(r["clock_now"]));
  }
}

// A program that never hashes or opens TLS does not pay for OpenSSL's start.
TEST(StartupState, LeavesOpenSSLUnstarted) {
  Scratch s;
  EXPECT_EQ(reportOf(run(withHome(s)))["openssl_started"], "0");
}

TEST(StartupState, RandomGeneratorsAreSeededFromTheTime) {
  Scratch s;
  // The probe reads the clock somewhere between these two calls, so its seed is one of the seconds
  // from before to after.
  time_t before = std::time(nullptr);
  Report r = reportOf(run(withHome(s)));
  time_t after = std::time(nullptr);
  bool found = false;
  for (time_t t = before; t <= after && !found; ++t) {
    // Repeats the seeding for one candidate second and compares the first number of each generator
    // with the probe's.
    srandom(static_cast<unsigned>(t));
    long first = random();
    // Three 16-bit words, each cut down to its low bits. For t = 100000 they are 34464, 33333 and
    // 37856.
    unsigned short seed[3] = {static_cast<unsigned short>(t), static_cast<unsigned short>(t / 3),
                              static_cast<unsigned short>(t * 3)};
    seed48(seed);
    long first48 = lrand48();
    // Both numbers have to match for the same second, so the two generators must share one reading
    // of the clock.
    found = r["random"] == std::to_string(first) && r["rand48"] == std::to_string(first48);
  }
  EXPECT_TRUE(found) << "random=" << r["random"] << " rand48=" << r["rand48"];
}

// ============================================================================
// Lock file and daemon mode

// The descriptor flags of the probe's descriptor on `path`, or -1.
long descriptorFlags(pid_t pid, const fs::path& path) {
  fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  // Each entry here is a symbolic link from a descriptor number to the file it has open. The
  // comparison is by text, so the path must be absolute and free of links, as Scratch makes it.
  for (const fs::directory_entry& e : fs::directory_iterator(fds)) {
    // A link that can no longer be read, because its descriptor was closed meanwhile, compares
    // unequal and is passed over.
    std::error_code ignored;
    if (fs::read_symlink(e.path(), ignored) != path) continue;
    std::istringstream info(readFile(fs::path("/proc") / std::to_string(pid) / "fdinfo" / e.path().filename()));
    std::string key;
    while (info >> key)
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        // fdinfo prints the flags in octal, hence base 8.
        return std::stol(octal, nullptr, 8);
      }
  }
  return -1;
}

TEST(StartupLock, SecondProcessLeavesTheFirstOnesPid) {
  Scratch s;
  fs::path lock = s.root() / "run.lock";
  Launch launch = withHome(s);
  launch.env["VESSA9_LOCKFILE"] = lock.string();
  Launch holding = launch;
  // Keeps the first probe running after its report, so that it still holds the lock when the
  // second one starts.
  holding.args = {"--hold", "60"};
  Probe first(holding);
  // The report proves that start-up is over and the lock taken. Starting the second probe earlier
  // would make it a race for the lock.
  ASSERT_TRUE(first.waitForReport());
  std::string pidLine = std::to_string(first.pid()) + "\n";
  EXPECT_EQ(readFile(lock), pidLine);
  EXPECT_EQ(modeOf(lock), 0640);
  long flags = descriptorFlags(first.pid(), lock);
  ASSERT_NE(flags, -1) << "the lock file's descriptor must stay open";
  // Close-on-exec keeps a program started by the runtime from inheriting the descriptor, and with
  // it possibly the lock.
  EXPECT_TRUE(flags & O_CLOEXEC);

  Outcome second = run(launch);
  // A lock held by another process ends the start with status 0 and a message, unlike a lock file
  // that cannot be opened, which gives 1 in the table below.
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "Unable to lock file " + lock.string() + "\n");
  EXPECT_EQ(second.err, "");
  // The refused process must not have truncated or rewritten the file, so the write has to come
  // after the lock is won.
  EXPECT_EQ(readFile(lock), pidLine);

  kill(first.pid(), SIGTERM);
  // Proves that the first probe was still running and was ended by this signal, not by an exit of
  // its own.
  EXPECT_EQ(first.finish().status, 128 + SIGTERM);
}

struct LockCase {
  const char* name;
  const char* path;    // "<scratch>" expands
  const char* before;  // text in the file beforehand; null: no file
  int status;
  const char* failure;  // the whole standard output; null: the probe runs through
};

// The stale text is longer than any pid line, so a rewrite without truncation would leave part of
// it behind. An empty variable counts as no lock at all, and the two failures carry errno and its
// text.
const LockCase kLockCases[] = {
    {"NewLockFileHoldsThePid", "<scratch>/run.lock", nullptr, 0, nullptr},
    {"StaleLockFileIsRewritten", "<scratch>/run.lock", "1234567890\nleft over from an earlier run\n", 0, nullptr},
    {"EmptyVariableTakesNoLock", "", nullptr, 0, nullptr},
    {"UnopenableLockFile", "<scratch>/missing/run.lock", nullptr, 1,
     "Unable to open lock file <scratch>/missing/run.lock 2 No such file or directory\n"},
    {"LockFileThatIsAFolder", "<scratch>/home", nullptr, 1,
     "Unable to open lock file <scratch>/home 21 Is a directory\n"},
};

class StartupLockFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(StartupLockFile, IsTaken) {
  const LockCase& c = GetParam();
  Scratch s;
  Launch launch = withHome(s);
  std::string path = s.expand(c.path);
  if (c.before) writeFile(path, c.before);
  launch.env["VESSA9_LOCKFILE"] = path;
  Outcome o = run(launch);
  EXPECT_EQ(o.status, c.status);
  if (c.failure) {
    EXPECT_EQ(o.out, s.expand(c.failure));
    // With a failure expected there is no report, and no pid to look for.
    return;
  }
  Report r = reportOf(o);
  if (!path.empty()) {
    EXPECT_EQ(readFile(path), r["pid"] + "\n");
    // The mode is checked for a new file only, as one that existed keeps the mode it was created
    // with.
    if (!c.before) {
      EXPECT_EQ(modeOf(path), 0640);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Startup, StartupLockFile, ::testing::ValuesIn(kLockCases), caseName<LockCase>);

struct DaemonCase {
  const char* name;
  const char* value;
  bool detaches;
};

// The switch is on when the first character is 1, so "1yes" detaches and "x1" does not.
const DaemonCase kDaemonCases[] = {
    {"SwitchOn", "1", true},
    {"SwitchOnWithMore", "1yes", true},
    {"Zero", "0", false},
    {"OneNotFirst", "x1", false},
};

class StartupDaemon : public ::testing::TestWithParam<DaemonCase> {};

// The report goes to a file, since a daemon's own streams are on /dev/null.
TEST_P(StartupDaemon, DetachesBeforeTheLock) {
  const DaemonCase& c = GetParam();
  Scratch s;
  fs::path lock = s.root() / "daemon.lock";
  fs::path out = s.root() / "daemon.out";
  Launch launch = withHome(s);
  launch.env["VESSA9_DAEMON"] = c.value;
  launch.env["VESSA9_LOCKFILE"] = lock.string();
  launch.env["VESSA9_STDOUT"] = out.string();
  Probe probe(launch);
  // Saved now, because finish() resets the probe's pid to -1.
  pid_t started = probe.pid();
  Outcome o = probe.finish();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // A detached probe writes its line to /dev/null, so the pipe stays empty; one that did not
  // detach writes it here.
  EXPECT_EQ(o.err, c.detaches ? "" : kProbeStderr);

  // A daemon runs on after the started process has gone.
  std::optional<Report> r;
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The file may be missing or half written at first. Both parse as no report, so the loop goes on
  // until the end line is there or the deadline passes.
  while (!(r = parseReport(readFile(out))) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(r) << readFile(out);
  Report& report = *r;
  if (c.detaches) {
    // A daemon moves to the root folder, so it does not keep the folder it was started from in
    // use.
    EXPECT_EQ(report["cwd"], "/");
    // The process that goes on is a different one from the process that was started, which has
    // already exited with status 0.
    EXPECT_NE(report["pid"], std::to_string(started));
  } else {
    EXPECT_EQ(report["cwd"], launch.cwd);
    EXPECT_EQ(report["pid"], std::to_string(started));
  }
  // The lock is taken by the process that goes on, after detaching.
  EXPECT_EQ(readFile(lock), report["pid"] + "\n");
}

INSTANTIATE_TEST_SUITE_P(Startup, StartupDaemon, ::testing::ValuesIn(kDaemonCases), caseName<DaemonCase>);

}  // namespace
