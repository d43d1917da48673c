// One libcurl transfer driven step by step: an easy handle in a multi handle
// of its own, the header, write and read callbacks, the response headers and
// body collected until they are handed over, and the copies of the texts and
// lists passed to libcurl. It knows no script values and never waits, so that
// the binding (bi_curl.cpp) parks its script thread between steps and the
// fuzz target drives it directly.
#pragma once

#include "runtime/web/curl_library.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// How curl_easy_setopt takes an option's value.
enum class CurlOptionKind { unsupported, number, number64, text, list, writeData, readData, ignored };
CurlOptionKind curlOptionKind(int64_t option);

// Why a text option's value or a list option's entry is refused, or null.
// libcurl reads a text only up to a NUL, so one would cut the value short
// (another URL, a shorter cookie), and writes a header's or the request
// line's text as it is given, so a line break would start another header
// or request; a list entry is one header line or command each. The post
// data goes with its length and may hold anything.
const char* curlRefusedText(int64_t option, std::string_view text);
const char* curlRefusedEntry(std::string_view entry);

// How curl_easy_getinfo answers an info number.
enum class CurlInfoKind { unsupported, text, number, decimal, list };
CurlInfoKind curlInfoKind(int64_t info);

struct CurlTransfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;

  // What arrived since the last hand-over; "made" tells an empty piece that
  // came from no piece at all.
  std::string headers;
  std::string body;
  bool headersMade = false;
  bool bodyMade = false;
  // Body bytes went to the descriptor in the current step.
  bool bodyWritten = false;
  // Steps in a row that brought nothing.
  int idleSteps = 0;
  // The transfer has ended, well or not: the next step makes it again with
  // the options it has then, as libcurl's own perform does.
  bool ended = false;

  // The binding refreshes these before each step from the script values it
  // holds: the body's descriptor (-1 collects the body), the upload's
  // descriptor or its bytes.
  int writeFd = -1;
  bool writeToFd = false;
  enum class ReadFrom { nothing, descriptor, bytes } readFrom = ReadFrom::nothing;
  int readFd = -1;
  std::string_view readBytes;
  size_t readPosition = 0;
  // The upload's descriptor had nothing to read: its reads wait for the
  // next step, which goes on with them, rather than hold the worker.
  bool readPaused = false;
  // The body's pipe or socket took no more: libcurl keeps the bytes it
  // handed and hands them again in a later step, of which the first
  // bodyWrittenAhead went out already.
  bool writePaused = false;
  size_t bodyWrittenAhead = 0;

  // NUL-terminated copies of the texts passed to text options, by option,
  // and the lists passed to list options with their entries, kept while
  // libcurl may read them.
  struct KeptList {
    std::vector<std::string> entries;
    curl_slist* list = nullptr;
  };
  std::map<int64_t, std::string> keptStrings;
  std::map<int64_t, KeptList> keptLists;

  CurlTransfer() = default;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;
  ~CurlTransfer() { close(); }

  // A fresh easy handle set up in a new multi handle; false when libcurl
  // could not be loaded or could not make them.
  bool open();
  // This transfer becomes a duplicate of the other's handle, with copies of
  // its own of the texts and lists the other passed, which it sets anew.
  bool duplicate(const CurlTransfer& from);
  // Resets the handle to libcurl's defaults and sets it up again; the texts
  // and lists passed before are dropped with libcurl's references to them.
  void reset();
  // Cleans both handles up and frees the kept texts and lists.
  void close();

  // A text option: the bytes are copied with a NUL after them (null passes a
  // null pointer); CURLOPT_POSTFIELDS also sets CURLOPT_POSTFIELDSIZE to
  // the length passed.
  CURLcode setText(int64_t option, const char* data, size_t length);
  // A list option: one entry per text; null passes no list.
  CURLcode setList(int64_t option, const std::vector<std::string>* entries);
  // Whether the number may be passed for the option: a post data size
  // never exceeds the post data passed, which libcurl would read past.
  bool numberFits(int64_t option, int64_t number) const;

  // One step: libcurl's multi perform, then its message. It answers once
  // the transfer ended or something came (a piece collected, or body bytes
  // written out), and waits otherwise. A step after the end starts the
  // transfer again.
  struct Step {
    enum Kind { answer, wait, transferFailed, multiFailed } kind;
    bool running = false;
    int code = 0;
  };
  Step step();
  // The milliseconds to pause after a step that waits: 1 at first, doubling
  // with each further step that brings nothing up to 8, and never past the
  // time libcurl asks to be called again at.
  int32_t pauseMilliseconds();

  // The piece collected since the last hand-over, moved out; false when
  // none was made.
  bool takeHeaders(std::string& out);
  bool takeBody(std::string& out);

  // The multi handle's message: the result of a finished transfer, or -1.
  int finishedResult();

 private:
  void setUp();
  CURLcode setKeptText(int64_t option, const std::string& copy);
  CURLcode setKeptList(int64_t option, const std::vector<std::string>& entries);
  void dropKept();
};

// The callbacks, with the transfer as their data; public so that a test can
// watch what libcurl hands them.
size_t curlHeaderCallback(char* data, size_t size, size_t count, void* transfer);
size_t curlWriteCallback(char* data, size_t size, size_t count, void* transfer);
size_t curlReadCallback(char* data, size_t size, size_t count, void* transfer);
