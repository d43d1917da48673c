// A heap integer's value in the object itself: a value of 64 bits (signed)
// in a compact object of 24 bytes, one limb of magnitude in the room of a
// 40-byte one, both without GMP storage, so that making one costs no malloc
// and collecting it no finalising. Longer values own GMP storage, and their
// objects are listed for finalising when they take it. Readers take the
// value through int64 (heapInt64) or as a GMP operand (IntegerOperand).
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_object.h"

static_assert(sizeof(mp_limb_t) == sizeof(uint64_t), "the room holds a 64-bit limb");

// The size of a compact heap integer: its header and its value's word. No
// other integer object is as small (a type inheriting from integer has the
// whole record before its own members).
constexpr uint32_t kCompactIntegerSize = offsetof(vessa_integer, small) + sizeof(int64_t);
static_assert(kCompactIntegerSize < sizeof(vessa_integer));

inline bool integerIsCompact(const vessa_integer* i) { return i->hdr.size == kCompactIntegerSize; }

// Makes the block of a compact integer (hdr.size kCompactIntegerSize) one.
inline void setCompactInteger(vessa_integer* i, int64_t value) { i->small = value; }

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

// Lists i, whose value has just taken GMP storage, for finalising, the
// storage counting toward its pool's next collection.
inline void listIntegerLate(vessa_integer* i) {
  gc_pool::list_late(i, static_cast<uint64_t>(i->value->_mp_alloc) * sizeof(mp_limb_t));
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
  listIntegerLate(i);
}

inline void setIntegerValue(vessa_integer* i, __int128 v) {
  unsigned __int128 magnitude = v < 0 ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  setIntegerValue(i, magnitude, v < 0);
}

// Whether the value lives in the object itself, compact or in its room.
inline bool integerInRoom(const vessa_integer* i) { return integerIsCompact(i) || i->value->_mp_d == i->room; }

// Sets i's value to source's in its room when it fits; false otherwise.
inline bool setIntegerRoom(vessa_integer* i, mpz_srcptr source) {
  size_t limbs = mpz_size(source);
  if (limbs > 1) return false;
  setIntegerValue(i, limbs ? mpz_getlimbn(source, 0) : 0, mpz_sgn(source) < 0);
  return true;
}

// Gives i, a raw copy of the integer source, a value of its own: a compact
// value came with the copy's bytes, a value of one limb goes into the copy's
// own room, a longer one into GMP storage of its own, for which the object
// is listed for finalising.
inline void copyIntegerValue(vessa_integer* i, const vessa_integer* source) {
  if (integerIsCompact(source)) return;
  if (setIntegerRoom(i, source->value)) return;
  mpz_init_set(i->value, source->value);
  listIntegerLate(i);
}

// The same, but a value too long for the room has its storage taken over:
// source is left holding 0, still initialised.
inline void takeIntegerValue(vessa_integer* i, mpz_ptr source) {
  if (setIntegerRoom(i, source)) return;
  *i->value = *source;
  mpz_init(source);
  listIntegerLate(i);
}

// The sign of the value: -1, 0 or 1.
inline int heapSign(const vessa_integer* i) {
  if (integerIsCompact(i)) return (i->small > 0) - (i->small < 0);
  return mpz_sgn(i->value);
}

// The value as a 64-bit number when it has one.
inline bool heapInt64(const vessa_integer* i, int64_t* out) {
  if (integerIsCompact(i)) return *out = i->small, true;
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

// A heap integer's value as a GMP operand, for as long as the operand lives:
// a long form's own value, or a read-only one over a compact value's
// magnitude. It points into itself, so it is neither copied nor converted
// as a temporary (which would leave the pointer to a dead view).
class IntegerOperand {
 public:
  explicit IntegerOperand(const vessa_integer* i) {
    if (!integerIsCompact(i)) {
      at_ = i->value;
      return;
    }
    const int64_t v = i->small;
    limb_ = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    at_ = mpz_roinit_n(view_, &limb_, v < 0 ? -1 : 1);
  }
  IntegerOperand(const IntegerOperand&) = delete;
  IntegerOperand& operator=(const IntegerOperand&) = delete;
  operator mpz_srcptr() const& { return at_; }
  operator mpz_srcptr() const&& = delete;
  // For GMP's macros (mpz_sgn, mpz_size), which read the fields.
  const __mpz_struct* operator->() const& { return at_; }

 private:
  mpz_srcptr at_;
  mpz_t view_;
  mp_limb_t limb_;
};
