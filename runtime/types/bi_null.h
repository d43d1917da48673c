// The exported natives of the root type: the one that no registration binds
// to a name, and those that fast paths recognise.
#pragma once

#include "runtime/value/vessa9_object.h"

extern "C" {
// Writes the string form of the pending call's first argument to standard
// output (prim_stdout) and answers void to the caller.
void* null_stdout(vessa_thread** slot);
}

// isA(name): the distance prim_isa answers.
void* null_isa(vessa_thread** slot);
// onCompare(other): 0 for the same word, so identity for objects.
void* null_oncompare(vessa_thread** slot);
// asCopy(): prim_ascopy of self.
void* null_ascopy(vessa_thread** slot);
