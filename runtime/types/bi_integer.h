// Heap integers and the normalisation every integer result passes through,
// shared by the integer natives (arithmetic, bit operations, conversions).
#pragma once

#include <gmp.h>

#include <cstdint>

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

// The GMP value of an integer object (of type integer or one inheriting
// from it). Heap integers never change after creation.
inline mpz_srcptr heapValue(protean word) { return as_object<vessa_integer>(word)->value; }

// The GMP value of an integer word: a heap integer's own, or an inline
// integer's value set into wide (an initialised temporary of the caller's).
inline mpz_srcptr heapOrWide(protean word, mpz_ptr wide) {
  if (!vessa_is_inline_int(word)) return heapValue(word);
  mpz_set_si(wide, vessa_unbox_int(word));
  return wide;
}

// The value as a machine number when it lies in the inline range.
bool inlineValueOf(mpz_srcptr value, int64_t* out);

// A fresh heap integer holding 0, a copy of the integer prototype in the
// thread's pool. May collect the pool.
protean newIntegerObject(vessa_thread** slot);

// A new heap integer, never inline, whose value set() fills in. Operands
// set() reads must stay reachable from the thread (self, the arguments or a
// pinned object): making the integer may collect the pool.
template <class Set>
protean makeHeapInteger(vessa_thread** slot, Set set) {
  protean word = newIntegerObject(slot);
  set(as_object<vessa_integer>(word)->value);
  return word;
}

// A new heap integer that takes over value's limbs; value is left holding 0,
// still initialised. May collect the pool.
protean adoptHeapInteger(vessa_thread** slot, mpz_ptr value);

// The value as a word: inline when it lies in the inline range, else a heap
// integer that takes over value's limbs (value is left initialised).
protean normalisedInteger(vessa_thread** slot, mpz_ptr value);

// Stores the normalised value as the caller's result and answers the
// caller's continuation; the caller still owns (and releases) value.
void* _finish_result(vessa_thread** slot, mpz_ptr value);

// Stores the integer (inline when it fits) as the caller's result.
void* returnInteger(vessa_thread** slot, int64_t value);

// Raises -9950 "Divide by zero".
void* divideByZero(vessa_thread** slot);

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
