// A test-only stand-in for the core library's unbound fail(code, message),
// until the core library brings the real one: like it, it records the
// thread's error state and continues with fail_now(code, message, stack).
#pragma once

#include "runtime/vessa9_object.h"

// Registers the stand-in as the unbound method fail(code::integer,
// message::string, ...) on its first call; tests call it before they raise.
void installFailStandin();

// The value of a thread variable the stand-in set (_error_code,
// _error_msg), or the zero word when the thread has none of that name.
protean threadVariable(const vessa_thread* thread, const char16_t* name);
