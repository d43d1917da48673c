// Natives that make values by type name (the unbound creators of the
// built-in types and of traits), the escapes that turn a name into a method
// reference, and staticarrays whose size a script chose.
#pragma once

#include <cstdint>

#include "runtime/value/vessa9_object.h"

// The most values one staticarray holds: its byte size must fit the 32-bit
// size of the object header.
constexpr uint64_t kMaxStaticarraySlots = (UINT32_MAX - sizeof(staticarray)) / sizeof(protean);

// The text of the failure (-1) raised when a script asks for a staticarray
// of more than kMaxStaticarraySlots values.
extern const char16_t kStaticarrayTooLarge[];

// The text of the failure (-1) raised when the memory for a staticarray
// that a script asked for cannot be had.
extern const char16_t kStaticarrayNoMemory[];

// A new empty staticarray with room for n values, in the thread's pool; null
// when n exceeds kMaxStaticarraySlots. May collect the pool.
staticarray* allocStaticarrayChecked(vessa_thread** slot, uint64_t n);
// The same for a size that a script chose, and null as well when the memory
// for n values cannot be had; *failure is then the text of the failure (-1)
// to raise. May collect the pool.
staticarray* allocStaticarrayOrFailure(vessa_thread** slot, uint64_t n, const char16_t** failure);

// Gives the thread a parameter array with room for n values, replacing a
// smaller one by a new array holding the same values. False (and nothing
// changed) when n values do not fit one staticarray. May collect the pool.
bool ensureParamsCapacity(vessa_thread** slot, uint64_t n);

// A new staticarray in the thread's pool holding the pending call's values.
staticarray* copyDispatchParams(vessa_thread** slot);
// Makes the pending call's values those of saved (none when saved is null).
// saved must stay reachable meanwhile: the array may have to grow.
void restoreDispatchParams(vessa_thread** slot, const staticarray* saved);

// A new keyword -name=value, as keyword(name, value) makes it, without the
// general copy of the prototype. value must stay reachable meanwhile: the
// allocation may collect the pool.
protean newKeyword(vessa_thread** slot, tag* name, protean value);

// The hand-off of a creator to oncreate: stores fresh as the caller's
// result; with arguments, makes the call oncreate on fresh with the same
// arguments and answers fresh's type's dispatcher. The integer and decimal
// creators use it too.
void* creatorHandOff(vessa_thread** slot, protean fresh);

extern "C" {
// staticarray(...rest), string(...), bytes(...), keyword(name, value) and
// signature(13 values).
void* type_init_staticarray(vessa_thread** slot);
void* type_init_string(vessa_thread** slot);
void* type_init_bytes(vessa_thread** slot);
void* type_init_keyword(vessa_thread** slot);
void* type_init_signature(vessa_thread** slot);
// escape_tag(name): an unbound memberstream; escape_member(name) on null and
// so every value: a memberstream bound to self. A name without methods
// continues as a missing definition.
void* escape_tag(vessa_thread** slot);
void* null_escape_member(vessa_thread** slot);
// Creator of a named trait or thread type: answers the registered prototype
// of the called name's type (for a trait, the trait object itself).
void* fetch_defined_type(vessa_thread** slot);
}
