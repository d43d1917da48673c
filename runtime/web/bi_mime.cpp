// The mime_reader type: one multipart reader held in a native holder, fed a
// POST body chunk by chunk, answering its fields and uploads as script
// values. A copy of the object has no reader.
#include <cstring>
#include <new>
#include <string>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/web/POSTReader.h"

namespace {

// The data members, in order; opaqueReader must stay first, where the
// native-backed opaque lives.
enum : int32_t { member_opaque_reader = 0, member_content_length = 1 };

// Owned by the opaque in opaqueReader; the reader is null until made.
struct MimeHolder {
  VP9POSTReader* reader = nullptr;
};

MimeHolder* newHolder() { return new (gc_pool::alloc_nonpool(sizeof(MimeHolder))) MimeHolder(); }

void* mimeHolderCopy(void*) { return newHolder(); }

// Deleting the reader deletes its temporary files.
void mimeHolderFinalizer(void* data) {
  auto* holder = static_cast<MimeHolder*>(data);
  delete holder->reader;
  gc_pool::free_nonpool(holder);
}

MimeHolder& selfHolder(vessa_thread** slot) {
  return nativeHolder<MimeHolder>(slot, (*slot)->self, &mimeHolderCopy, &mimeHolderFinalizer);
}

// Self's reader, or null after raising the failure to answer.
VP9POSTReader* selfReader(vessa_thread** slot, void** failure) {
  VP9POSTReader* reader = selfHolder(slot).reader;
  if (!reader) *failure = prim_dispatch_failure(slot, -1, u"Must call create first");
  return reader;
}

void* makeReader(vessa_thread** slot, const std::string& folder, protean contentLength) {
  std::string contentType = utf8Arg(slot, 0);
  MimeHolder& holder = selfHolder(slot);
  delete holder.reader;
  holder.reader = new VP9POSTReader(contentType.c_str(), folder);
  prim_custom_setdata(slot, (*slot)->self, member_content_length, contentLength);
  return nativeReturn(slot, (*slot)->self);
}

// The text up to its first NUL, as a string.
protean textToNul(vessa_thread** slot, const std::string& text) {
  return newUtf8String(slot, text.c_str(), std::strlen(text.c_str()));
}

void appendText(vessa_thread** slot, staticarray* to, const std::string& name, const std::string& text) {
  appendNamedPair(slot, to, name, newUtf8String(slot, text));
}

protean partArray(vessa_thread** slot, const VP9POSTReader::Part& part) {
  const bool upload = !part.fileName.empty();
  staticarray* a = prim_alloc_staticarray(slot, upload ? 5 : 3);
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(a);
  appendText(slot, a, "contenttype", part.contentType);
  appendText(slot, a, "fieldname", part.name);
  if (upload) {
    appendText(slot, a, "filename", part.fileName);
    appendText(slot, a, "tmpfilename", "/" + part.tempFileName);
    appendNamedPair(slot, a, "filesize", MakeIntProtean(slot, static_cast<int64_t>(part.size)));
  } else {
    appendText(slot, a, "fieldvalue", part.value);
  }
  pool.pop_pinned();
  return object_word(a);
}

}  // namespace

void* mime_reader_oncreate(vessa_thread** slot) {
  if (void* next = prim_oncreate_prelude(slot, &mime_reader_oncreate)) return next;
  return nativeReturn(slot, (*slot)->self);
}

void* mime_reader_oncreate_in(vessa_thread** slot) {
  if (void* next = prim_oncreate_prelude(slot, &mime_reader_oncreate_in)) return next;
  return makeReader(slot, utf8Arg(slot, 1), nativeArg(slot, 2));
}

void* mime_reader_oncreate_tmp(vessa_thread** slot) {
  if (void* next = prim_oncreate_prelude(slot, &mime_reader_oncreate_tmp)) return next;
  return makeReader(slot, "/tmp", nativeArg(slot, 1));
}

void* mime_reader_addtobuffer(vessa_thread** slot) {
  void* failure = nullptr;
  VP9POSTReader* reader = selfReader(slot, &failure);
  if (!reader) return failure;
  const std::string& chunk = bytesArg(slot, 0)->buffer;
  int32_t state = reader->AddToBuffer(chunk.data(), chunk.size());
  // An upload that lost its bytes fails the request rather than showing as
  // a shorter file.
  if (int error = reader->uploadError) {
    unistring_t text;
    text.appendC("The upload's file could not be made: ");
    text.appendC(std::strerror(error));
    return raiseFailure(slot, error, std::move(text));
  }
  return returnInteger(slot, state);
}

namespace {

// The part arrays of the parts that keep answers true for, in body order.
template <typename Keep>
void* partArrays(vessa_thread** slot, Keep keep) {
  void* failure = nullptr;
  VP9POSTReader* reader = selfReader(slot, &failure);
  if (!reader) return failure;
  uint32_t count = 0;
  for (const VP9POSTReader::Part& part : reader->parts) count += keep(part);
  staticarray* result = prim_alloc_staticarray(slot, count);
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(result);
  for (const VP9POSTReader::Part& part : reader->parts) {
    if (!keep(part)) continue;
    protean made = partArray(slot, part);
    *result->end++ = made;
  }
  pool.pop_pinned();
  return nativeReturn(slot, object_word(result));
}

}  // namespace

void* mime_reader_getparts(vessa_thread** slot) {
  return partArrays(slot, [](const VP9POSTReader::Part&) { return true; });
}

// The uploads alone, so that a form of many fields makes no arrays for them.
void* mime_reader_uploadparts(vessa_thread** slot) {
  return partArrays(slot, [](const VP9POSTReader::Part& part) { return !part.fileName.empty(); });
}

// The form fields as (name, value bytes) pairs in body order: the values
// byte for byte, as a form-encoded body's parameters are.
void* mime_reader_fieldpairs(vessa_thread** slot) {
  void* failure = nullptr;
  VP9POSTReader* reader = selfReader(slot, &failure);
  if (!reader) return failure;
  uint32_t fields = 0;
  for (const VP9POSTReader::Part& part : reader->parts) fields += part.fileName.empty();
  staticarray* result = prim_alloc_staticarray(slot, fields);
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(result);
  for (const VP9POSTReader::Part& part : reader->parts) {
    if (!part.fileName.empty()) continue;
    appendNamedPair(slot, result, part.name, object_word(newBytesOf(slot, part.value)));
  }
  pool.pop_pinned();
  return nativeReturn(slot, object_word(result));
}

void* mime_reader_currentfile(vessa_thread** slot) {
  void* failure = nullptr;
  VP9POSTReader* reader = selfReader(slot, &failure);
  if (!reader) return failure;
  if (reader->parts.empty()) return returnVoid(slot);
  return nativeReturn(slot, textToNul(slot, reader->parts.back().fileName));
}

void* mime_reader_trackingid(vessa_thread** slot) {
  void* failure = nullptr;
  VP9POSTReader* reader = selfReader(slot, &failure);
  if (!reader) return failure;
  if (!reader->trackingIdFound) return returnVoid(slot);
  return nativeReturn(slot, textToNul(slot, reader->trackingId));
}

// The limit is the argument's low 32 bits as a signed number.
void* mime_reader_setmaxfilesize(vessa_thread** slot) {
  void* failure = nullptr;
  VP9POSTReader* reader = selfReader(slot, &failure);
  if (!reader) return failure;
  reader->maxFileSize = osIntArg(slot, 0);
  return returnVoid(slot);
}

void* mime_reader_ismultipart(vessa_thread** slot) {
  VP9POSTReader* reader = selfHolder(slot).reader;
  return returnBoolean(slot, reader && reader->isMultipart);
}

void* mime_reader_gotfileupload(vessa_thread** slot) {
  VP9POSTReader* reader = selfHolder(slot).reader;
  return returnBoolean(slot, reader && reader->gotFileUpload);
}

void* mime_reader_reset(vessa_thread** slot) {
  if (VP9POSTReader* reader = selfHolder(slot).reader) reader->Reset();
  return returnVoid(slot);
}

void mime_init_builtins() {
  tag* mime = prim_gettag(u"mime_reader");
  tag* names[] = {prim_gettag(u"opaqueReader"), prim_gettag(u"contentLength"), prim_gettag(u"contentRead"),
                  prim_gettag(u"lastUpdateTicks")};
  tag* types[] = {any_tag, integer_tag, integer_tag, integer_tag};
  protean defaults[] = {vessa_box_int(0), vessa_box_int(0), vessa_box_int(0), vessa_box_int(0)};
  prim_register_custom(mime, null_tag, 4, names, types, defaults);
  tag* s = string_tag;
  tag* integer = integer_tag;
  vessa9_register_natives({
      {mime, u"oncreate", mime_reader_oncreate, {}},
      {mime, u"oncreate", mime_reader_oncreate_in, {s, s, integer}},
      {mime, u"oncreate", mime_reader_oncreate_tmp, {s, integer}},
      {mime, u"_addtobuffer", mime_reader_addtobuffer, {bytes_tag}},
      {mime, u"getparts", mime_reader_getparts, {}},
      {mime, u"uploadparts", mime_reader_uploadparts, {}},
      {mime, u"fieldpairs", mime_reader_fieldpairs, {}},
      {mime, u"currentfile", mime_reader_currentfile, {}},
      {mime, u"trackingid", mime_reader_trackingid, {}},
      {mime, u"setmaxfilesize", mime_reader_setmaxfilesize, {integer}},
      {mime, u"ismultipart", mime_reader_ismultipart, {}},
      {mime, u"gotfileupload", mime_reader_gotfileupload, {}},
      {mime, u"reset", mime_reader_reset, {}},
  });
}
