// What the natives over the operating system share.
#include "runtime/io/vessa9_osnative.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

std::string utf8Arg(vessa_thread** slot, uint32_t i) {
  std::string out;
  as_object<vessa_string>(nativeArg(slot, i))->text.toUTF8(out, -1, nullptr);
  return out;
}

bool pathArg(vessa_thread** slot, uint32_t i, std::string& path) {
  path = utf8Arg(slot, i);
  return path.find('\0') == std::string::npos;
}

void mergeSlashes(std::string& path) {
  path.erase(std::unique(path.begin(), path.end(), [](char a, char b) { return a == '/' && b == '/'; }), path.end());
}

void normalisePath(std::string& path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  mergeSlashes(path);
}

void collectDeadDescriptors(vessa_thread** slot) { (*slot)->pool.collect(); }

void countDescriptor(vessa_thread** slot) { (*slot)->pool.count_descriptor(); }

protean newUtf8String(vessa_thread** slot, const char* text, size_t length) {
  vessa_string* s = newString(slot);
  s->text.appendC(text, static_cast<uint32_t>(length));
  return object_word(s);
}

void appendNamedPair(vessa_thread** slot, staticarray* to, const std::string& name, protean value) {
  gc_pool& pool = (*slot)->pool;
  if (vessa_is_object(value)) pool.push_pinned(vessa_unbox_object(value));
  protean key = newUtf8String(slot, name);
  pool.push_pinned(vessa_unbox_object(key));
  protean made = ascopyBuiltin(slot, pair_tag);
  pool.pop_pinned();
  if (vessa_is_object(value)) pool.pop_pinned();
  as_object<pair>(made)->first = key;
  as_object<pair>(made)->second = value;
  *to->end++ = made;
}

void* returnUtf8(vessa_thread** slot, const char* text, size_t length) {
  return nativeReturn(slot, newUtf8String(slot, text, length));
}

void* raiseSystemText(vessa_thread** slot, int error) {
  unistring_t message;
  message.appendC(std::strerror(error));
  return raiseFailure(slot, error, std::move(message));
}

void* returnZeroOrOSError(vessa_thread** slot, int callResult) {
  if (callResult == -1) return raiseOSError(slot, errno);
  return nativeReturn(slot, vessa_box_int(0));
}
