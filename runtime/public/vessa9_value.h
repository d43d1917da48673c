/* The value word: every script value travels as one 64-bit NaN-boxed word.
 * This header is C-compatible and leaves the tree with the C module interface;
 * the code generator takes its constants from here. */
#ifndef VESSA9_VALUE_H
#define VESSA9_VALUE_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped whenever the encoding below changes; compiled modules record it. */
#define VESSA_VALUE_LAYOUT_VERSION 1

typedef uint64_t protean;

/* Bits 62..50 decide the kind: 0x1FFD object, 0x1FFF inline integer, anything
 * else a double. The sign bit takes no part in the test. */
#define VESSA_KIND_MASK       0x7FFC000000000000ULL
#define VESSA_OBJECT_TAG      0x7FF4000000000000ULL
#define VESSA_INTEGER_TAG     0x7FFC000000000000ULL
#define VESSA_POINTER_MASK    0x0000FFFFFFFFFFFFULL
#define VESSA_INT_ENCODE_MASK 0x8001FFFFFFFFFFFFULL
#define VESSA_INT_NEG_FILL    0xFFFE000000000000ULL
#define VESSA_INT_POS_MASK    0x0003FFFFFFFFFFFFULL
#define VESSA_CANONICAL_NAN   0x7FF8000000000000ULL

/* Inline integers cover 3 - 2^49 .. 2^49 - 2; the rest are heap integers. */
#define VESSA_INLINE_INT_MIN (-562949953421309LL)
#define VESSA_INLINE_INT_MAX 562949953421310LL
/* v fits inline exactly when (uint64)(v - VESSA_INLINE_INT_MIN) <= this. */
#define VESSA_INLINE_INT_SPAN 0x3FFFFFFFFFFFBULL

#if defined(VESSA_CHECKED)
void vessa_value_check_failed(const char* what, protean word);
#define VESSA_VALUE_ASSERT(cond, what, word) \
  ((cond) ? (void)0 : vessa_value_check_failed((what), (word)))
#else
#define VESSA_VALUE_ASSERT(cond, what, word) ((void)0)
#endif

static inline int vessa_is_object(protean w) { return (w & VESSA_KIND_MASK) == VESSA_OBJECT_TAG; }
static inline int vessa_is_inline_int(protean w) { return (w & VESSA_KIND_MASK) == VESSA_INTEGER_TAG; }
static inline int vessa_is_decimal(protean w) { return !vessa_is_object(w) && !vessa_is_inline_int(w); }

static inline int vessa_int_fits_inline(int64_t v) {
  return (uint64_t)v - (uint64_t)VESSA_INLINE_INT_MIN <= VESSA_INLINE_INT_SPAN;
}

/* Callers check vessa_int_fits_inline first; out-of-range values need a heap integer. */
static inline protean vessa_box_int(int64_t v) {
  VESSA_VALUE_ASSERT(vessa_int_fits_inline(v), "integer outside the inline range", (protean)v);
  return ((uint64_t)v & VESSA_INT_ENCODE_MASK) | VESSA_INTEGER_TAG;
}

static inline int64_t vessa_unbox_int(protean w) {
  VESSA_VALUE_ASSERT(vessa_is_inline_int(w), "not an inline integer", w);
  return (int64_t)((w >> 63) ? (w | VESSA_INT_NEG_FILL) : (w & VESSA_INT_POS_MASK));
}

static inline protean vessa_box_object(const void* p) {
  VESSA_VALUE_ASSERT(((uintptr_t)p & ~VESSA_POINTER_MASK) == 0, "address beyond 48 bits", (protean)(uintptr_t)p);
  return VESSA_OBJECT_TAG | (uint64_t)(uintptr_t)p;
}

static inline void* vessa_unbox_object(protean w) {
  VESSA_VALUE_ASSERT(vessa_is_object(w), "not an object", w);
  return (void*)(uintptr_t)(w & VESSA_POINTER_MASK);
}

/* Every NaN is stored as the one quiet NaN, so that no double can read as an
 * object or an integer. */
static inline protean vessa_box_decimal(double d) {
  protean w;
  if (d != d) return VESSA_CANONICAL_NAN;
  memcpy(&w, &d, sizeof w);
  return w;
}

static inline double vessa_unbox_decimal(protean w) {
  double d;
  VESSA_VALUE_ASSERT(vessa_is_decimal(w), "not a decimal", w);
  memcpy(&d, &w, sizeof d);
  return d;
}

#ifdef __cplusplus
}
#endif

#endif
