// The openssl command-line tool run as a child of a test, the peer of the
// SSL natives (s_server, s_client). The test writes its standard input and
// reads its standard output and error, which share one pipe; the child is
// ended by its PID when the holder goes. Also the throw-away certificates
// of tests/support/test_certs.sh, made once per test program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/runtime/io/io_test_support.h"

extern char** environ;

// Programs ignore SIGPIPE from their start; the test program does the same,
// so that OpenSSL's writes to a peer that went, and the test's own, fail
// with EPIPE instead of ending it.
inline const bool kBrokenPipesIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

class OpensslPeer {
 public:
  explicit OpensslPeer(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<std::string> words{"openssl"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~OpensslPeer() {
    closeInput();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ != -1) ::close(output_);
  }
  OpensslPeer(const OpensslPeer&) = delete;
  OpensslPeer& operator=(const OpensslPeer&) = delete;

  // Reads the output until it holds the text, at most for the limit;
  // answers whether it does.
  bool awaitOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_.find(text) == std::string::npos)
      if (readMore(deadline) != Read::kMore) return false;
    return true;
  }
  // Reads the output until the child closes it, at most for the limit;
  // answers whether it did. s_client prints DONE before its close_notify,
  // so only its end shows that the close_notify went out.
  bool awaitEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const Read read = readMore(deadline);
      if (read != Read::kMore) return read == Read::kEnd;
    }
  }
  const std::string& output() const { return text_; }

  // The port of s_server's "ACCEPT 127.0.0.1:PORT" line; 0 when none came.
  uint16_t acceptPort() {
    const std::string prefix = "ACCEPT 127.0.0.1:";
    if (!awaitOutput(prefix) || !awaitOutput("\n")) return 0;
    return static_cast<uint16_t>(std::atoi(text_.c_str() + text_.find(prefix) + prefix.size()));
  }

  void send(const std::string& text) { (void)!::write(input_, text.data(), text.size()); }
  // The end of its input: s_client shuts its connection down and ends.
  void closeInput() {
    if (input_ != -1) ::close(input_);
    input_ = -1;
  }

 private:
  enum class Read { kMore, kEnd, kTimedOut };
  // Appends what the output holds next, waiting for it until the deadline.
  Read readMore(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (output_ == -1) return Read::kEnd;
      if (left.count() <= 0) return Read::kTimedOut;
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return Read::kEnd;
      text_.append(buffer, static_cast<size_t>(n));
      return Read::kMore;
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string text_;
};

// The program's standard input replaced, while it lives, by a pipe that
// holds the text: where OpenSSL would read a key's passphrase when nothing
// else gives one and no terminal is there.
class InputHolding {
 public:
  explicit InputHolding(const std::string& text) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    (void)!::write(ends[1], text.data(), text.size());
    ::close(ends[1]);
    pipe_ = ends[0];
    kept_ = dup(STDIN_FILENO);
    dup2(pipe_, STDIN_FILENO);
  }
  ~InputHolding() {
    if (kept_ != -1) {
      dup2(kept_, STDIN_FILENO);
      ::close(kept_);
    }
    if (pipe_ != -1) ::close(pipe_);
  }
  InputHolding(const InputHolding&) = delete;
  InputHolding& operator=(const InputHolding&) = delete;

  // What nobody read of the text.
  std::string left() {
    std::string out;
    char buffer[256];
    for (ssize_t n; pipe_ != -1 && (n = ::read(pipe_, buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int pipe_ = -1;
  int kept_ = -1;
};

// The folder of the throw-away certificates, made on first use and removed
// when the program ends; empty when they could not be made.
inline std::string testCertificates() {
  static ScratchDir dir;
  static const bool made = std::system(("sh " VESSA_TEST_CERTS " " + dir.path()).c_str()) == 0;
  return made ? dir.path() : std::string();
}
