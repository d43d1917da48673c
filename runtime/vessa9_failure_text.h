// The text that failure messages and failure printing are built from: the
// string forms of the values and signatures they name. Until the runtime's
// full string form exists, this holds the part of it those messages use.
#pragma once

#include "runtime/base_unistring.h"
#include "runtime/vessa9_object.h"

struct signature;

// Appends a tag's name.
void appendTagText(unistring_t& out, const tag* name);

// Appends the string form of a value: numbers in decimal (a decimal with six
// digits after the point), null and void as nothing, booleans, strings and
// tags as their text, a keyword as name:value, a signature as below, and
// every other object as the name of its type. Never runs script code.
void appendValueText(unistring_t& out, protean value);

// Appends a signature's string form, for example t->m(-x::integer =?, ...).
void appendSignatureText(unistring_t& out, const signature* s);

// Appends the decimal digits of a number.
void appendDecimal(unistring_t& out, int64_t number);
