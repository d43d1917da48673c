// Conversion of UTF-16 units into a charset in bounded steps, shared by every
// base_unistring_t instantiation.
#include "runtime/base_unistring.h"

#include <unicode/utf16.h>

namespace unistring_detail {

namespace {

constexpr size_t kStepUnits = 2048;
constexpr size_t kStepBytes = 4096;

}  // namespace

// The converter keeps its state across steps and is flushed only on the last
// one, so the bytes are those of a single whole-text conversion: a byte-order
// mark appears once and no surrogate pair is cut in two.
void convertUnits(std::string& out, UConverter* conv, const char16_t* units, size_t count) {
  ucnv_reset(conv);
  const char16_t* src = units;
  const char16_t* const end = units + count;
  char buf[kStepBytes];
  while (src < end) {
    const char16_t* stepEnd = src + std::min(kStepUnits, static_cast<size_t>(end - src));
    if (stepEnd < end && U16_IS_LEAD(stepEnd[-1]) && U16_IS_TRAIL(*stepEnd)) {
      --stepEnd;
    }
    const bool last = stepEnd == end;
    UErrorCode status;
    do {
      status = U_ZERO_ERROR;
      char* target = buf;
      ucnv_fromUnicode(conv, &target, buf + kStepBytes, &src, stepEnd, nullptr, last, &status);
      out.append(buf, static_cast<size_t>(target - buf));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    if (U_FAILURE(status)) {
      return;
    }
  }
}

}  // namespace unistring_detail
