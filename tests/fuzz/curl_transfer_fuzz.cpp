// The HTTP client's transfer against a loopback server that answers with
// the input's bytes in pieces. After the split header (split_points.h) the
// stream holds three lines, the URL path, the request's header lines
// separated by tabs and an upload, then the reply. The transfer is stepped
// as the binding steps it, its answers joined; the joined headers and body
// must be what libcurl handed the callbacks, and an upload the server read
// must be the one given, for the unsplit run and for the split one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/web/curl_transfer.h"
#include "tests/fuzz/split_points.h"

namespace {

struct Seen {
  CurlTransfer* transfer;
  std::string headers, body;
};

size_t seenHeader(char* data, size_t size, size_t count, void* seen) {
  auto* s = static_cast<Seen*>(seen);
  s->headers.append(data, size * count);
  return curlHeaderCallback(data, size, count, s->transfer);
}

size_t seenWrite(char* data, size_t size, size_t count, void* seen) {
  auto* s = static_cast<Seen*>(seen);
  s->body.append(data, size * count);
  return curlWriteCallback(data, size, count, s->transfer);
}

// The next line of the stream from `at`, which moves past it.
std::string_view nextLine(std::string_view stream, size_t& at) {
  size_t end = stream.find('\n', at);
  if (end == std::string_view::npos) end = stream.size();
  std::string_view line = stream.substr(at, end - at);
  at = std::min(stream.size(), end + 1);
  return line;
}

std::string escapedPath(std::string_view raw) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : raw) {
    if (isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The lines that would change how the server reads the upload stay the
// transfer's own.
bool framesTheBody(const std::string& entry) {
  std::string name = entry.substr(0, entry.find_first_of(":;"));
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name == "content-length" || name == "transfer-encoding" || name == "expect";
}

// A header entry holds no line break; an empty one would be a blank line.
std::vector<std::string> headerEntries(std::string_view line) {
  std::vector<std::string> out{"Expect:"};
  size_t from = 0;
  while (from <= line.size()) {
    size_t tab = std::min(line.find('\t', from), line.size());
    std::string entry(line.substr(from, tab - from));
    std::erase_if(entry, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    if (!entry.empty() && !framesTheBody(entry)) out.push_back(entry);
    from = tab + 1;
  }
  return out;
}

int listener(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  listen(fd, 1);
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  *port = ntohs(at.sin_port);
  return fd;
}

// One connection: the request head and its Content-Length body, then the
// reply's pieces, each sent on its own, then the close.
void serveOnce(int listening, const std::vector<std::string_view>& reply, std::string* upload) {
  pollfd p{listening, POLLIN, 0};
  if (poll(&p, 1, 2000) <= 0) return;
  int c = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{2, 0};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string data;
  char buffer[8192];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(c, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  if (headEnd != std::string::npos) {
    size_t at = data.find("\r\nContent-Length: ");
    size_t want = at < headEnd ? std::strtoul(data.c_str() + at + 18, nullptr, 10) : 0;
    std::string body = data.substr(headEnd + 4);
    while (body.size() < want) {
      ssize_t n = recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      body.append(buffer, static_cast<size_t>(n));
    }
    *upload = body;
    for (std::string_view piece : reply)
      if (send(c, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
  }
  close(c);
}

void run(std::string_view path, const std::vector<std::string>& headers, std::string_view upload,
         const std::vector<std::string_view>& reply) {
  uint16_t port = 0;
  int listening = listener(&port);
  std::string received;
  std::thread server(serveOnce, listening, std::cref(reply), &received);

  CurlTransfer t;
  if (!t.open()) abort();
  Seen seen{&t, {}, {}};
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &seen);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &seen);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &seenHeader);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &seenWrite);
  curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, 3000L);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + escapedPath(path);
  t.setText(CURLOPT_URL, url.data(), url.size());
  t.setList(CURLOPT_HTTPHEADER, &headers);
  if (!upload.empty()) {
    curl_easy_setopt(t.easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(t.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.size()));
    t.readFrom = CurlTransfer::ReadFrom::bytes;
    t.readBytes = upload;
  }

  std::string headersAnswered, bodyAnswered;
  bool finishedWell = false;
  for (;;) {
    CurlTransfer::Step step = t.step();
    if (step.kind == CurlTransfer::Step::wait) {
      curl_multi_wait(t.multi, nullptr, 0, 10, nullptr);
      continue;
    }
    if (step.kind != CurlTransfer::Step::answer) break;
    std::string piece;
    if (t.takeHeaders(piece)) headersAnswered += piece;
    if (t.takeBody(piece)) bodyAnswered += piece;
    if (t.headersMade || t.bodyMade) abort();  // a hand-over leaves nothing behind
    if (!step.running) {
      finishedWell = true;
      break;
    }
  }
  server.join();
  close(listening);
  // A failed transfer keeps what it collected since its last answer.
  std::string rest;
  if (t.takeHeaders(rest)) headersAnswered += rest;
  if (t.takeBody(rest)) bodyAnswered += rest;
  if (headersAnswered != seen.headers || bodyAnswered != seen.body) abort();
  if (finishedWell && received != upload) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  curl_global_init(CURL_GLOBAL_ALL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SplitInput in = splitInput(data, size);
  size_t at = 0;
  std::string_view path = nextLine(in.stream, at);
  std::vector<std::string> headers = headerEntries(nextLine(in.stream, at));
  std::string_view upload = nextLine(in.stream, at);
  // The reply is the rest; the cuts that fall inside it split it.
  SplitInput reply{in.stream.substr(at), {}};
  for (size_t cut : in.cuts)
    if (cut > at) reply.cuts.push_back(cut - at);
  for (bool split : {false, true}) run(path, headers, upload, pieces(reply, split));
  return 0;
}
