// Unbound dispatch: the dispatcher of a name's unbound method group, built
// on the name's first call after a change and shared by every name.
#pragma once

#include "runtime/registry/vessa9_type.h"

// The unbound dispatcher of every name whose plan exists: runs the plan of
// the pending call tag, which the caller has set.
void* dispatch_unbound_plan(vessa_thread** slot);

// Builds the plan of the name's unbound group and makes dispatch_unbound_plan
// its unbound dispatcher. Takes the engine lock (recursive).
void generateDispatchFunction(tag* name);
