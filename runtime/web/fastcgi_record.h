// The FastCGI record reader's state and stages over any byte source:
// headers, contents and padding read straight into the state, each complete
// record decoded into name/value pairs, a type-50 raw body read in bounded
// chunks. Knows no scheduler: the native parks where a read would block,
// tests and fuzzing feed it buffers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr uint32_t kFastCGIHeaderLength = 8;
// The largest raw-body chunk: what a connection holds however much is
// announced.
inline constexpr uint32_t kFastCGIRawChunk = 0x40000;
// A STDIN value grown by merging records is delivered once past this.
inline constexpr size_t kFastCGIStdinMerged = 1048576;
// The PARAMS content one request (one reading state) may send: every pair
// is kept until the request is answered, so past this the reading fails
// rather than let a peer fill the process. Web servers send far less
// (nginx refuses a request whose parameters pass 64 KiB).
inline constexpr uint32_t kFastCGIParamsLimit = 2097152;

enum : uint8_t {
  fcgi_begin_request = 1,
  fcgi_params = 4,
  fcgi_stdin = 5,
  fcgi_data = 8,
  fcgi_x_stdin = 50,
};

// Where the bytes come from.
class FastCGISource {
 public:
  // Reads up to n (> 0) bytes: the count read, 0 once the peer closed, or
  // -1 with the errno (EAGAIN when nothing is ready now).
  virtual ssize_t read(uint8_t* into, uint32_t n, int& error) = 0;

 protected:
  ~FastCGISource() = default;
};

// Where the pairs go, in record order.
class FastCGISink {
 public:
  virtual size_t count() const = 0;
  virtual void text(std::string_view name, const uint8_t* value, size_t n) = 0;
  virtual void integer(std::string_view name, int64_t value) = 0;
  // Appends to the value of the last pair, which a STDIN record made;
  // answers that value's length.
  virtual size_t extendLast(const uint8_t* value, size_t n) = 0;

 protected:
  ~FastCGISink() = default;
};

enum class FastCGIStage : uint8_t { head, content, padding, raw };

enum class FastCGIOutcome : uint8_t {
  delivered,    // a record's pairs are in the sink
  rawChunk,     // a raw-body chunk is in the sink and more is announced
  rawEnd,       // the last raw-body chunk is in the sink
  endOfBody,    // the empty STDIN record came
  wouldBlock,   // nothing is ready to read now, in stage()
  dropped,      // the peer closed the connection
  readError,    // a read failed with an errno
  unknownType,  // type() names the record's type
  paramsLimit,  // the request's PARAMS content would pass kFastCGIParamsLimit
};

// Appends the pairs of a PARAMS record's content. Lengths are checked
// against the content: a pair that runs past its end ends the walk, and
// the pairs before it stay.
void decodeFastCGIParams(const uint8_t* content, size_t length, FastCGISink& sink);

// The reading state of one connection. Lives zero-filled on the native heap;
// the content or chunk buffer is its own.
struct fastcgi_record {
  uint8_t header[kFastCGIHeaderLength];
  uint32_t filled;  // bytes read so far in the stage
  uint32_t wanted;  // bytes still to read; in the raw stage, the announced bytes to come
  // The request's PARAMS content so far.
  uint32_t paramsRead;
  uint8_t previousType;
  FastCGIStage stage;
  uint8_t* content;  // the record's content, or the raw-body chunk
  uint8_t padding[256];

  static fastcgi_record* make();
  static void dtor(void* state);

  uint8_t type() const { return header[1]; }
  uint16_t contentLength() const { return static_cast<uint16_t>(header[4] << 8 | header[5]); }
  uint8_t paddingLength() const { return header[6]; }

  // A fresh header is read next (a partial one is dropped).
  void startRecord();
  // Reads and decodes until a record or raw-body chunk is delivered, the
  // body ends, or a read cannot go on (error then holds the errno). After
  // wouldBlock the call is repeated once the source has more.
  FastCGIOutcome run(FastCGISource& source, FastCGISink& sink, int& error);

 private:
  void enterPadding();
  void finishRecord();
  // Acts on the complete record: false to read on.
  bool done(FastCGISink& sink, FastCGIOutcome& outcome);
  FastCGIOutcome readRaw(FastCGISource& source, FastCGISink& sink, int& error);
};
