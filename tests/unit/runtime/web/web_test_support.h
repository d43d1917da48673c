// FastCGI records and multipart bodies as bytes, and a FastCGI reader run on
// a script thread of its own, one invocation after another, with what each
// invocation answered.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/web/fastcgi_record.h"
#include "tests/unit/runtime/io/io_test_support.h"

// ---- FastCGI records

inline std::string fcgiRecord(uint8_t type, const std::string& content, uint8_t paddingLength = 0,
                              uint16_t requestId = 1) {
  // The header is eight bytes: version 1, type, request id, content length, padding length and a
  // reserved zero, with the two-byte numbers high byte first.
  std::string r;
  r += '\x01';
  r += static_cast<char>(type);
  r += static_cast<char>(requestId >> 8);
  r += static_cast<char>(requestId & 0xff);
  // The length field has 16 bits, so content must stay within 65535 bytes; a longer body has to be
  // split over several records by the caller.
  r += static_cast<char>(content.size() >> 8);
  r += static_cast<char>(content.size() & 0xff);
  r += static_cast<char>(paddingLength);
  r += '\x00';
  // Padding is filled with 7 rather than 0, so a reader that took it for content would show
  // visibly wrong bytes.
  return r + content + std::string(paddingLength, '\x07');
}

// A PARAMS length: one byte below 128, else four.
inline std::string fcgiLength(size_t n) {
  if (n < 128) return std::string(1, static_cast<char>(n));
  // The top bit of the first byte marks the long form, which leaves 31 bits for the length. For
  // 300 the bytes are 0x80, 0x00, 0x01, 0x2c.
  return {static_cast<char>(0x80 | (n >> 24)), static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 8 & 0xff),
          static_cast<char>(n & 0xff)};
}

inline std::string fcgiParam(const std::string& name, const std::string& value) {
  // Both lengths come before both texts: name "A" with value "xy" becomes 1, 2, "Axy".
  return fcgiLength(name.size()) + fcgiLength(value.size()) + name + value;
}

inline std::string fcgiBeginRequest(uint16_t role, uint8_t flags, uint16_t requestId = 1) {
  // The body is a fixed eight bytes: the role in two, the flags in one and five reserved zeros.
  return fcgiRecord(
      fcgi_begin_request,
      {static_cast<char>(role >> 8), static_cast<char>(role & 0xff), static_cast<char>(flags), 0, 0, 0, 0, 0}, 0,
      requestId);
}

inline std::string fcgiRawAnnouncement(uint32_t length) {
  // The content is just the 32-bit length, high byte first, so 258 is sent as 0, 0, 1, 2. The
  // bytes it counts are not added here.
  return fcgiRecord(fcgi_x_stdin, {static_cast<char>(length >> 24), static_cast<char>(length >> 16 & 0xff),
                                   static_cast<char>(length >> 8 & 0xff), static_cast<char>(length & 0xff)});
}

// A pair as the reader answered it: a bytes name (a string's, as UTF-8, for
// the whole-request reader) with an integer or bytes value.
struct FcgiPair {
  // Only one of integer and bytes is filled, as isInteger tells; the other keeps its default, so
  // that the defaulted comparison holds between a read pair and an expected one.
  std::string name;
  bool isInteger = false;
  int64_t integer = 0;
  std::string bytes;
  bool operator==(const FcgiPair&) const = default;
};

inline FcgiPair textPair(const std::string& name, const std::string& value) { return {name, false, 0, value}; }
inline FcgiPair integerPair(const std::string& name, int64_t value) { return {name, true, value, {}}; }

// ---- multipart bodies

struct MultipartField {
  std::string disposition;  // the Content-Disposition line's value
  std::string data;
  std::string contentType;  // no Content-Type line when empty
};

inline std::string multipartBody(const std::string& boundary, const std::vector<MultipartField>& parts) {
  std::string body;
  for (const MultipartField& p : parts) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: " + p.disposition + "\r\n";
    if (!p.contentType.empty()) body += "Content-Type: " + p.contentType + "\r\n";
    // The line break after the data belongs to the delimiter that follows, not to the data.
    // Nothing is escaped, so data containing a boundary line would split the part.
    body += "\r\n" + p.data + "\r\n";
  }
  // The closing delimiter carries two more dashes; with no parts it is the whole body.
  return body + "--" + boundary + "--\r\n";
}

inline MultipartField formField(const std::string& name, const std::string& value) {
  return {"form-data; name=\"" + name + "\"", value, {}};
}

inline MultipartField upload(const std::string& name, const std::string& fileName, const std::string& data) {
  return {"form-data; name=\"" + name + "\"; filename=\"" + fileName + "\"", data, "application/octet-stream"};
}

inline size_t filesIn(const std::string& folder) {
  size_t n = 0;
  // Counts regular files directly in the folder; subfolders and what they hold are left out.
  for (auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

// ---- a reader on a script thread

// What one invocation answered.
struct FcgiAnswer {
  // A void answer leaves capacity 0 and pairs empty, so this flag is what tells it from an empty
  // array.
  bool isVoid = false;
  size_t capacity = 0;  // of the answered array
  std::vector<FcgiPair> pairs;
};

// Makes the reader over the descriptor, then invokes it until it fails, has
// answered `invocations` times, or (with stopAtVoid) answered void.
struct FcgiRun : Probe, ScriptFailure {
  int fd = -1;
  int invocations = 1;
  bool stopAtVoid = false;
  // The reader's maker: fastcgi_initiate_whole_request answers a whole
  // request's pairs, named by strings.
  const char16_t* maker = u"fastcgi_initiate_request";
  std::vector<FcgiAnswer> answers;
  protean reader = 0;  // pinned for the thread's life
};

inline tag* invokeName() {
  static tag* const name = prim_gettag(u"invoke");
  return name;
}

// The root capture drives the run: its entry is the step that runs when a call returns, and its
// returned field holds that call's result.
inline capture* fcgiRoot(vessa_thread** slot) { return segmentEnd((*slot)->current); }

inline void* fcgiInvoke(vessa_thread** slot, protean reader) {
  vessa_thread* t = *slot;
  // Drops the arguments of the call before, so the reader is invoked with none; the first time,
  // the descriptor given to its maker would still be there.
  t->dispatch_params->end = t->dispatch_params->begin;
  t->self = reader;
  t->dispatch_type = typeOfValue(reader);
  t->given_block = object_word(global_void_proto);
  t->caller_dispatch_type = nullptr;
  return prim_dispatch(slot, invokeName());
}

inline FcgiPair pairValue(protean p) {
  const pair* made = as_object<pair>(p);
  FcgiPair out;
  // A name that is not a string is read as bytes without a further check, and likewise a value
  // that is not an integer, so a pair must hold nothing else.
  if (vessa_is_object(made->first) && object_type(made->first)->name == string_tag)
    out.name = as_object<vessa_string>(made->first)->text.toString();
  else
    out.name = as_object<vessa_bytes>(made->first)->buffer;
  out.isInteger = vessa_is_integer(made->second);
  if (out.isInteger)
    out.integer = GetIntParam(made->second);
  else
    out.bytes = as_object<vessa_bytes>(made->second)->buffer;
  return out;
}

inline void* fcgiAnswered(vessa_thread** slot) {
  auto& run = *static_cast<FcgiRun*>(probeOf(slot));
  // Failure is checked before the result is touched, since a failed call left no answer to read.
  if (run.noteFailure(*slot)) return finishProbe(slot, &run);
  capture* root = fcgiRoot(slot);
  protean r = root->returned;
  FcgiAnswer answer;
  answer.isVoid = r == object_word(global_void_proto);
  if (!answer.isVoid) {
    const protean *begin, *end;
    // The two array kinds keep their elements and spare room in different layouts, so each gives
    // its own bounds; any answer that is neither void nor an array is taken for a staticarray.
    if (object_type(r)->name == array_tag) {
      const value_vector& elements = as_object<vessa_array>(r)->elements;
      begin = elements.begin;
      end = elements.end;
      answer.capacity = static_cast<size_t>(elements.cap - elements.begin);
    } else {
      const staticarray* a = as_object<staticarray>(r);
      begin = a->begin;
      end = a->end;
      answer.capacity = static_cast<size_t>(a->limit - a->begin);
    }
    // Pairs are copied into native strings here, so the recorded answers do not depend on script
    // objects once the reader runs again.
    for (const protean* p = begin; p != end; ++p) answer.pairs.push_back(pairValue(*p));
  }
  run.answers.push_back(std::move(answer));
  // The test comes after the answer is stored, so at least one invocation is made whatever the
  // count. Without stopAtVoid a void answer is counted like any other and the run goes on.
  if ((run.stopAtVoid && run.answers.back().isVoid) || static_cast<int>(run.answers.size()) >= run.invocations)
    return finishProbe(slot, &run);
  // The root's entry is still this function, so the next answer comes back here.
  return fcgiInvoke(slot, run.reader);
}

inline void* fcgiMade(vessa_thread** slot) {
  auto& run = *static_cast<FcgiRun*>(probeOf(slot));
  capture* root = fcgiRoot(slot);
  run.reader = root->returned;
  (*slot)->pool.push_pinned(vessa_unbox_object(run.reader));
  // Must be set before the reader is invoked; otherwise its first answer would return to this step
  // and be taken for a new reader.
  root->entry = &fcgiAnswered;
  return fcgiInvoke(slot, run.reader);
}

// First step of the run: calls the maker with the descriptor as its one argument. The result goes
// to fcgiMade, which pins the reader and invokes it, and from then on fcgiAnswered repeats the
// invocation until the run is over.
inline void* fcgiStart(vessa_thread** slot) {
  auto& run = *static_cast<FcgiRun*>(probeOf(slot));
  vessa_thread* t = *slot;
  protean f = threadFiledesc(slot, run.fd, fd_family_unix);
  staticarray* params = t->dispatch_params;
  params->end = params->begin;
  *params->end++ = f;
  capture* root = fcgiRoot(slot);
  root->entry = &fcgiMade;
  t->self = object_word(global_void_proto);
  t->given_block = object_word(global_void_proto);
  t->caller_dispatch_type = nullptr;
  t->dispatch_type = nullptr;
  tag* name = prim_gettag(run.maker);
  t->call_tag = name;
  // The address is handed back to be run next, not called from here, as the other steps do with
  // what prim_dispatch gives.
  return reinterpret_cast<void*>(name->unbound_dispatcher);
}
