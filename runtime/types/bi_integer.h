// Heap integers and the normalisation every integer result passes through,
// shared by the integer natives (arithmetic, bit operations, conversions).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>

#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_object.h"

// A GMP temporary private to one operation; released when it goes out of
// scope, so a native may return (a failure included) from anywhere.
class GmpTemp {
 public:
  GmpTemp() { mpz_init(value_); }
  explicit GmpTemp(int64_t v) { mpz_init_set_si(value_, v); }
  ~GmpTemp() { mpz_clear(value_); }
  GmpTemp(const GmpTemp&) = delete;
  GmpTemp& operator=(const GmpTemp&) = delete;
  operator mpz_ptr() { return value_; }
  operator mpz_srcptr() const { return value_; }

 private:
  mpz_t value_;
};

// The record of an integer object (of type integer or one inheriting from
// it); IntegerOperand gives its value to GMP. Heap integers never change
// after creation.
inline const vessa_integer* heapInteger(protean word) { return as_object<vessa_integer>(word); }

// The GMP value of an integer word: a long heap integer's own, or an inline
// or compact integer's value set into wide (an initialised temporary of the
// caller's).
inline mpz_srcptr heapOrWide(protean word, mpz_ptr wide) {
  if (vessa_is_inline_int(word)) {
    mpz_set_si(wide, vessa_unbox_int(word));
    return wide;
  }
  const vessa_integer* i = heapInteger(word);
  if (!integerIsCompact(i)) return i->value;
  mpz_set_si(wide, i->small);
  return wide;
}

// The value as a machine number when it lies in the inline range.
bool inlineValueOf(mpz_srcptr value, int64_t* out);

// A new heap integer holding value's value, compact or in its room when it
// fits, else taking over value's limbs; value is left initialised. May
// collect the pool.
protean adoptHeapInteger(vessa_thread** slot, mpz_ptr value);

// A new heap integer, never inline, whose value set() fills in (into a
// temporary, before the integer is made).
template <class Set>
protean makeHeapInteger(vessa_thread** slot, Set set) {
  GmpTemp value;
  set(static_cast<mpz_ptr>(value));
  return adoptHeapInteger(slot, value);
}

// The value as a word: inline when it lies in the inline range, else a heap
// integer as adoptHeapInteger makes it.
protean normalisedInteger(vessa_thread** slot, mpz_ptr value);

// The value of an integer word as a 64-bit number, when it has one: every
// inline integer and the heap integers of one limb within 64 bits, which
// the natives' fast paths take before GMP.
inline bool int64ValueOf(protean word, int64_t* out) {
  if (vessa_is_inline_int(word)) return *out = vessa_unbox_int(word), true;
  return heapInt64(as_object<vessa_integer>(word), out);
}

// The sign (-1, 0, 1) of a - b for two integer words.
int compareIntegers(protean a, protean b);

// Stores the normalised value as the caller's result and answers the
// caller's continuation; the caller still owns (and releases) value.
void* _finish_result(vessa_thread** slot, mpz_ptr value);

// Stores the integer (inline when it fits) as the caller's result.
void* returnInteger(vessa_thread** slot, int64_t value);

// Raises -9950 "Divide by zero".
void* divideByZero(vessa_thread** slot);

// What integer(text, base) answers: the number the text starts with, 0 for
// none. May collect the pool.
protean integerOfText(vessa_thread** slot, const unistring_t& text, int32_t base);

// The decimal text of an integer word, by its whole value, for messages
// (bi_integer_format.cpp).
std::string integerText(protean value);

extern "C" {
// The unbound creator integer(): 0, or an oncreate call on 0 when given
// arguments.
void* type_init_integer(vessa_thread** slot);

// ---- natives bound by integer_init_builtins (bi_integer.cpp)
// Arithmetic.
void* integer_add(vessa_thread** slot);
void* integer_subtract(vessa_thread** slot);
void* integer_subtract2(vessa_thread** slot);
void* integer_multiply(vessa_thread** slot);
void* integer_divide(vessa_thread** slot);
void* integer_modulo(vessa_thread** slot);
void* integer_div(vessa_thread** slot);
void* integer_abs(vessa_thread** slot);
void* integer_oncompare(vessa_thread** slot);
// Bit operations.
void* integer_bittest(vessa_thread** slot);
void* integer_bitset(vessa_thread** slot);
void* integer_bitclear(vessa_thread** slot);
void* integer_bitflip(vessa_thread** slot);
void* integer_bitand(vessa_thread** slot);
void* integer_bitor(vessa_thread** slot);
void* integer_bitxor(vessa_thread** slot);
void* integer_bitnot(vessa_thread** slot);
void* integer_bitshiftleft(vessa_thread** slot);
void* integer_bitshiftright(vessa_thread** slot);
// Conversions and formatting (bi_integer_format.cpp).
void* integer_fromstring(vessa_thread** slot);
void* integer_fromdecimal(vessa_thread** slot);
void* integer_hash(vessa_thread** slot);
void* integer_asstring(vessa_thread** slot);
void* integer_private_format(vessa_thread** slot);
void* integer_bytes(vessa_thread** slot);
void* integer_hosttonet16(vessa_thread** slot);
void* integer_hosttonet32(vessa_thread** slot);
void* integer_hosttonet64(vessa_thread** slot);
void* integer_nettohost16(vessa_thread** slot);
void* integer_nettohost32(vessa_thread** slot);
void* integer_nettohost64(vessa_thread** slot);
void* integer_dereferencepointer(vessa_thread** slot);
}
