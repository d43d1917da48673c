// The too-long and out-of-memory failures shared by the string and bytes
// natives.
#include "runtime/text/vessa9_text_length.h"

#include <string>

#include "runtime/calls/vessa9_failures.h"

// Both failures build their message in a local UTF-16 string, appending kind by its length so that
// it needs no closing zero, and return what prim_dispatch_failure answers.
void* textTooLong(vessa_thread** slot, std::u16string_view kind, size_t limit) {
  std::u16string message = u"The ";
  message.append(kind);
  message.append(u" would be longer than the maximum of ");
  for (char digit : std::to_string(limit)) message.push_back(static_cast<char16_t>(digit));
  return prim_dispatch_failure(slot, -1, message.c_str());
}

// growOrFail calls this from its handler, when grow's locals are already destroyed, so what they
// held is released before this message allocates.
void* textNoMemory(vessa_thread** slot, std::u16string_view kind) {
  std::u16string message = u"The ";
  message.append(kind);
  message.append(u" could not grow: not enough memory");
  return prim_dispatch_failure(slot, -1, message.c_str());
}
