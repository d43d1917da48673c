// The exported natives of the root type: the one that no registration binds
// to a name, and the type test that fast paths recognise.
#pragma once

#include "runtime/value/vessa9_object.h"

extern "C" {
// Writes the string form of the pending call's first argument to standard
// output (prim_stdout) and answers void to the caller.
void* null_stdout(vessa_thread** slot);
}

// isA(name): the distance prim_isa answers.
void* null_isa(vessa_thread** slot);
