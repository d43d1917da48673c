// The watch over a running page: a connection's thread asks for it while
// its page runs, and the slice tick ends the page with a failure at its next
// loop round or method head once the page time limit has passed or the web
// server has closed the connection; a page that goes on after the failure
// gets it again every second while the watch lasts.
#include "runtime/web/bi_page_watch.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/io/bi_io.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/threads/vessa9_clock.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/types/bi_integer.h"
#include "runtime/value/vessa9_globals.h"

namespace {

constexpr int64_t kSecond = 1000000000;
// The codes of a page's end: a timeout's, and a dropped connection's.
constexpr int32_t kPageTimeCode = -1712;
constexpr int32_t kPageClosedCode = -1;
// Ticks between two looks at the watched connections.
constexpr int32_t kClosedLookTicks = 10;

struct page_watch {
  vessa_thread* thread;  // one reference
  fdData* connection;    // one reference
  int64_t limit;         // seconds; 0 for none
  int64_t deadline;      // steady nanoseconds; 0 for none
  int32_t ended;         // the code of the end asked, 0 before any
  std::string message;
  int64_t askAgain;      // when a page still running is asked once more
};

std::mutex& watchesLock = *new std::mutex;
std::vector<page_watch>& watches = *new std::vector<page_watch>;
int32_t ticksToLook = 0;

// Whether the web server closed its end or the connection failed: only the
// hang-up counts, for the request's own bytes may still be unread.
bool connectionClosed(const fdData* record) {
  if (record->fd < 0) return false;
  pollfd p{record->fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void askEnd(page_watch& w, int32_t code, std::string message, int64_t now) {
  w.ended = code;
  w.message = std::move(message);
  w.askAgain = now + kSecond;
  t_requestThreadEnd(w.thread, w.ended, w.message);
}

// On the tick's thread.
void watchTick(void*) {
  std::lock_guard<std::mutex> lock(watchesLock);
  const int64_t now = t_steadyNanos();
  const bool look = --ticksToLook <= 0;
  if (look) ticksToLook = kClosedLookTicks;
  for (page_watch& w : watches) {
    if (w.ended) {
      if (now >= w.askAgain) askEnd(w, w.ended, w.message, now);
    } else if (w.deadline && now >= w.deadline) {
      askEnd(w, kPageTimeCode, "The page ran longer than " + std::to_string(w.limit) + " seconds", now);
    } else if (look && connectionClosed(w.connection)) {
      askEnd(w, kPageClosedCode, "The page's connection was closed by the web server", now);
    }
  }
}

// Takes the thread's watch out of the list; false when it has none.
bool unwatch(vessa_thread* t) {
  page_watch gone;
  {
    std::lock_guard<std::mutex> lock(watchesLock);
    auto it = watches.begin();
    while (it != watches.end() && it->thread != t) ++it;
    if (it == watches.end()) return false;
    gone = std::move(*it);
    *it = std::move(watches.back());
    watches.pop_back();
  }
  t_sliceReleaseTick(&watchTick, nullptr);
  gone.connection->release();
  gone.thread->release();
  return true;
}

// VESSA9_PAGE_TIME_LIMIT: whole seconds, 0 for none, 30 when unset; -1 for
// any other text.
int64_t readPageTimeLimit() {
  const char* text = std::getenv("VESSA9_PAGE_TIME_LIMIT");
  if (!text) return 30;
  char* end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(text, &end, 10);
  if (end == text || *end || errno || seconds < 0 || seconds > 1000000000) return -1;
  return seconds;
}

// fastcgi_pageTimeLimit(): the limit's seconds; a setting that is no whole
// number of seconds fails.
void* fastcgi_pagetimelimit(vessa_thread** slot) {
  static const int64_t limit = readPageTimeLimit();
  if (limit < 0) {
    unistring_t message;
    message.appendC("VESSA9_PAGE_TIME_LIMIT is no whole number of seconds: ");
    message.appendC(std::getenv("VESSA9_PAGE_TIME_LIMIT"));
    return raiseFailure(slot, -1, std::move(message));
  }
  return returnInteger(slot, limit);
}

// fastcgi_page_watch(connection::filedesc, seconds::integer): watches the
// calling thread's page, in place of a watch it had.
void* fastcgi_page_watch(vessa_thread** slot) {
  vessa_thread* t = *slot;
  fdData* connection = fdDataSlf(slot, nativeArg(slot, 0));
  const int64_t seconds = GetIntParamSaturated(nativeArg(slot, 1));
  unwatch(t);
  t_cancelThreadEnd(t);
  t->retain();
  connection->retain();
  {
    std::lock_guard<std::mutex> lock(watchesLock);
    const int64_t limit = seconds > 0 ? seconds : 0;
    watches.push_back({t, connection, limit, limit ? t_steadyNanos() + limit * kSecond : 0, 0, {}, 0});
  }
  t_sliceHoldTick(&watchTick, nullptr);
  return returnVoid(slot);
}

// fastcgi_page_unwatch(): the calling thread's page is over; an end asked
// of it that it has not met yet is dropped too.
void* fastcgi_page_unwatch(vessa_thread** slot) {
  if (unwatch(*slot)) t_cancelThreadEnd(*slot);
  return returnVoid(slot);
}

}  // namespace

void page_watch_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"fastcgi_pageTimeLimit", fastcgi_pagetimelimit, {}},
      {unbound_tag, u"fastcgi_page_watch", fastcgi_page_watch, {filedesc_tag, integer_tag}},
      {unbound_tag, u"fastcgi_page_unwatch", fastcgi_page_unwatch, {}},
  });
}
