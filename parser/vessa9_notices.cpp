// The notice tracker's lists.
#include "parser/vessa9_notices.h"

namespace expr {

void NoticeTracker::Reset() {
  errors.clear();
  warnings.clear();
}

void NoticeTracker::AddError(int32_t code, const char* message, const Position& position) {
  // A null message is stored as an empty string, because a string must not be built from a null
  // pointer. Recording an error does not stop a parse; callers do that themselves.
  errors.push_back(info_t{kError, code, gcstring(message ? message : ""), position});
}

void NoticeTracker::AddWarning(int32_t code, const char* message, const Position& position) {
  warnings.push_back(info_t{kWarning, code, gcstring(message ? message : ""), position});
}

}  // namespace expr
