// The FastCGI reader natives: fastcgi_initiate_request makes a capture whose
// every invocation reads the connection on to the next record and answers
// its name/value pairs, parking the script thread while nothing is ready;
// fastcgi_initiate_whole_request makes one whose invocation answers a whole
// request's pairs, as the library's fastcgi_each_fcgi_param gathers them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/web/bi_fastcgi_answer.h"
#include "runtime/web/bi_page_watch.h"
#include "runtime/web/bi_web_page.h"
#include "runtime/web/bi_web_params.h"
#include "runtime/web/bi_web_request.h"
#include "runtime/web/fastcgi_record.h"

extern "C" {
void* fastcgi_read_record(vessa_thread** slot);
void* fastcgi_read_record_reset(vessa_thread** slot);
void* fastcgi_read_record_head_reset(vessa_thread** slot);
void* fastcgi_read_record_content_reset(vessa_thread** slot);
void* fastcgi_read_x_stdin_reset(vessa_thread** slot);
void* fastcgi_read_resume(vessa_thread** slot);
void* fastcgi_ret_void(vessa_thread** slot);
void* fastcgi_read_whole(vessa_thread** slot);
void* fastcgi_read_whole_resume(vessa_thread** slot);
}

namespace {

// The reader capture's locals; a whole-request reader also keeps the body
// and the count of its bytes.
enum : uint32_t {
  local_filedesc = 0,
  local_result = 1,
  local_state = 2,
  reader_locals = 3,
  local_body = 3,
  local_body_size = 4,
  whole_reader_locals = 5,
};
constexpr uint32_t kResultSlots = 50;
constexpr uint32_t kResultGrowth = 20;
constexpr int32_t kWaitSeconds = 10;
// The request body kept for the page; past it the rest is read and dropped.
constexpr int64_t kBodyLimit = 8388608;

fastcgi_record& stateOf(capture* reader) {
  return *static_cast<fastcgi_record*>(as_object<opaque_lt>(reader->locals->begin[local_state])->data);
}

staticarray* resultOf(capture* reader) { return as_object<staticarray>(reader->locals->begin[local_result]); }

// A copy of a reader starts at a record boundary with a state of its own.
void* copyState(void*) { return fastcgi_record::make(); }

// Records come in small pieces, a header and then its content: they are
// read through the record's read-ahead, which keeps what one read brought
// beyond a request for the next request on the connection.
class DescriptorSource final : public FastCGISource {
 public:
  explicit DescriptorSource(fdData* record) : record_(record) {}
  ssize_t read(uint8_t* into, uint32_t n, int& error) override {
    ssize_t got;
    do got = readAhead(record_, into, n);
    while (got < 0 && errno == EINTR);
    if (got < 0) error = errno;
    return got;
  }

 private:
  fdData* record_;
};

// A pair's name as bytes->asString decodes it: UTF-8, a leading mark
// dropped. ASCII bytes are their own code points, the whole of nearly every
// name, so such a name is widened into the name's own room, without a text.
class DecodedName {
 public:
  DecodedName(vessa_thread* thread, std::string_view name) {
    if (name.size() <= kStringBesideMost && widened(name, room_)) {
      data_ = room_;
      size_ = name.size();
      return;
    }
    // A longer name is widened into a text of its own, in the same one walk.
    if (name.size() <= kStringBesideMost || !widened(name, text_.str().resizeForOverwrite(name.size()))) {
      text_.str().resize(0);
      decodeUTF8Text(thread, std::string(name), text_);
    }
    data_ = text_.data();
    size_ = text_.size();
  }
  // Whether it equals the name as two strings' == finds them equal.
  bool is(const unistring_t& name) const {
    return compareCodePoints<true>(data_, static_cast<int64_t>(size_), name.data(),
                                   static_cast<int64_t>(name.size())) == 0;
  }
  // A new string of it: up to kStringBesideMost code points lie beside the
  // string in its own block, so that the several names of every request take
  // no text block, and no finalising, of their own. May collect.
  vessa_string* string(vessa_thread** slot) const {
    if (global_string_proto->size == sizeof(vessa_string) && size_ <= kStringBesideMost) {
      const auto config = static_cast<uint16_t>(string_tag->type_index);
      return stringBesideInto(allocWholeBlock(slot, config, stringBesideSize(size_)), data_, size_);
    }
    vessa_string* made = newStringOfLength(slot, size_);
    copyCodePoints(made->text.str().data(), data_, size_);
    return made;
  }

 private:
  // Widens the name into room for its size, eight bytes at a time while
  // they last; false, at the first byte that is no ASCII.
  static bool widened(std::string_view name, int32_t* room) {
    const size_t n = name.size();
    size_t i = 0;
    for (uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, name.data() + i, 8);
      if (word & 0x8080808080808080u) return false;
      for (size_t k = 0; k < 8; ++k) room[i + k] = static_cast<unsigned char>(name[i + k]);
    }
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c >= 0x80) return false;
      room[i] = c;
    }
    return true;
  }

  int32_t room_[kStringBesideMost];
  unistring_t text_;
  const int32_t* data_;
  size_t size_;
};

protean newBytesOf(vessa_thread** slot, const uint8_t* value, size_t n) {
  return object_word(newBytesOf(slot, {reinterpret_cast<const char*>(value), n}));
}

// Appends pairs to the reader's result array, which grows by kResultGrowth
// slots when full: pairs of bytes names for the record reader; for the
// whole-request reader, pairs of names decoded as bytes->asString decodes
// them, every STDIN value going to the body instead, as
// fastcgi_each_fcgi_param sorts them. Every allocation may collect the pool:
// the reader is the current capture, and what is made before it is stored
// stays pinned.
class ResultSink final : public FastCGISink {
 public:
  ResultSink(vessa_thread** slot, capture* reader, bool whole) : slot_(slot), reader_(reader), whole_(whole) {}

  // The whole-request reader takes each STDIN record as a text of its own.
  size_t count() const override {
    if (whole_) return 0;
    staticarray* a = resultOf(reader_);
    return static_cast<size_t>(a->end - a->begin);
  }
  void text(std::string_view name, const uint8_t* value, size_t n) override {
    if (!whole_) {
      append(name, newBytesOf(slot_, value, n));
      return;
    }
    const DecodedName decoded(*slot_, name);
    if (decoded.is(stdinName())) {
      keepBody(value, n);
      return;
    }
    appendNamed(decoded, newBytesOf(slot_, value, n));
  }
  void integer(std::string_view name, int64_t value) override {
    if (!whole_) {
      append(name, MakeIntProtean(slot_, value));
      return;
    }
    appendNamed(DecodedName(*slot_, name), MakeIntProtean(slot_, value));
  }
  // The pairs end with the body, or with its size when it ran past the limit.
  void endWhole() {
    const int64_t size = vessa_unbox_int(reader_->locals->begin[local_body_size]);
    if (size > kBodyLimit) {
      appendNamed(DecodedName(*slot_, "V_FCGI_STDIN_DROPPED"), reader_->locals->begin[local_body_size]);
    } else {
      appendNamed(DecodedName(*slot_, "V_FCGI_STDIN"), reader_->locals->begin[local_body]);
    }
  }
  size_t extendLast(const uint8_t* value, size_t n) override {
    staticarray* a = resultOf(reader_);
    protean last = as_object<pair>(a->end[-1])->second;
    if (!webIsA(last, bytes_tag)) {
      text("V_FCGI_STDIN", value, n);
      return n;
    }
    std::string& buffer = as_object<vessa_bytes>(last)->buffer;
    buffer.append(reinterpret_cast<const char*>(value), n);
    return buffer.size();
  }

 private:
  static const unistring_t& stdinName() {
    static const unistring_t name = [] {
      unistring_t text;
      text.appendC("V_FCGI_STDIN");
      return text;
    }();
    return name;
  }
  // Counts every byte, and keeps them while the count stays within the limit.
  void keepBody(const uint8_t* value, size_t n) {
    protean* size = &reader_->locals->begin[local_body_size];
    const int64_t seen = vessa_unbox_int(*size) + static_cast<int64_t>(n);
    *size = vessa_box_int(seen);
    if (seen <= kBodyLimit)
      as_object<vessa_bytes>(reader_->locals->begin[local_body])->buffer.append(reinterpret_cast<const char*>(value), n);
  }
  void appendNamed(const DecodedName& name, protean value) {
    gc_pool& pool = (*slot_)->pool;
    const bool heldValue = vessa_is_object(value);
    if (heldValue) pool.push_pinned(vessa_unbox_object(value));
    store(object_word(name.string(slot_)), value, heldValue);
  }
  void append(std::string_view name, protean value) {
    gc_pool& pool = (*slot_)->pool;
    const bool heldValue = vessa_is_object(value);
    if (heldValue) pool.push_pinned(vessa_unbox_object(value));
    vessa_bytes* key = newBytes(slot_);
    key->buffer.assign(name);
    store(object_word(key), value, heldValue);
  }
  // The pair of the key and the value (pinned when heldValue) goes last.
  void store(protean key, protean value, bool heldValue) {
    gc_pool& pool = (*slot_)->pool;
    pool.push_pinned(vessa_unbox_object(key));
    protean made = newPairOf(slot_, key, value);
    pool.pop_pinned();
    if (heldValue) pool.pop_pinned();
    staticarray* a = resultOf(reader_);
    if (a->end == a->limit) {
      pool.push_pinned(vessa_unbox_object(made));
      a = grow();
      pool.pop_pinned();
    }
    *a->end++ = made;
  }
  // Every pair made so far moves, whichever reader this is (count() is 0
  // for the whole-request one). The whole-request reader's array holds the
  // whole request, so it doubles: grown by kResultGrowth, as a record's
  // pairs are, each step would copy all of a request's pairs again.
  staticarray* grow() {
    const size_t n = static_cast<size_t>(resultOf(reader_)->end - resultOf(reader_)->begin);
    const size_t growth = whole_ ? std::max<size_t>(n, kResultGrowth) : kResultGrowth;
    staticarray* bigger = prim_alloc_staticarray(slot_, static_cast<uint32_t>(n + growth));
    staticarray* a = resultOf(reader_);
    std::memcpy(bigger->begin, a->begin, n * sizeof(protean));
    bigger->end = bigger->begin + n;
    reader_->locals->begin[local_result] = object_word(bigger);
    return bigger;
  }

  vessa_thread** slot_;
  capture* reader_;
  bool whole_;
};

// The invocation answers the value in the invoking frame.
void* answer(vessa_thread** slot, capture* reader, protean value) {
  capture* caller = reader->continuation;
  caller->returned = value;
  (*slot)->current = caller;
  return reinterpret_cast<void*>(caller->entry);
}

void* deliver(vessa_thread** slot, capture* reader, vessa9_func next) {
  reader->entry = next;
  return answer(slot, reader, object_word(resultOf(reader)));
}

// Failures of the connection are raised in the invoking frame.
void* connectionFailure(vessa_thread** slot, capture* reader) {
  (*slot)->current = reader->continuation;
  return prim_dispatch_failure(slot, -1, u"Connection dropped while reading FastCGI data");
}

void appendDecimal(std::u16string& text, uint64_t n) {
  for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
}

// A read that cannot go on: the connection dropped, a failing read, a
// request whose parameters pass their limit, or a record of a type no
// reader knows.
void* readFailure(vessa_thread** slot, capture* reader, FastCGIOutcome outcome, int error) {
  if (outcome == FastCGIOutcome::dropped) return connectionFailure(slot, reader);
  if (outcome == FastCGIOutcome::readError) {
    (*slot)->current = reader->continuation;
    return raiseOSError(slot, error);
  }
  if (outcome == FastCGIOutcome::paramsLimit) {
    std::u16string message = u"FastCGI parameters past their limit of ";
    appendDecimal(message, kFastCGIParamsLimit);
    message += u" bytes";
    return prim_dispatch_failure(slot, -1, message.c_str());
  }
  std::u16string message = u"Unknown FastCGI record type ";
  appendDecimal(message, stateOf(reader).type());
  return prim_dispatch_failure(slot, -1, message.c_str());
}

// The wait for readable bytes ended: a timeout fails, else onward reads on.
void* afterWait(vessa_thread** slot, void* (*onward)(vessa_thread**)) {
  fdData* waited = t_takePendingIO(*slot);
  if (waited && waited->status == io_status_timed_out)
    return prim_dispatch_failure(slot, -1712, u"Timeout while reading FastCGI data");
  return onward(slot);
}

void* readOn(vessa_thread** slot) {
  capture* reader = (*slot)->current;
  fastcgi_record& state = stateOf(reader);
  fdData* record = fdDataSlf(slot, reader->locals->begin[local_filedesc]);
  DescriptorSource source(record);
  ResultSink sink(slot, reader, false);
  int error = 0;
  const FastCGIOutcome outcome = state.run(source, sink, error);
  switch (outcome) {
    case FastCGIOutcome::delivered:
      return deliver(slot, reader, &fastcgi_read_record_reset);
    case FastCGIOutcome::rawChunk:
      return deliver(slot, reader, &fastcgi_read_x_stdin_reset);
    case FastCGIOutcome::rawEnd:
      reader->restart = &fastcgi_read_record_reset;
      return deliver(slot, reader, &fastcgi_read_record_reset);
    case FastCGIOutcome::endOfBody:
      reader->entry = reader->restart = &fastcgi_ret_void;
      return answer(slot, reader, sink.count() > 0 ? object_word(resultOf(reader)) : voidWord());
    case FastCGIOutcome::wouldBlock:
      // Pairs already read go back at once rather than wait for the record.
      if (sink.count() > 0 && state.stage == FastCGIStage::head)
        return deliver(slot, reader, &fastcgi_read_record_head_reset);
      if (sink.count() > 0 && state.stage == FastCGIStage::content)
        return deliver(slot, reader, &fastcgi_read_record_content_reset);
      return t_issueRead(slot, record, 0, kWaitSeconds, &fastcgi_read_resume);
    case FastCGIOutcome::dropped:
    case FastCGIOutcome::readError:
    case FastCGIOutcome::unknownType:
    case FastCGIOutcome::paramsLimit:
      break;
  }
  return readFailure(slot, reader, outcome, error);
}

void emptyResult(capture* reader) {
  staticarray* a = resultOf(reader);
  a->end = a->begin;
}

// The whole request's pairs, in a new array, answered in the invoking frame.
void* answerWhole(vessa_thread** slot, capture* reader, ResultSink& sink) {
  sink.endWhole();
  const staticarray* pairs = resultOf(reader);
  const size_t n = static_cast<size_t>(pairs->end - pairs->begin);
  protean made = ascopyBuiltin(slot, array_tag);
  value_vector& elements = as_object<vessa_array>(made)->elements;
  pairs = resultOf(reader);
  elements.begin = static_cast<protean*>(std::malloc(n * sizeof(protean)));
  if (!elements.begin) throw std::bad_alloc();
  std::memcpy(elements.begin, pairs->begin, n * sizeof(protean));
  elements.end = elements.cap = elements.begin + n;
  reader->entry = reader->restart = &fastcgi_ret_void;
  return answer(slot, reader, made);
}

// Reads records until the body ends, parking while nothing is ready.
void* readWhole(vessa_thread** slot) {
  capture* reader = (*slot)->current;
  fastcgi_record& state = stateOf(reader);
  fdData* record = fdDataSlf(slot, reader->locals->begin[local_filedesc]);
  DescriptorSource source(record);
  ResultSink sink(slot, reader, true);
  int error = 0;
  for (;;) {
    const FastCGIOutcome outcome = state.run(source, sink, error);
    switch (outcome) {
      case FastCGIOutcome::delivered:
      case FastCGIOutcome::rawEnd:
        state.startRecord();
        continue;
      case FastCGIOutcome::rawChunk:
        continue;
      case FastCGIOutcome::endOfBody:
        return answerWhole(slot, reader, sink);
      case FastCGIOutcome::wouldBlock:
        return t_issueRead(slot, record, 0, kWaitSeconds, &fastcgi_read_whole_resume);
      case FastCGIOutcome::dropped:
      case FastCGIOutcome::readError:
      case FastCGIOutcome::unknownType:
      case FastCGIOutcome::paramsLimit:
        return readFailure(slot, reader, outcome, error);
    }
  }
}

// A reader capture over the filedesc argument, with that many locals, whose
// invocation enters at entry; the descriptor goes into non-blocking mode.
capture* newReader(vessa_thread** slot, uint32_t locals, vessa9_func entry) {
  gc_pool& pool = (*slot)->pool;
  protean fd = nativeArg(slot, 0);
  pool.push_pinned(vessa_unbox_object(fd));
  capture* reader = prim_alloc_capture(slot, 0, locals, 0, capture_kind_other);
  pool.push_pinned(reader);
  reader->entry = reader->restart = entry;
  reader->self = reader->given_block = reader->returned = voidWord();
  reader->locals->begin[local_filedesc] = fd;
  reader->locals->begin[local_result] = object_word(prim_alloc_staticarray(slot, kResultSlots));
  protean holder = ascopyBuiltin(slot, opaque_tag);
  auto* o = as_object<opaque_lt>(holder);
  o->data = fastcgi_record::make();
  o->copy = &copyState;
  o->finalizer = &fastcgi_record::dtor;
  reader->locals->begin[local_state] = holder;
  pool.pop_pinned();
  pool.pop_pinned();
  switchRecordToNBIO(fdDataSlf(slot, fd));
  return reader;
}

}  // namespace

void* fastcgi_read_record(vessa_thread** slot) {
  stateOf((*slot)->current).startRecord();
  return readOn(slot);
}

void* fastcgi_read_record_reset(vessa_thread** slot) {
  emptyResult((*slot)->current);
  return fastcgi_read_record(slot);
}

void* fastcgi_read_record_head_reset(vessa_thread** slot) {
  emptyResult((*slot)->current);
  return readOn(slot);
}

void* fastcgi_read_record_content_reset(vessa_thread** slot) { return fastcgi_read_record_head_reset(slot); }

void* fastcgi_read_x_stdin_reset(vessa_thread** slot) { return fastcgi_read_record_head_reset(slot); }

// The wait for readable bytes ended: in time, or not.
void* fastcgi_read_resume(vessa_thread** slot) { return afterWait(slot, &readOn); }

void* fastcgi_ret_void(vessa_thread** slot) {
  capture* reader = (*slot)->current;
  return answer(slot, reader, voidWord());
}

// A connection's thread reads its next request through one of the two
// readers below, and may wait long for it: what the last page left dead
// goes back first.
void* fastcgi_initiate_request(vessa_thread** slot) {
  (*slot)->pool.collect_before_waiting();
  return nativeReturn(slot, object_word(newReader(slot, reader_locals, &fastcgi_read_record)));
}

void* fastcgi_read_whole(vessa_thread** slot) { return readWhole(slot); }

void* fastcgi_read_whole_resume(vessa_thread** slot) { return afterWait(slot, &readWhole); }

// fastcgi_initiate_whole_request(fd::filedesc): the reader whose invocation
// answers the whole request's pairs as fastcgi_each_fcgi_param would, while
// the road through that method's calls holds; void otherwise.
void* fastcgi_initiate_whole_request(vessa_thread** slot) {
  static CoreRoad road(u"fastcgi_request_pairs");
  if (!road.holds()) return returnVoid(slot);
  gc_pool& pool = (*slot)->pool;
  pool.collect_before_waiting();
  capture* reader = newReader(slot, whole_reader_locals, &fastcgi_read_whole);
  pool.push_pinned(reader);
  reader->locals->begin[local_body_size] = vessa_box_int(0);
  reader->locals->begin[local_body] = object_word(newBytes(slot));
  pool.pop_pinned();
  return nativeReturn(slot, object_word(reader));
}

void* fastcgi_bodylimit(vessa_thread** slot) { return returnInteger(slot, kBodyLimit); }

void fastcgi_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"fastcgi_initiate_request", fastcgi_initiate_request, {filedesc_tag}},
      {unbound_tag, u"fastcgi_initiate_whole_request", fastcgi_initiate_whole_request, {filedesc_tag}},
      {unbound_tag, u"fastcgi_bodyLimit", fastcgi_bodylimit, {}},
  });
  fastcgi_answer_init_builtins();
  page_watch_init_builtins();
  web_page_init_builtins();
  web_params_init_builtins();
  web_request_init_builtins();
}
