// The step-by-step libcurl transfer: option and info kinds, handle set-up,
// duplicates with their own copies, the callbacks and one multi step.
#include "runtime/web/curl_transfer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

struct CurlRange {
  int64_t from, to;
};

bool curlWithin(int64_t n, std::initializer_list<CurlRange> ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [n](const CurlRange& r) { return n >= r.from && n <= r.to; });
}

constexpr int64_t kCurlPostFields = 10015;
constexpr int64_t kCurlWriteData = 10001;
constexpr int64_t kCurlReadData = 10009;

// The passphrase of a client key when none was given: without one, OpenSSL
// would ask on the terminal or read the program's standard input, from a
// worker that runs other script threads, and a key under a passphrase
// fails to load instead.
constexpr char kNoPassphrase[] = "";

}  // namespace

CurlOptionKind curlOptionKind(int64_t option) {
  if (curlWithin(option, {{3, 3},   {13, 14}, {19, 21},   {27, 27},   {32, 34},   {41, 48},   {50, 54},   {58, 61},
                          {64, 64}, {68, 69}, {71, 71},   {74, 75},   {78, 78},   {80, 81},   {84, 85},   {90, 91},
                          {96, 96}, {98, 98}, {101, 101}, {105, 107}, {110, 114}, {119, 119}, {121, 121}, {129, 129}}))
    return CurlOptionKind::number;
  if (curlWithin(option, {{30115, 30117}, {30120, 30120}})) return CurlOptionKind::number64;
  if (curlWithin(option, {{10002, 10002},
                          {10004, 10007},
                          {10015, 10018},
                          {10022, 10022},
                          {10025, 10026},
                          {10031, 10031},
                          {10036, 10036},
                          {10062, 10063},
                          {10065, 10065},
                          {10076, 10077},
                          {10082, 10083},
                          {10086, 10089},
                          {10097, 10097},
                          {10102, 10102},
                          {10118, 10118},
                          {10134, 10134}}))
    return CurlOptionKind::text;
  if (curlWithin(option, {{10023, 10023}, {10028, 10028}, {10039, 10039}, {10093, 10093}, {10104, 10104}}))
    return CurlOptionKind::list;
  if (option == kCurlWriteData) return CurlOptionKind::writeData;
  if (option == kCurlReadData) return CurlOptionKind::readData;
  if (option == 10024 || option == 72) return CurlOptionKind::ignored;
  return CurlOptionKind::unsupported;
}

const char* curlRefusedText(int64_t option, std::string_view text) {
  if (option == kCurlPostFields) return nullptr;
  if (text.find('\0') != std::string_view::npos) return "The text for this option may not hold a NUL character";
  // Range, Referer, User-Agent, Cookie, the request's method, Accept-Encoding.
  const bool inHead = curlWithin(
      option, {{10007, 10007}, {10016, 10016}, {10018, 10018}, {10022, 10022}, {10036, 10036}, {10102, 10102}});
  if (inHead && text.find_first_of("\r\n") != std::string_view::npos)
    return "The text for this option may not hold a line break";
  return nullptr;
}

const char* curlRefusedEntry(std::string_view entry) {
  if (entry.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return nullptr;
  return "A list entry may not hold a line break or a NUL character";
}

CurlInfoKind curlInfoKind(int64_t info) {
  if (info == 0x100001 || info == 0x100012) return CurlInfoKind::text;
  if (curlWithin(info, {{0x200002, 0x200002}, {0x20000b, 0x20000e}, {0x200014, 0x200014}, {0x200016, 0x20001a}}))
    return CurlInfoKind::number;
  if (curlWithin(info, {{0x300003, 0x30000a}, {0x30000f, 0x300011}, {0x300013, 0x300013}}))
    return CurlInfoKind::decimal;
  if (info == 0x40001b) return CurlInfoKind::list;
  return CurlInfoKind::unsupported;
}

// ---------------------------------------------------------------------------
// Handles

bool CurlTransfer::open() {
  close();
  if (!curlApi()) return false;
  easy = curlLib().easy_init();
  multi = curlLib().multi_init();
  if (!easy || !multi) {
    close();
    return false;
  }
  setUp();
  curlLib().multi_add_handle(multi, easy);
  return true;
}

// The transfer's own callbacks and data; signals stay alone, since a worker
// thread must never get one from a time-out.
void CurlTransfer::setUp() {
  curlLib().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curlLib().easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curlLib().easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curlLib().easy_setopt(easy, CURLOPT_READDATA, this);
  curlLib().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &curlHeaderCallback);
  curlLib().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &curlWriteCallback);
  curlLib().easy_setopt(easy, CURLOPT_READFUNCTION, &curlReadCallback);
  curlLib().easy_setopt(easy, CURLOPT_KEYPASSWD, kNoPassphrase);
}

bool CurlTransfer::duplicate(const CurlTransfer& from) {
  close();
  if (!from.easy) return false;
  easy = curlLib().easy_duphandle(from.easy);
  multi = curlLib().multi_init();
  if (!easy || !multi) {
    close();
    return false;
  }
  setUp();
  // libcurl's duplicate points at the other's copies of the post data and
  // lists, which that transfer frees at its reset or cleanup.
  for (const auto& [option, text] : from.keptStrings) setKeptText(option, text);
  for (const auto& [option, kept] : from.keptLists) setKeptList(option, kept.entries);
  curlLib().multi_add_handle(multi, easy);
  return true;
}

void CurlTransfer::reset() {
  if (!easy) return;
  curlLib().multi_remove_handle(multi, easy);
  curlLib().easy_reset(easy);
  dropKept();
  setUp();
  curlLib().multi_add_handle(multi, easy);
  ended = false;
  readPaused = false;
  writePaused = false;
  bodyWrittenAhead = 0;
}

void CurlTransfer::close() {
  if (multi) {
    if (easy) curlLib().multi_remove_handle(multi, easy);
    curlLib().multi_cleanup(multi);
  }
  if (easy) curlLib().easy_cleanup(easy);
  multi = nullptr;
  easy = nullptr;
  dropKept();
}

void CurlTransfer::dropKept() {
  keptStrings.clear();
  for (auto& [option, kept] : keptLists) curlLib().slist_free_all(kept.list);
  keptLists.clear();
}

// ---------------------------------------------------------------------------
// Texts and lists

CURLcode CurlTransfer::setText(int64_t option, const char* data, size_t length) {
  if (!data) {
    const char* none = option == CURLOPT_KEYPASSWD ? kNoPassphrase : nullptr;
    CURLcode code = curlLib().easy_setopt(easy, static_cast<CURLoption>(option), none);
    keptStrings.erase(option);
    return code;
  }
  CURLcode code = setKeptText(option, std::string(data, length));
  if (code == CURLE_OK && option == kCurlPostFields)
    code = curlLib().easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
  return code;
}

// The option's earlier copy goes only once libcurl points at the new one,
// which stays in the map's node, where it never moves.
CURLcode CurlTransfer::setKeptText(int64_t option, const std::string& copy) {
  std::string& kept = keptStrings[option];
  std::string earlier;
  earlier.swap(kept);
  kept = copy;
  return curlLib().easy_setopt(easy, static_cast<CURLoption>(option), kept.c_str());
}

bool CurlTransfer::numberFits(int64_t option, int64_t number) const {
  if (option != CURLOPT_POSTFIELDSIZE && option != CURLOPT_POSTFIELDSIZE_LARGE) return true;
  auto kept = keptStrings.find(kCurlPostFields);
  return kept == keptStrings.end() || number <= static_cast<int64_t>(kept->second.size());
}

CURLcode CurlTransfer::setList(int64_t option, const std::vector<std::string>* entries) {
  if (!entries) {
    CURLcode code = curlLib().easy_setopt(easy, static_cast<CURLoption>(option), static_cast<curl_slist*>(nullptr));
    if (auto kept = keptLists.find(option); kept != keptLists.end()) {
      curlLib().slist_free_all(kept->second.list);
      keptLists.erase(kept);
    }
    return code;
  }
  return setKeptList(option, *entries);
}

CURLcode CurlTransfer::setKeptList(int64_t option, const std::vector<std::string>& entries) {
  curl_slist* list = nullptr;
  for (const std::string& entry : entries) {
    curl_slist* longer = curlLib().slist_append(list, entry.c_str());
    if (!longer) {
      curlLib().slist_free_all(list);
      return CURLE_OUT_OF_MEMORY;
    }
    list = longer;
  }
  CURLcode code = curlLib().easy_setopt(easy, static_cast<CURLoption>(option), list);
  KeptList& kept = keptLists[option];
  curlLib().slist_free_all(kept.list);
  kept.list = list;
  kept.entries = entries;
  return code;
}

// ---------------------------------------------------------------------------
// Callbacks

size_t curlHeaderCallback(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<CurlTransfer*>(transfer);
  t->headers.append(data, size * count);
  t->headersMade = true;
  return size * count;
}

namespace {

// What a descriptor takes now, as write() answers, and -1 with EAGAIN when
// a pipe or socket would make the worker wait for its reader. A pipe that
// polls writable has room for PIPE_BUF bytes at least; a file or terminal
// is written as before.
ssize_t curlWriteNow(int fd, bool isPipe, bool isSocket, const char* data, size_t n) {
  if (isSocket) return ::send(fd, data, n, MSG_DONTWAIT);
  if (isPipe) {
    pollfd ready{fd, POLLOUT, 0};
    int polled = poll(&ready, 1, 0);
    if (polled < 0) return -1;
    if (polled == 0) {
      errno = EAGAIN;
      return -1;
    }
    n = std::min<size_t>(n, PIPE_BUF);
  }
  return ::write(fd, data, n);
}

}  // namespace

// A failed write to the descriptor answers less than libcurl gave, which
// ends the transfer with CURLE_WRITE_ERROR. One the descriptor cannot take
// now pauses the transfer, so that its time limit still holds; libcurl then
// hands the same bytes again, and those written before the pause are passed
// over.
size_t curlWriteCallback(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<CurlTransfer*>(transfer);
  size_t n = size * count;
  size_t done = std::min(t->bodyWrittenAhead, n);
  t->bodyWrittenAhead -= done;
  if (!t->writeToFd) {
    t->body.append(data + done, n - done);
    t->bodyMade = true;
    return n;
  }
  struct stat target {};
  const bool known = fstat(t->writeFd, &target) == 0;
  const bool isPipe = known && S_ISFIFO(target.st_mode);
  const bool isSocket = known && S_ISSOCK(target.st_mode);
  const size_t ahead = done;
  while (done < n) {
    ssize_t wrote = curlWriteNow(t->writeFd, isPipe, isSocket, data + done, n - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      t->bodyWrittenAhead = done;
      t->writePaused = true;
      t->bodyWritten = t->bodyWritten || done > ahead;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  t->bodyWritten = t->bodyWritten || done > ahead;
  return done;
}

size_t curlReadCallback(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<CurlTransfer*>(transfer);
  size_t n = size * count;
  if (t->readFrom == CurlTransfer::ReadFrom::descriptor) {
    // A pipe or socket that has nothing yet would block the read; a closed
    // filedesc's -1 fails it.
    pollfd ready{t->readFd, POLLIN, 0};
    if (t->readFd >= 0 && poll(&ready, 1, 0) == 0) {
      t->readPaused = true;
      return CURL_READFUNC_PAUSE;
    }
    for (;;) {
      ssize_t got = ::read(t->readFd, data, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        t->readPaused = true;
        return CURL_READFUNC_PAUSE;
      }
      if (errno != EINTR) return CURL_READFUNC_ABORT;
    }
  }
  if (t->readFrom != CurlTransfer::ReadFrom::bytes) return 0;
  size_t position = std::min(t->readPosition, t->readBytes.size());
  size_t copied = std::min(n, t->readBytes.size() - position);
  std::memcpy(data, t->readBytes.data() + position, copied);
  t->readPosition = position + copied;
  return copied;
}

// ---------------------------------------------------------------------------
// Steps

CurlTransfer::Step CurlTransfer::step() {
  // An ended transfer stays in its multi handle, which would answer at once
  // that nothing runs: added again, it starts anew.
  if (ended) {
    curlLib().multi_remove_handle(multi, easy);
    curlLib().multi_add_handle(multi, easy);
    ended = false;
    readPaused = false;
    writePaused = false;
    bodyWrittenAhead = 0;
  }
  // Resuming may hand the kept body bytes to the write callback at once.
  bodyWritten = false;
  if (readPaused || writePaused) {
    readPaused = false;
    writePaused = false;
    curlLib().easy_pause(easy, CURLPAUSE_CONT);
  }
  int running = 0;
  CURLMcode multiCode;
  do {
    multiCode = curlLib().multi_perform(multi, &running);
  } while (multiCode == CURLM_CALL_MULTI_PERFORM);
  if (multiCode != CURLM_OK) return {Step::multiFailed, false, multiCode};
  int left = 0;
  if (CURLMsg* message = curlLib().multi_info_read(multi, &left); message && message->msg == CURLMSG_DONE) {
    ended = true;
    if (message->data.result != CURLE_OK) return {Step::transferFailed, false, message->data.result};
    return {Step::answer, false, 0};
  }
  if (!running || headersMade || bodyMade || bodyWritten) {
    idleSteps = 0;
    ended = !running;
    return {Step::answer, running != 0, 0};
  }
  return {Step::wait, true, 0};
}

int32_t CurlTransfer::pauseMilliseconds() {
  int32_t pause = 1 << std::min(idleSteps, 3);
  ++idleSteps;
  long due = -1;
  if (curlLib().multi_timeout(multi, &due) == CURLM_OK && due >= 0 && due < pause)
    pause = std::max<int32_t>(1, static_cast<int32_t>(due));
  return pause;
}

int CurlTransfer::finishedResult() {
  int left = 0;
  CURLMsg* message = curlLib().multi_info_read(multi, &left);
  return message && message->msg == CURLMSG_DONE ? message->data.result : -1;
}

namespace {

bool curlTake(std::string& from, bool& made, std::string& out) {
  if (!made) return false;
  out.swap(from);
  from.clear();
  made = false;
  return true;
}

}  // namespace

bool CurlTransfer::takeHeaders(std::string& out) { return curlTake(headers, headersMade, out); }
bool CurlTransfer::takeBody(std::string& out) { return curlTake(body, bodyMade, out); }
