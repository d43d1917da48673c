// The exported native of the root type that no registration binds to a name.
#pragma once

#include "runtime/value/vessa9_object.h"

extern "C" {
// Writes the string form of the pending call's first argument to standard
// output (prim_stdout) and answers void to the caller.
void* null_stdout(vessa_thread** slot);
}
