// A heap integer's value in the object's own room: a value of one limb
// (every result of 64-bit magnitude) is held there without GMP storage, so
// that making one costs no malloc and collecting it no finalising, and the
// object stays 40 bytes. Longer values own GMP storage, and their objects
// are listed for finalising when they take it.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_object.h"

static_assert(sizeof(mp_limb_t) == sizeof(uint64_t), "the room holds a 64-bit limb");

// Sets i's value (which holds nothing yet) to a magnitude of one limb,
// negated when negative, in the room. An allocation of 0 marks the limb as
// not GMP's: GMP never frees it, and a write to the value (which nothing
// makes: heap integers do not change) would take storage of its own.
inline void setIntegerLimb(vessa_integer* i, uint64_t magnitude, bool negative) {
  i->room[0] = magnitude;
  i->value->_mp_alloc = 0;
  i->value->_mp_d = i->room;
  const int limbs = magnitude ? 1 : 0;
  i->value->_mp_size = negative ? -limbs : limbs;
}

// The same for any magnitude of 128 bits: one past a limb in GMP storage,
// for which the object is listed for finalising.
inline void setIntegerValue(vessa_integer* i, unsigned __int128 magnitude, bool negative) {
  const auto low = static_cast<mp_limb_t>(magnitude);
  const auto high = static_cast<mp_limb_t>(magnitude >> 64);
  if (!high) return setIntegerLimb(i, low, negative);
  mpz_init2(i->value, 128);
  i->value->_mp_d[0] = low;
  i->value->_mp_d[1] = high;
  i->value->_mp_size = negative ? -2 : 2;
  gc_pool::list_late(i);
}

inline void setIntegerValue(vessa_integer* i, __int128 v) {
  unsigned __int128 magnitude = v < 0 ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  setIntegerValue(i, magnitude, v < 0);
}

// Whether the value's limb lives in the object's room.
inline bool integerInRoom(const vessa_integer* i) { return i->value->_mp_d == i->room; }

// Sets i's value to source's in its room when it fits; false otherwise.
inline bool setIntegerRoom(vessa_integer* i, mpz_srcptr source) {
  size_t limbs = mpz_size(source);
  if (limbs > 1) return false;
  setIntegerValue(i, limbs ? mpz_getlimbn(source, 0) : 0, mpz_sgn(source) < 0);
  return true;
}

// Gives i (whose value holds nothing yet) a copy of source's value: in the
// room when it fits, else in GMP storage of its own, for which the object is
// listed for finalising.
inline void copyIntegerValue(vessa_integer* i, mpz_srcptr source) {
  if (setIntegerRoom(i, source)) return;
  mpz_init_set(i->value, source);
  gc_pool::list_late(i);
}

// The same, but a value too long for the room has its storage taken over:
// source is left holding 0, still initialised.
inline void takeIntegerValue(vessa_integer* i, mpz_ptr source) {
  if (setIntegerRoom(i, source)) return;
  *i->value = *source;
  mpz_init(source);
  gc_pool::list_late(i);
}

// The value as a 64-bit number when it has one.
inline bool heapInt64(const vessa_integer* i, int64_t* out) {
  int size = i->value->_mp_size;
  if (size == 0) return *out = 0, true;
  if (size > 1 || size < -1) return false;
  uint64_t magnitude = i->value->_mp_d[0];
  if (size > 0) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > uint64_t{1} << 63) return false;
    *out = static_cast<int64_t>(0 - magnitude);
  }
  return true;
}
