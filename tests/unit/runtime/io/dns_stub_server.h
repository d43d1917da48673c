// A name server for the resolver's tests, on a loopback UDP port of its own:
// it answers the A, AAAA and PTR records it was given, no such name for any
// other name, and nothing at all for the names it is told to ignore; each
// answer after a chosen delay. It serves until it goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/runtime/io/io_test_support.h"

// Answers DNS queries over UDP from a table that tests fill while it runs. The constructor binds
// the socket and starts one thread, which reads queries, builds each reply at once and holds it
// back until its delay is over. Tests and that thread share the records and the ignored names
// under a mutex, and the stop flag and query count as atomics. The destructor stops the thread
// before it closes the socket, and replies still waiting are dropped.
class StubNameServer {
 public:
  static constexpr uint16_t kTypeA = 1;
  static constexpr uint16_t kTypePtr = 12;
  static constexpr uint16_t kTypeAAAA = 28;
  static constexpr uint32_t kTtl = 300;

  explicit StubNameServer(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) : delay_(delay) {
    // The socket is bound before the thread starts, so port() is right as soon as the constructor
    // returns and an early query waits in the socket.
    fd_ = loopbackSocket(SOCK_DGRAM, &port_);
    server_ = std::thread([this] { serve(); });
  }
  ~StubNameServer() {
    stop_ = true;
    // The loop looks at the flag at least about every 5 ms, so this is short. Closing the socket
    // first would leave the thread using a dead descriptor.
    server_.join();
    ::close(fd_);
  }
  StubNameServer(const StubNameServer&) = delete;
  StubNameServer& operator=(const StubNameServer&) = delete;

  uint16_t port() const { return port_; }
  // Counts every datagram read, including those that get no reply, so tests can tell a cached
  // answer from a new query.
  int queries() const { return queries_.load(); }

  void addA(const std::string& name, const std::string& address) {
    in_addr a{};
    inet_pton(AF_INET, address.c_str(), &a);
    // inet_pton already writes network byte order, so the bytes go into the record as they are: 4
    // here, 16 for AAAA.
    add(name, kTypeA, std::string(reinterpret_cast<const char*>(&a), sizeof a));
  }
  void addAAAA(const std::string& name, const std::string& address) {
    in6_addr a{};
    inet_pton(AF_INET6, address.c_str(), &a);
    add(name, kTypeAAAA, std::string(reinterpret_cast<const char*>(&a), sizeof a));
  }
  void addPtr(const std::string& name, const std::string& target) { add(name, kTypePtr, encodeName(target)); }
  // Applies to all record types of the name and wins over records added for it.
  void ignore(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignored_.insert(lower(name));
  }

  // The resolver configuration that points at this server alone, with one
  // attempt of one second per query.
  std::string resolvConf() const {
    return "nameserver 127.0.0.1:" + std::to_string(port_) + "\noptions timeout:1 attempts:1\n";
  }

 private:
  struct Record {
    uint16_t type;
    std::string data;
  };
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::string packet;
    sockaddr_in to;
  };

  static std::string lower(std::string s) {
    // The unsigned char matters: tolower is undefined for the negative values a plain char can
    // have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }
  // Each label is preceded by its length and a zero ends the name: "a.bc" becomes 1 a 2 b c 0. A
  // final dot adds nothing.
  static std::string encodeName(const std::string& name) {
    std::string out;
    size_t from = 0;
    while (from < name.size()) {
      size_t dot = name.find('.', from);
      if (dot == std::string::npos) dot = name.size();
      out += static_cast<char>(dot - from);
      out += name.substr(from, dot - from);
      from = dot + 1;
    }
    return out + '\0';
  }
  // High byte first, as DNS wants it: 0x8183 goes out as 81, then 83.
  static void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
  }
  static void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v & 0xffff));
  }

  void add(const std::string& name, uint16_t type, std::string data) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Records add up, so a name given two addresses is answered with both, in the order they were
    // added.
    records_[lower(name)].push_back({type, std::move(data)});
  }

  // The answer to one query, or empty for a query it ignores or cannot read.
  std::string answer(const std::string& query) {
    // The header alone takes 12 bytes; the question's name starts right after it.
    if (query.size() < 12) return {};
    size_t at = 12;
    std::string name;
    while (at < query.size() && query[at] != 0) {
      size_t n = static_cast<unsigned char>(query[at]);
      // A label must lie wholly inside the packet, or the query is dropped.
      if (at + 1 + n > query.size()) return {};
      if (!name.empty()) name += '.';
      name += query.substr(at + 1, n);
      at += 1 + n;
    }
    // The position is now on the zero that ends the name; that byte, two of type and two of class
    // make five.
    if (at + 5 > query.size()) return {};
    uint16_t type = static_cast<uint16_t>(static_cast<unsigned char>(query[at + 1]) << 8 |
                                          static_cast<unsigned char>(query[at + 2]));
    size_t questionEnd = at + 5;
    std::vector<Record> found;
    bool known;
    {
      // The matching records are copied under the lock, so the reply is built without it.
      std::lock_guard<std::mutex> lock(mutex_);
      if (ignored_.count(lower(name))) return {};
      auto records = records_.find(lower(name));
      // A name with records of another type only is still known: an AAAA query for a name with
      // just an A record gets success with no answers, not "no such name".
      known = records != records_.end();
      if (known)
        for (const Record& r : records->second)
          if (r.type == type) found.push_back(r);
    }
    std::string out = query.substr(0, 2);  // the id
    put16(out, known ? 0x8180 : 0x8183);   // a response, recursion, no such name when unknown
    put16(out, 1);
    put16(out, static_cast<uint16_t>(found.size()));
    put16(out, 0);
    put16(out, 0);
    out += query.substr(12, questionEnd - 12);  // the question as asked, case and all
    for (const Record& r : found) {
      // The two top bits mark a pointer and the rest is the offset 12, where the question starts.
      put16(out, 0xC00C);  // the question's name
      put16(out, r.type);
      put16(out, 1);
      put32(out, kTtl);
      put16(out, static_cast<uint16_t>(r.data.size()));
      out += r.data;
    }
    return out;
  }

  void serve() {
    std::vector<Pending> pending;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short limit bounds how late a delayed reply or the stop is noticed while no queries
      // arrive.
      poll(&p, 1, 5);
      char buffer[512];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      // Reads until nothing is waiting, which ends the loop only because the socket is
      // non-blocking. The length is reset each time since recvfrom overwrites it.
      for (ssize_t n; (n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length)) > 0;
           length = sizeof from) {
        ++queries_;
        std::string reply = answer(std::string(buffer, static_cast<size_t>(n)));
        // The delay runs from the query's arrival, so several queries wait side by side and not
        // one after another.
        if (!reply.empty()) pending.push_back({std::chrono::steady_clock::now() + delay_, reply, from});
      }
      auto now = std::chrono::steady_clock::now();
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->due > now) {
          ++it;
          continue;
        }
        sendto(fd_, it->packet.data(), it->packet.size(), 0, reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
        // erase gives the element after the removed one, so the position is not advanced again.
        it = pending.erase(it);
      }
    }
  }

  std::chrono::milliseconds delay_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  std::map<std::string, std::vector<Record>> records_;
  std::set<std::string> ignored_;
  // Declared last so that the other members exist before the thread can start.
  std::thread server_;
};
