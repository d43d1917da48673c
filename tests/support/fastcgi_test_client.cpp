// A FastCGI client for the web tests, speaking to a server directly:
//   fastcgi_test_client HOST:PORT MODE [SCRIPT_FILENAME [QUERY [BODY_SIZE]]]
// MODE one:   one request with flags 0; reports the answer, then whether
//             the server closed the connection within 3 s ("closed").
// MODE keep2: two requests with FCGI_KEEP_CONN on one connection; reports
//             both answers, then "open" when the server kept it 1 s.
// MODE idle:  connects and sends nothing; reports the seconds until the
//             server closed the connection (at most 20).
// MODE abort: a request cut short by an ABORT_REQUEST record; reports the
//             bytes the server wrote before it closed.
// MODE gone:  half a request, then the client closes; reports "sent".
// MODE many:  QUERY is a count n: n requests with FCGI_KEEP_CONN on one
//             connection, one at a time; reports the last answer.
// MODE hold:  QUERY is a count n: n connections, each sending one request
//             with FCGI_KEEP_CONN; reports "answered A closed C" (answers
//             read within 3 s in all, connections the server closed
//             unanswered), then holds them all until standard input ends.
// MODE after: a request with QUERY and FCGI_KEEP_CONN, answered, its
//             connection then left idle; a second connection's request
//             without QUERY; reports the second's answer, then "open" when
//             the first connection was still open after it, else "closed".
// Requests carry the id FASTCGI_TEST_REQUEST_ID names (1 when unset).
// An answer is reported as one line: the status line's code, the body's
// length, the STDOUT records, the largest content, whether an empty STDOUT
// record and END_REQUEST came, whether the body is all 'y' bytes, and the
// request id its records carried (-1 when they differ).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

int connectTo(const std::string& address) {
  const size_t colon = address.rfind(':');
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
  if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &in.sin_addr) != 1) die("address");
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) die("connect");
  return fd;
}

void sendAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) die("send");
    at += static_cast<size_t>(n);
  }
}

uint16_t requestId = 1;

std::string record(uint8_t type, const std::string& content) {
  std::string r = {1,
                   static_cast<char>(type),
                   static_cast<char>(requestId >> 8),
                   static_cast<char>(requestId & 255),
                   static_cast<char>(content.size() >> 8),
                   static_cast<char>(content.size() & 255),
                   0,
                   0};
  return r + content;
}

void appendLength(std::string& out, size_t n) {
  if (n < 128) {
    out += static_cast<char>(n);
    return;
  }
  out += static_cast<char>(0x80 | (n >> 24));
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
}

std::string pair(const std::string& name, const std::string& value) {
  std::string out;
  appendLength(out, name.size());
  appendLength(out, value.size());
  return out + name + value;
}

std::string beginRecord(uint8_t flags) { return record(1, std::string{0, 1, static_cast<char>(flags), 0, 0, 0, 0, 0}); }

std::string request(uint8_t flags, const std::string& script, const std::string& query, size_t bodySize) {
  std::string params = pair("SCRIPT_FILENAME", script) + pair("QUERY_STRING", query) +
                       pair("REQUEST_METHOD", bodySize ? "POST" : "GET") +
                       pair("CONTENT_LENGTH", std::to_string(bodySize));
  std::string out = beginRecord(flags) + record(4, params) + record(4, "");
  std::string body(bodySize, 'b');
  for (size_t at = 0; at < body.size(); at += 65535) out += record(5, body.substr(at, 65535));
  return out + record(5, "");
}

// Reads exactly n bytes; false at end of file or on an error.
bool readAll(int fd, char* into, size_t n) {
  for (size_t at = 0; at < n;) {
    ssize_t got = read(fd, into + at, n - at);
    if (got <= 0) return false;
    at += static_cast<size_t>(got);
  }
  return true;
}

// Reads records up to END_REQUEST and drops them; false when the
// connection ended first.
bool quietAnswer(int fd) {
  for (;;) {
    unsigned char h[8];
    if (!readAll(fd, reinterpret_cast<char*>(h), 8)) return false;
    std::string content(static_cast<size_t>(h[4] << 8 | h[5]) + h[6], '\0');
    if (!readAll(fd, content.data(), content.size())) return false;
    if (h[1] == 3) return true;
  }
}

// Reads records up to END_REQUEST and prints the answer's line.
bool answer(int fd) {
  std::string out;
  size_t records = 0, largest = 0;
  bool emptyStdout = false, ended = false;
  long id = 0;
  while (!ended) {
    unsigned char h[8];
    if (!readAll(fd, reinterpret_cast<char*>(h), 8)) break;
    const long recordId = h[2] << 8 | h[3];
    id = id == 0 || id == recordId ? recordId : -1;
    const size_t length = static_cast<size_t>(h[4] << 8 | h[5]);
    std::string content(length + h[6], '\0');
    if (!readAll(fd, content.data(), content.size())) break;
    content.resize(length);
    if (h[1] == 6 && length == 0) emptyStdout = true;
    if (h[1] == 6 && length > 0) {
      ++records;
      largest = std::max(largest, length);
      out += content;
    }
    if (h[1] == 3) ended = true;
  }
  const size_t headEnd = out.find("\r\n\r\n");
  const std::string body = headEnd == std::string::npos ? "" : out.substr(headEnd + 4);
  const int code = out.rfind("Status: ", 0) == 0 ? std::atoi(out.c_str() + 8) : 0;
  std::printf("status %d body %zu records %zu largest %zu empty %d end %d all-y %d id %ld\n", code, body.size(),
              records, largest, emptyStdout, ended, body.find_first_not_of('y') == std::string::npos, id);
  return ended;
}

// Seconds until the server closes, polled up to the limit; -1 if it did not.
double secondsToClose(int fd, int limitSeconds) {
  const auto start = std::chrono::steady_clock::now();
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, limitSeconds * 1000) > 0) {
    char c[4096];
    if (read(fd, c, sizeof c) <= 0) break;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return s >= limitSeconds ? -1 : s;
}

// Opens n connections, sends the request on each, reads what comes back
// within 3 s in all and reports it; the connections stay open until
// standard input ends.
void holdConnections(const std::string& address, long n, const std::string& req) {
  std::vector<int> fds;
  std::vector<pollfd> held;
  for (long i = 0; i < n; ++i) {
    fds.push_back(connectTo(address));
    sendAll(fds.back(), req);
    held.push_back({fds.back(), POLLIN, 0});
  }
  std::vector<std::string> got(held.size());
  long answered = 0, closed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (long pending = n; pending > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(held.data(), held.size(), static_cast<int>(left.count())) <= 0) break;
    for (size_t i = 0; i < held.size(); ++i) {
      if (!held[i].revents) continue;
      char c[4096];
      ssize_t r = read(held[i].fd, c, sizeof c);
      if (r > 0) got[i].append(c, static_cast<size_t>(r));
      // An END_REQUEST record's header, after the answer's records.
      bool ended = got[i].find(std::string("\x01\x03\x00\x01", 4)) != std::string::npos;
      if (r <= 0 || ended) {
        if (ended)
          ++answered;
        else
          ++closed;
        held[i].fd = -1;  // poll looks at it no more
        --pending;
      }
      held[i].revents = 0;
    }
  }
  std::printf("answered %ld closed %ld\n", answered, closed);
  std::fflush(stdout);
  char c[256];
  while (read(0, c, sizeof c) > 0) {
  }
  for (int fd : fds) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HOST:PORT MODE [SCRIPT_FILENAME [QUERY [BODY_SIZE]]]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[2];
  const std::string script = argc > 3 ? argv[3] : "";
  const std::string query = argc > 4 ? argv[4] : "";
  const size_t bodySize = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 0;
  if (const char* id = std::getenv("FASTCGI_TEST_REQUEST_ID")) requestId = static_cast<uint16_t>(std::atoi(id));
  if (mode == "hold") {
    holdConnections(argv[1], std::strtol(query.c_str(), nullptr, 10), request(1, script, "", bodySize));
    return 0;
  }
  int fd = connectTo(argv[1]);
  if (mode == "one") {
    sendAll(fd, request(0, script, query, bodySize));
    answer(fd);
    std::printf("%s\n", secondsToClose(fd, 3) >= 0 ? "closed" : "open");
  } else if (mode == "keep2") {
    for (int i = 0; i < 2; ++i) {
      sendAll(fd, request(1, script, query, bodySize));
      if (!answer(fd)) break;
    }
    std::printf("%s\n", secondsToClose(fd, 1) >= 0 ? "closed" : "open");
  } else if (mode == "many") {
    const long n = std::strtol(query.c_str(), nullptr, 10);
    for (long i = 0; i < n; ++i) {
      sendAll(fd, request(1, script, "", bodySize));
      if (i + 1 < n) {
        if (!quietAnswer(fd)) break;
      } else {
        answer(fd);
      }
    }
  } else if (mode == "after") {
    sendAll(fd, request(1, script, query, bodySize));
    if (quietAnswer(fd)) {
      const int second = connectTo(argv[1]);
      sendAll(second, request(0, script, "", 0));
      answer(second);
      close(second);
      pollfd first{fd, POLLIN, 0};
      char c;
      std::printf("%s\n", poll(&first, 1, 0) > 0 && read(fd, &c, 1) <= 0 ? "closed" : "open");
    }
  } else if (mode == "idle") {
    std::printf("%.0f\n", secondsToClose(fd, 20));
  } else if (mode == "abort") {
    sendAll(fd, beginRecord(1) + record(4, pair("SCRIPT_FILENAME", script)) + record(2, ""));
    size_t written = 0;
    char c[4096];
    ssize_t n;
    while ((n = read(fd, c, sizeof c)) > 0) written += static_cast<size_t>(n);
    std::printf("written %zu\n", written);
  } else if (mode == "gone") {
    std::string whole = request(1, script, query, bodySize);
    sendAll(fd, whole.substr(0, whole.size() / 2));
    std::printf("sent\n");
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  close(fd);
  return 0;
}
