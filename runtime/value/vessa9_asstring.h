// The runtime's one native rule for the text of a value, and the primitives
// that fill string and bytes objects from literals and write values to
// standard output. Nothing here runs script code or raises a failure.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

struct signature;
struct vessa_bytes;
struct vessa_integer;
struct vessa_string;

// The identities (full addresses) of the containers whose text is being
// produced, outermost first. A container met again while it is open shows as
// "CYCLE_" and its identity instead of its contents.
using asstring_cycle_set = std::unordered_set<uint64_t>;

// Appends the value's string form to text. The conversion walks nested
// containers with a work list of its own, so nesting depth is bounded by
// memory, not by the native stack. cycles, when given, holds containers an
// enclosing conversion has open; without one a set is made when the first
// container is met. Allocates nothing in any pool; reads only the calling
// thread's objects.
void _asstring(protean value, unistring_t& text, asstring_cycle_set* cycles = nullptr);

// Pieces of the string form that other texts (failure messages, reflection)
// are built from.
void appendTagText(unistring_t& out, const tag* name);
// For example t->m(-x::integer =?, ...); the owner is left out for an
// unbound method.
void appendSignatureText(unistring_t& out, const signature* s);
void appendDecimal(unistring_t& out, int64_t number);
// A decimal's text as asString gives it: six fraction digits in fixed
// notation, a zero of either sign unsigned.
void appendDecimalValue(unistring_t& out, double value);
// A heap integer's decimal digits, with a leading "-" when negative.
void appendHeapInteger(unistring_t& out, const vessa_integer* i);
// The text of a value of a kind whose string form is its own plain text
// (null, void, boolean, integer, decimal, string, tag); false, and nothing
// written, for any other kind.
bool appendPlainText(unistring_t& out, const any* o);

extern "C" {
// Appends the value's string form to text (the C module interface).
void prim_asstringtype(vessa_thread** slot, unistring_t* text, protean value);
// A string holding the value's string form: a string value itself, otherwise
// a new string in the slot's thread pool (or outside the pools for a null
// slot). May collect that pool.
protean prim_asstring(vessa_thread** slot, protean value);
// Appends the value's string form to the string object. The form is taken
// whole before the string changes, so a value holding that string sees its
// old text.
void prim_string_appendstring(vessa_thread** slot, vessa_string* s, protean value);
// Writes the value to standard output: a decimal with nine digits after the
// point, an inline integer in decimal, an object as its string form in
// UTF-8 up to its first NUL character, followed by a flush.
void prim_stdout(vessa_thread** slot, protean value);
// Replace or extend a string's text with zero-terminated UTF-16; a paired
// surrogate becomes one code point, an unpaired one keeps its unit value.
void prim_string_setptr(vessa_string* s, const char16_t* text);
void prim_string_appendptr(vessa_string* s, const char16_t* text);
// A new string holding count code points, as a string literal evaluates to:
// each call makes a string of its own. May collect the slot's pool.
protean prim_string_literal(vessa_thread** slot, const int32_t* text, uint32_t count);
// Replace or extend a bytes object's content with length raw bytes. The set
// form also puts the read marker back at the start.
void prim_bytes_setptr(vessa_bytes* b, const uint8_t* data, uint32_t length);
void prim_bytes_appendptr(vessa_bytes* b, const uint8_t* data, uint32_t length);
}
