// Whether a name's unbound methods are still the ones the core library
// defines, so that generated code may do in place what they would do.
#pragma once

#include <cstdint>

#include "runtime/value/vessa9_object.h"

// True when the name has exactly count unbound methods and the code of each
// lies in the core library. A script's own definition under the name adds
// or replaces a method whose code lies elsewhere. Any thread may call it; it
// neither allocates nor runs script code.
bool unboundMethodsAreCore(tag* name, uint32_t count);

// True when the name has one unbound method and its code is entry (a
// native's, which a script's definition would replace).
bool unboundMethodIs(tag* name, vessa9_func entry);
