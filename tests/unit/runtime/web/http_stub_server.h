// An HTTP/1.1 server for the HTTP client's tests, on a loopback port of its
// own, plain or over TLS with a given certificate: it reads each request
// whole (answering an expected continue), keeps it, and sends the reply its
// handler makes, piece by piece with a pause after each, then closes the
// connection. It serves one connection at a time until it goes.
#pragma once

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/runtime/io/io_test_support.h"

struct HttpRequest {
  std::string head;  // request line and header lines, up to the blank line
  std::string body;
  std::string path() const {
    size_t from = head.find(' ') + 1;
    return head.substr(from, head.find(' ', from) - from);
  }
  // The value of the first header line of that name (which must be given
  // as the client writes it), or empty.
  std::string header(const std::string& name) const {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
  bool hasLine(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

struct HttpReply {
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
};

// A whole reply: status line, the header lines given, Content-Length unless
// one is given, then the body.
inline std::string httpResponse(const std::string& status, const std::vector<std::string>& headers,
                                const std::string& body) {
  std::string out = "HTTP/1.1 " + status + "\r\nConnection: close\r\n";
  bool sized = false;
  for (const std::string& h : headers) {
    out += h + "\r\n";
    sized = sized || h.rfind("Content-Length:", 0) == 0;
  }
  if (!sized) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

class StubHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // With a certificate and key (PEM files) it speaks TLS.
  explicit StubHttpServer(Handler handler, const std::string& certificate = {}, const std::string& key = {})
      : handler_(std::move(handler)) {
    std::signal(SIGPIPE, SIG_IGN);
    if (!certificate.empty()) {
      tls_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_chain_file(tls_, certificate.c_str());
      SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM);
    }
    fd_ = loopbackSocket(SOCK_STREAM, &port_);
    listen(fd_, 16);
    server_ = std::thread([this] { serve(); });
  }
  ~StubHttpServer() {
    stop_ = true;
    server_.join();
    ::close(fd_);
    if (tls_) SSL_CTX_free(tls_);
  }
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }
  std::vector<HttpRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // One connection's reads and writes, plain or through TLS.
  struct Connection {
    int fd;
    SSL* ssl = nullptr;
    int read(char* to, int n) { return ssl ? SSL_read(ssl, to, n) : static_cast<int>(::recv(fd, to, n, 0)); }
    bool write(const std::string& s) {
      size_t done = 0;
      while (done < s.size()) {
        int n = ssl ? SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done))
                    : static_cast<int>(::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    }
  };

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval limit{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      Connection conn{c};
      if (tls_) {
        conn.ssl = SSL_new(tls_);
        SSL_set_fd(conn.ssl, c);
        if (SSL_accept(conn.ssl) == 1) answer(conn);
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
      } else {
        answer(conn);
      }
      ::close(c);
    }
  }

  void answer(Connection& conn) {
    HttpRequest request;
    std::string data;
    char buffer[16384];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      int n = conn.read(buffer, sizeof buffer);
      if (n <= 0) return;
      data.append(buffer, static_cast<size_t>(n));
    }
    request.head = data.substr(0, headEnd + 2);
    data.erase(0, headEnd + 4);
    if (request.header("Expect") == "100-continue" && !conn.write("HTTP/1.1 100 Continue\r\n\r\n")) return;
    const std::string length = request.header("Content-Length");
    const size_t want = length.empty() ? 0 : std::stoul(length);
    while (data.size() < want) {
      int n = conn.read(buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    request.body = data;
    HttpReply reply = handler_(request);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    for (const std::string& piece : reply.pieces) {
      if (!conn.write(piece)) return;
      std::this_thread::sleep_for(reply.pause);
    }
  }

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread server_;
};
