// The core library in the native test programs: its module body, run once,
// registers fail and the error state, so that failures raised by natives go
// through the core library as they do in programs.
#pragma once

#include "runtime/value/vessa9_object.h"

// Runs the body of the home's vessa9-core module on its first call; later
// calls do nothing. Tests call it before they raise.
void loadCoreLibrary();

// The value of the current level of an error-state variable (_error_code,
// _error_msg, ...) of the thread, or the zero word when it has none.
protean errorStateValue(const vessa_thread* thread, const char16_t* name);
