// The decimal natives' shared reading of values, the decimal creator, the
// exported decimal hash and the inline comparison's guard.
#pragma once

#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_object.h"

// The double of a decimal: the value word's own, or the record's for an
// object whose type is a decimal; any other value reads as 0.0.
double decimalValue(protean value);

// The nearest double to an integer in either representation; 0.0 for a
// value that is not an integer.
double integerToDouble(protean value);

// What decimal(text) answers: the number the text starts with, 0.0 for none.
double decimalOfText(const unistring_t& text);

// Appends what d->asString(-precision=precision, -scientific=scientific)
// answers, for a precision above 0 and the other keywords as they default.
void appendDecimalForm(unistring_t& out, double d, int precision, bool scientific);

extern "C" {
// The unbound creator decimal(): 0.0, or an oncreate call on 0.0 when given
// arguments.
void* type_init_decimal(vessa_thread** slot);
// A native no registration binds: self's hash as an integer, 0 for 0.0 and
// -0.0, 4294967295 (which no finite value gives) for NaN and the infinities.
void* decimal_hash(vessa_thread** slot);
}

// What prim_decimal_oncompare answers when the comparison must be
// dispatched: a script's own onCompare of decimal or integer is defined.
constexpr int32_t kDecimalCompareDispatched = 2;
