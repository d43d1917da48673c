// The FastCGI record stages and decoding. Every length on the wire is
// untrusted: nothing outside a record's content is read.
#include "runtime/web/fastcgi_record.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A PARAMS length at pos: one byte with its high bit clear, else four
// big-endian bytes without that bit. False when it runs past the end.
bool readParamLength(const uint8_t* content, size_t length, size_t& pos, size_t& out) {
  if (pos >= length) return false;
  if (!(content[pos] & 0x80)) {
    out = content[pos++];
    return true;
  }
  if (length - pos < 4) return false;
  const uint8_t* b = content + pos;
  out =
      static_cast<size_t>(b[0] & 0x7f) << 24 | static_cast<size_t>(b[1]) << 16 | static_cast<size_t>(b[2]) << 8 | b[3];
  pos += 4;
  return true;
}

uint32_t bigEndian32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

uint8_t* allocate(size_t n) { return static_cast<uint8_t*>(std::malloc(n ? n : 1)); }

}  // namespace

void decodeFastCGIParams(const uint8_t* content, size_t length, FastCGISink& sink) {
  size_t pos = 0;
  while (pos < length) {
    size_t nameLength = 0;
    size_t valueLength = 0;
    if (!readParamLength(content, length, pos, nameLength)) return;
    if (!readParamLength(content, length, pos, valueLength)) return;
    if (nameLength > length - pos || valueLength > length - pos - nameLength) return;
    const uint8_t* name = content + pos;
    pos += nameLength;
    if (nameLength > 0)
      sink.text(std::string_view(reinterpret_cast<const char*>(name), nameLength), content + pos, valueLength);
    pos += valueLength;
  }
}

fastcgi_record* fastcgi_record::make() {
  void* block = std::calloc(1, sizeof(fastcgi_record));
  if (!block) throw std::bad_alloc();
  auto* state = static_cast<fastcgi_record*>(block);
  state->startRecord();
  return state;
}

void fastcgi_record::dtor(void* data) {
  auto* state = static_cast<fastcgi_record*>(data);
  std::free(state->content);
  std::free(state);
}

void fastcgi_record::startRecord() {
  previousType = header[1];
  stage = FastCGIStage::head;
  filled = 0;
  wanted = kFastCGIHeaderLength;
}

void fastcgi_record::enterPadding() {
  stage = FastCGIStage::padding;
  filled = 0;
  wanted = paddingLength();
}

void fastcgi_record::finishRecord() {
  std::free(content);
  content = nullptr;
  header[4] = header[5] = header[6] = 0;
  filled = 0;
  startRecord();
}

FastCGIOutcome fastcgi_record::run(FastCGISource& source, FastCGISink& sink, int& error) {
  // Every entry into the head stage notes the type read last.
  if (stage == FastCGIStage::head) previousType = header[1];
  for (;;) {
    if (stage == FastCGIStage::raw) return readRaw(source, sink, error);
    if (wanted > 0) {
      uint8_t* into = stage == FastCGIStage::head      ? header + filled
                      : stage == FastCGIStage::content ? content + filled
                                                       : padding + filled;
      ssize_t n = source.read(into, wanted, error);
      if (n == 0) return FastCGIOutcome::dropped;
      if (n < 0)
        return error == EAGAIN || error == EWOULDBLOCK ? FastCGIOutcome::wouldBlock : FastCGIOutcome::readError;
      filled += static_cast<uint32_t>(n);
      wanted -= static_cast<uint32_t>(n);
      if (wanted > 0) continue;
    }
    switch (stage) {
      case FastCGIStage::head:
        // Checked before the content is taken, so that no more is held.
        if (type() == fcgi_params) {
          if (contentLength() > kFastCGIParamsLimit - paramsRead) return FastCGIOutcome::paramsLimit;
          paramsRead += contentLength();
        }
        if (contentLength() > 0) {
          content = allocate(contentLength());
          stage = FastCGIStage::content;
          filled = 0;
          wanted = contentLength();
        } else {
          enterPadding();
        }
        break;
      case FastCGIStage::content:
        enterPadding();
        break;
      default: {
        FastCGIOutcome outcome;
        if (done(sink, outcome)) return outcome;
      }
    }
  }
}

bool fastcgi_record::done(FastCGISink& sink, FastCGIOutcome& outcome) {
  const uint32_t length = contentLength();
  outcome = FastCGIOutcome::delivered;
  switch (type()) {
    case fcgi_begin_request:
      // A shorter content names no role. The request's id, from the header,
      // frames its answer.
      if (length >= 3) {
        sink.integer("V_FCGI_ROLE", content[0] << 8 | content[1]);
        sink.integer("V_FCGI_FLAGS", content[2]);
      }
      sink.integer("V_FCGI_REQUEST_ID", header[2] << 8 | header[3]);
      break;
    case fcgi_params:
      decodeFastCGIParams(content, length, sink);
      break;
    case fcgi_stdin:
      if (length == 0) {
        outcome = FastCGIOutcome::endOfBody;
        break;
      }
      if (previousType == fcgi_stdin && sink.count() > 0) {
        if (sink.extendLast(content, length) > kFastCGIStdinMerged) {
          header[1] = 0;
          break;
        }
        finishRecord();
        return false;
      }
      sink.text("V_FCGI_STDIN", content, length);
      break;
    case fcgi_data:
      sink.text("V_FCGI_DATA", content, length);
      break;
    case fcgi_x_stdin: {
      if (length != 4) break;
      const uint32_t announced = bigEndian32(content);
      std::free(content);
      content = allocate(announced < kFastCGIRawChunk ? announced : kFastCGIRawChunk);
      header[1] = header[4] = header[5] = header[6] = 0;
      stage = FastCGIStage::raw;
      filled = 0;
      wanted = announced;
      return false;
    }
    default:
      outcome = FastCGIOutcome::unknownType;
      return true;
  }
  finishRecord();
  return true;
}

FastCGIOutcome fastcgi_record::readRaw(FastCGISource& source, FastCGISink& sink, int& error) {
  const uint32_t first = wanted < kFastCGIRawChunk ? wanted : kFastCGIRawChunk;
  // An announced length of 0 asks for nothing, and nothing is a dropped
  // connection.
  ssize_t n = first ? source.read(content, first, error) : 0;
  if (n == 0) return FastCGIOutcome::dropped;
  if (n < 0) return error == EAGAIN || error == EWOULDBLOCK ? FastCGIOutcome::wouldBlock : FastCGIOutcome::readError;
  filled = static_cast<uint32_t>(n);
  wanted -= filled;
  // Whatever is ready joins the chunk; a read that cannot give more ends it,
  // and the next chunk's first read reports a closed or failing peer.
  while (wanted > 0 && filled < kFastCGIRawChunk) {
    const uint32_t room = kFastCGIRawChunk - filled;
    int ignored = 0;
    n = source.read(content + filled, wanted < room ? wanted : room, ignored);
    if (n <= 0) break;
    filled += static_cast<uint32_t>(n);
    wanted -= static_cast<uint32_t>(n);
  }
  sink.text("V_FCGI_STDIN", content, filled);
  filled = 0;
  if (wanted > 0) return FastCGIOutcome::rawChunk;
  finishRecord();
  return FastCGIOutcome::rawEnd;
}
