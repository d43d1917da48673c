// Charset detection of bytes through ICU's detector, text appended to bytes
// in a named charset, and each script thread's own UTF-8 converter.
#include <unicode/ucsdet.h>

#include <memory>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

UConverter* threadUtf8Converter(vessa_thread* th) {
  if (th->utf8_converter) {
    ucnv_reset(th->utf8_converter);
    return th->utf8_converter;
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status)) return nullptr;
  th->utf8_converter = conv;
  return conv;
}

UConverter* openNamedConverter(const std::string& name) {
  if (name.find('\0') != std::string::npos) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name.c_str(), &status);
  return U_FAILURE(status) ? nullptr : conv;
}

namespace {

struct DetectorClose {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};
using Detector = std::unique_ptr<UCharsetDetector, DetectorClose>;

// A detector over self's content, which must not change while it is in use.
// ICU errors are not reported: the detector then finds nothing.
Detector openDetector(vessa_thread** slot, UErrorCode& status) {
  Detector detector(ucsdet_open(&status));
  const std::string& content = selfBytes(slot)->buffer;
  if (detector) ucsdet_setText(detector.get(), content.data(), static_cast<int32_t>(content.size()), &status);
  return detector;
}

// A new string of the UTF-8 text ICU answered.
protean icuText(vessa_thread** slot, const char* text) {
  vessa_string* s = newString(slot);
  s->text.appendC(text);
  return object_word(s);
}

}  // namespace

// Each entry is put in the pinned result before its strings are made, so
// that everything made so far stays reachable while the pool may collect.
void* bytes_detectcharset(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  Detector detector = openDetector(slot, status);
  int32_t count = 0;
  const UCharsetMatch** matches = detector ? ucsdet_detectAll(detector.get(), &count, &status) : nullptr;
  if (U_FAILURE(status) || !matches) count = 0;
  staticarray* result = prim_alloc_staticarray(slot, static_cast<uint32_t>(count));
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(result);
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode matchStatus = U_ZERO_ERROR;
    const int32_t confidence = ucsdet_getConfidence(matches[i], &matchStatus);
    const char* name = ucsdet_getName(matches[i], &matchStatus);
    const char* language = ucsdet_getLanguage(matches[i], &matchStatus);
    if (!name) {
      pool.pop_pinned();
      return bytesVoid(slot);
    }
    staticarray* entry = prim_alloc_staticarray(slot, 3);
    *result->end++ = object_word(entry);
    *entry->end++ = icuText(slot, name);
    *entry->end++ = icuText(slot, language ? language : "");
    *entry->end++ = vessa_box_int(confidence);
  }
  pool.pop_pinned();
  return nativeReturn(slot, object_word(result));
}

void* bytes_bestcharset(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  Detector detector = openDetector(slot, status);
  const UCharsetMatch* match = detector ? ucsdet_detect(detector.get(), &status) : nullptr;
  if (match && U_SUCCESS(status)) {
    const int32_t confidence = ucsdet_getConfidence(match, &status);
    const char* name = ucsdet_getName(match, &status);
    if (U_SUCCESS(status) && name && confidence > 10) return nativeReturn(slot, icuText(slot, name));
  }
  return nativeReturn(slot, nativeArg(slot, 0));
}

// The name "UTF-8", spelt exactly so, takes the thread's own converter;
// every other name opens one through ICU's alias matching.
void* bytes_ImportAs(vessa_thread** slot) {
  const std::string charset = lowBytes(stringArg(slot, 1));
  UConverter* conv = nullptr;
  bool own = false;
  if (charset == "UTF-8") {
    conv = threadUtf8Converter(*slot);
  } else {
    conv = openNamedConverter(charset);
    own = conv != nullptr;
  }
  if (!conv) return prim_dispatch_failure(slot, -1, u"Converter was not found for the specified encoding");
  std::string encoded;
  stringArg(slot, 0).chunkedConvertFromUChars(encoded, conv, -1);
  if (own) ucnv_close(conv);
  std::string& buffer = selfBytes(slot)->buffer;
  if (!bytesCanGrow(buffer.size(), encoded.size())) return bytesTooLong(slot);
  buffer.append(encoded);
  return bytesVoid(slot);
}
