// Integer representation, arithmetic and bit operations: normalisation of
// results, the primitives compiled code calls, the arithmetic and bit natives
// of integer, and the registration of every integer native.
#include "runtime/types/bi_integer.h"

#include <cstdint>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

// ---------------------------------------------------------------------------
// Representation

bool inlineValueOf(mpz_srcptr value, int64_t* out) {
  if (mpz_size(value) > 1) return false;
  uint64_t magnitude = mpz_getlimbn(value, 0);  // 0 for a value of 0
  if (mpz_sgn(value) >= 0) {
    if (magnitude > static_cast<uint64_t>(VESSA_INLINE_INT_MAX)) return false;
    *out = static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(-VESSA_INLINE_INT_MIN)) return false;
    *out = -static_cast<int64_t>(magnitude);
  }
  return true;
}

protean adoptHeapInteger(vessa_thread** slot, mpz_ptr value) {
  if (mpz_fits_slong_p(value)) return heapInteger64Of(slot, mpz_get_si(value));
  vessa_integer* made = newHeapInteger(slot);
  takeIntegerValue(made, value);
  return object_word(made);
}

protean normalisedInteger(vessa_thread** slot, mpz_ptr value) {
  int64_t v;
  if (inlineValueOf(value, &v)) return vessa_box_int(v);
  return adoptHeapInteger(slot, value);
}

void* _finish_result(vessa_thread** slot, mpz_ptr value) { return nativeReturn(slot, normalisedInteger(slot, value)); }

void* returnInteger(vessa_thread** slot, int64_t value) { return nativeReturn(slot, MakeIntProtean(slot, value)); }

int compareIntegers(protean a, protean b) {
  int64_t x, y;
  if (int64ValueOf(a, &x) && int64ValueOf(b, &y)) return (x > y) - (x < y);
  GmpTemp wideA, wideB;
  const int order = mpz_cmp(heapOrWide(a, wideA), heapOrWide(b, wideB));
  return (order > 0) - (order < 0);
}

void* divideByZero(vessa_thread** slot) { return prim_dispatch_failure(slot, -9950, u"Divide by zero"); }

namespace {

// The operation kinds of prim_safe_math_op and the operator natives.
enum IntegerOp : uint8_t { kAdd = 0, kSubtract = 1, kMultiply = 2, kDivide = 3, kModulo = 4 };

bool isDivision(IntegerOp kind) { return kind == kDivide || kind == kModulo; }

uint64_t magnitudeOf(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

protean boxSign(int sign) { return vessa_box_int(sign < 0 ? -1 : sign > 0 ? 1 : 0); }

void my_mpz_tdiv_q_ui(mpz_ptr q, mpz_srcptr n, unsigned long d) { mpz_tdiv_q_ui(q, n, d); }

void my_neg_mpz_tdiv_q_ui(mpz_ptr q, mpz_srcptr n, unsigned long d) {
  mpz_tdiv_q_ui(q, n, d);
  mpz_neg(q, q);
}

// r = value kind v, with v a machine word; v is not 0 for the divisions.
// The GMP word is 64 bits, so every magnitude of v takes the one-word forms.
void applyWord(IntegerOp kind, mpz_ptr r, mpz_srcptr value, int64_t v) {
  uint64_t m = magnitudeOf(v);
  switch (kind) {
    case kAdd:
      v < 0 ? mpz_sub_ui(r, value, m) : mpz_add_ui(r, value, m);
      break;
    case kSubtract:
      v < 0 ? mpz_add_ui(r, value, m) : mpz_sub_ui(r, value, m);
      break;
    case kMultiply:
      mpz_mul_si(r, value, v);
      break;
    case kDivide:
      v < 0 ? my_neg_mpz_tdiv_q_ui(r, value, m) : my_mpz_tdiv_q_ui(r, value, m);
      break;
    case kModulo:
      // Truncating: the remainder has the dividend's sign.
      mpz_tdiv_r_ui(r, value, m);
      break;
  }
}

// r = a kind b on two GMP values; b is not 0 for the divisions. The
// remainder is GMP's modulus, never negative.
void applyGmp(IntegerOp kind, mpz_ptr r, mpz_srcptr a, mpz_srcptr b) {
  switch (kind) {
    case kAdd:
      mpz_add(r, a, b);
      break;
    case kSubtract:
      mpz_sub(r, a, b);
      break;
    case kMultiply:
      mpz_mul(r, a, b);
      break;
    case kDivide:
      mpz_tdiv_q(r, a, b);
      break;
    case kModulo:
      mpz_mod(r, a, b);
      break;
  }
}

void* _integer_do2(vessa_thread** slot, IntegerOp kind, mpz_srcptr value, int64_t v) {
  if (isDivision(kind) && v == 0) return divideByZero(slot);
  if (kind == kModulo && v == -1) return nativeReturn(slot, vessa_box_int(0));
  GmpTemp r;
  applyWord(kind, r, value, v);
  return _finish_result(slot, r);
}

// Two inline operands: 64-bit machine arithmetic, 128 bits for a product
// that leaves 64 (sums and differences of inline values cannot).
void* inlineDo(vessa_thread** slot, IntegerOp kind, int64_t x, int64_t y) {
  switch (kind) {
    case kAdd:
      return returnInteger(slot, x + y);
    case kSubtract:
      return returnInteger(slot, x - y);
    case kMultiply: {
      int64_t p;
      if (!__builtin_mul_overflow(x, y, &p)) return returnInteger(slot, p);
      return nativeReturn(slot, MakeWideIntProtean(slot, static_cast<__int128>(x) * y));
    }
    case kDivide:
      if (y == 0) return divideByZero(slot);
      return returnInteger(slot, x / y);
    case kModulo:
      if (y == 0) return divideByZero(slot);
      return returnInteger(slot, y == -1 ? 0 : x % y);
  }
  __builtin_unreachable();
}

// Two operands of 64 bits, at least one of them a heap integer: sums,
// differences and products in 128-bit machine arithmetic, which they cannot
// overflow, quotients and remainders in 64 bits (but INT64_MIN / -1), with
// the remainders GMP gives: by an inline divisor it truncates, as inline
// operands' does; by a heap divisor it is the modulus, never negative. The
// divisor of a quotient or remainder is not 0.
// Sums, differences and products that stay within 64 bits, nearly all of
// them, take the 64-bit maker.
[[gnu::always_inline]] inline protean wideValue(vessa_thread** slot, IntegerOp kind, int64_t x, int64_t y,
                                                bool inlineDivisor) {
  __int128 a = x;
  int64_t r;
  switch (kind) {
    case kAdd:
      if (!__builtin_add_overflow(x, y, &r)) return MakeIntProtean(slot, r);
      return MakeWideIntProtean(slot, a + y);
    case kSubtract:
      if (!__builtin_sub_overflow(x, y, &r)) return MakeIntProtean(slot, r);
      return MakeWideIntProtean(slot, a - y);
    case kMultiply:
      if (!__builtin_mul_overflow(x, y, &r)) return MakeIntProtean(slot, r);
      return MakeWideIntProtean(slot, a * y);
    case kDivide:
      return y == -1 ? MakeWideIntProtean(slot, -a) : MakeIntProtean(slot, x / y);
    case kModulo: {
      int64_t r = y == -1 ? 0 : x % y;
      if (!inlineDivisor && r < 0) r = static_cast<int64_t>(static_cast<uint64_t>(r) + magnitudeOf(y));
      return MakeIntProtean(slot, r);
    }
  }
  __builtin_unreachable();
}

void* wideDo(vessa_thread** slot, IntegerOp kind, int64_t x, int64_t y, bool inlineDivisor) {
  if (isDivision(kind) && y == 0) return divideByZero(slot);
  return nativeReturn(slot, wideValue(slot, kind, x, y, inlineDivisor));
}

void* _integer_do(vessa_thread** slot, IntegerOp kind, protean self, protean other) {
  int64_t x, y;
  if (int64ValueOf(self, &x) && int64ValueOf(other, &y)) {
    bool inlineDivisor = vessa_is_inline_int(other);
    if (inlineDivisor && vessa_is_inline_int(self)) return inlineDo(slot, kind, x, y);
    return wideDo(slot, kind, x, y, inlineDivisor);
  }
  if (vessa_is_inline_int(other)) {
    if (vessa_is_inline_int(self)) return inlineDo(slot, kind, vessa_unbox_int(self), vessa_unbox_int(other));
    IntegerOperand value(heapInteger(self));
    return _integer_do2(slot, kind, value, vessa_unbox_int(other));
  }
  IntegerOperand b(heapInteger(other));
  if (isDivision(kind) && mpz_sgn(b) == 0) return divideByZero(slot);
  GmpTemp wide, r;
  applyGmp(kind, r, heapOrWide(self, wide), b);
  return _finish_result(slot, r);
}

void* binaryOperator(vessa_thread** slot, IntegerOp kind) {
  return _integer_do(slot, kind, (*slot)->self, nativeArg(slot, 0));
}

}  // namespace

// ---------------------------------------------------------------------------
// Primitives of compiled code

extern "C" protean prim_safe_math_op(vessa_thread** slot, uint8_t kind, int64_t a, int64_t b) {
  int64_t r;
  switch (kind) {
    case kAdd:
      if (!__builtin_add_overflow(a, b, &r)) return MakeIntProtean(slot, r);
      break;
    case kSubtract:
      if (!__builtin_sub_overflow(a, b, &r)) return MakeIntProtean(slot, r);
      break;
    case kMultiply:
      if (!__builtin_mul_overflow(a, b, &r)) return MakeIntProtean(slot, r);
      break;
    case kDivide:
      // Compiled code tests the divisor for 0 before it calls.
      if (a == 0) return vessa_box_int(0);
      if (a != INT64_MIN || b != -1) return MakeIntProtean(slot, a / b);
      break;
    case kModulo:
      // The remainder of two inline operands is inline; the test costs one
      // comparison and keeps any other caller's operands sound.
      return MakeIntProtean(slot, b == -1 ? 0 : a % b);
    default:
      // Compiled code emits only the five kinds above.
      return vessa_box_int(0);
  }
  // Past 64 bits: the sum, difference or product of two 64-bit numbers and
  // the one quotient, INT64_MIN / -1, all fit 128.
  __int128 x = a, y = b;
  __int128 wide = kind == kAdd ? x + y : kind == kSubtract ? x - y : kind == kMultiply ? x * y : -x;
  return MakeWideIntProtean(slot, wide);
}

extern "C" protean prim_alloc_reified_integer64(vessa_thread** slot, int64_t value) {
  return heapInteger64Of(slot, value);
}

extern "C" protean prim_alloc_reified_integer64_chars(vessa_thread** slot, const char* digits, int32_t base) {
  GmpTemp parsed;
  bool validBase = base == 0 || (base >= 2 && base <= 62);
  // A text GMP rejects leaves 0: compiled code hands over only the digits of
  // literals it has read itself.
  if (!validBase || mpz_set_str(parsed, digits, base) != 0) mpz_set_ui(parsed, 0);
  return adoptHeapInteger(slot, parsed);
}

// ---------------------------------------------------------------------------
// Arithmetic natives

extern "C" void* integer_add(vessa_thread** slot) { return binaryOperator(slot, kAdd); }
extern "C" void* integer_subtract(vessa_thread** slot) { return binaryOperator(slot, kSubtract); }
extern "C" void* integer_multiply(vessa_thread** slot) { return binaryOperator(slot, kMultiply); }
extern "C" void* integer_divide(vessa_thread** slot) { return binaryOperator(slot, kDivide); }
extern "C" void* integer_modulo(vessa_thread** slot) { return binaryOperator(slot, kModulo); }

namespace {

// The 64-bit value of an inline integer or of a heap integer of the built-in
// type itself (a type inheriting from integer may answer operators its own way).
[[gnu::always_inline]] inline bool coreInt64(protean word, int64_t* out) {
  if (vessa_is_inline_int(word)) return *out = vessa_unbox_int(word), true;
  return vessa_is_object(word) && object_type(word) == global_integer_proto->type &&
         heapInt64(as_object<vessa_integer>(word), out);
}

// Whether integer's group of the operator still holds only the runtime's
// natives and the core library's methods (those of other right sides), so
// that a call with an integer on either side would run the native.
bool operatorStaysNative(IntegerOp kind) {
  static tag* const names[] = {prim_gettag(u"+"), prim_gettag(u"-"), prim_gettag(u"*"), prim_gettag(u"/"),
                               prim_gettag(u"%")};
  return vessa9_integer_operator_facts[kind].holds(
      [&] { return typeMethodsAreOwn(global_integer_proto->type, names[kind]); });
}

}  // namespace

RegistryFact vessa9_integer_operator_facts[5];

extern "C" protean prim_integer_math_op(vessa_thread** slot, uint8_t kind, protean a, protean b) {
  int64_t x, y;
  if (kind > kModulo || !coreInt64(a, &x) || !coreInt64(b, &y)) return 0;
  auto op = static_cast<IntegerOp>(kind);
  if ((isDivision(op) && y == 0) || !operatorStaysNative(op)) return 0;
  // Both values are read: a collection the result's allocation starts
  // needs neither operand.
  return wideValue(slot, op, x, y, vessa_is_inline_int(b));
}

extern "C" void* integer_subtract2(vessa_thread** slot) {
  protean self = (*slot)->self;
  if (vessa_is_inline_int(self)) return returnInteger(slot, -vessa_unbox_int(self));
  int64_t v;
  if (int64ValueOf(self, &v)) return nativeReturn(slot, heapIntegerOf(slot, -static_cast<__int128>(v)));
  return nativeReturn(slot, makeHeapInteger(slot, [self](mpz_ptr z) {
                        IntegerOperand value(heapInteger(self));
                        mpz_neg(z, value);
                      }));
}

extern "C" void* integer_abs(vessa_thread** slot) {
  protean self = (*slot)->self;
  if (vessa_is_inline_int(self)) return returnInteger(slot, static_cast<int64_t>(magnitudeOf(vessa_unbox_int(self))));
  int64_t v;
  if (int64ValueOf(self, &v)) return nativeReturn(slot, heapIntegerOf(slot, magnitudeOf(v)));
  return nativeReturn(slot, makeHeapInteger(slot, [self](mpz_ptr z) {
                        IntegerOperand value(heapInteger(self));
                        mpz_abs(z, value);
                      }));
}

extern "C" void* integer_oncompare(vessa_thread** slot) {
  protean self = (*slot)->self;
  protean other = nativeArg(slot, 0);
  if (vessa_is_inline_int(self) && vessa_is_inline_int(other))
    return returnInteger(slot, vessa_unbox_int(self) - vessa_unbox_int(other));
  return nativeReturn(slot, boxSign(compareIntegers(self, other)));
}

extern "C" void* integer_div(vessa_thread** slot) {
  vessa_thread* t = *slot;
  protean self = t->self;
  protean other = nativeArg(slot, 0);
  protean zero = vessa_box_int(0);
  protean quotient = zero, remainder = zero;
  // Each heap part stays pinned until the pair holds it: every allocation
  // after it may collect the pool.
  int pins = 0;
  auto pinned = [t, &pins](protean part) {
    if (vessa_is_object(part)) t->pool.push_pinned(vessa_unbox_object(part)), ++pins;
    return part;
  };
  if (self != zero) {
    bool otherInline = vessa_is_inline_int(other);
    if (otherInline ? other == zero : heapSign(heapInteger(other)) == 0) return divideByZero(slot);
    if (vessa_is_inline_int(self) && otherInline) {
      int64_t x = vessa_unbox_int(self), y = vessa_unbox_int(other);
      quotient = pinned(MakeIntProtean(slot, x / y));
      remainder = vessa_box_int(x % y);  // its magnitude is below self's
    } else {
      GmpTemp wideSelf, wideOther, q, r;
      mpz_srcptr n = heapOrWide(self, wideSelf);
      mpz_srcptr d = heapOrWide(other, wideOther);
      if (mpz_size(d) == 1) {
        mpz_tdiv_qr_ui(q, r, n, mpz_getlimbn(d, 0));
        if (mpz_sgn(d) < 0) mpz_neg(q, q);
      } else {
        mpz_tdiv_qr(q, r, n, d);
      }
      quotient = pinned(normalisedInteger(slot, q));
      remainder = pinned(normalisedInteger(slot, r));
    }
  }
  protean word = ascopyBuiltin(slot, pair_tag);
  while (pins--) t->pool.pop_pinned();
  auto* p = as_object<pair>(word);
  p->first = quotient;
  p->second = remainder;
  return nativeReturn(slot, word);
}

// ---------------------------------------------------------------------------
// Bit operations. Inline receivers work on 64-bit two's complement words;
// heap integers follow GMP, where a negative number has an unlimited run of
// sign bits. Bit numbers count from 1.

namespace {

// The highest bit number an inline receiver changes in place; above it the
// result may leave the inline range, so the receiver is widened first.
constexpr int64_t kInlineBits = 48;

// Heap receivers take bit indexes and shift counts as unsigned 32-bit
// numbers. A value outside that range (a bit number below 1 among them)
// fails rather than wrapping to an unrelated index near 2^32.
constexpr int64_t kMaxBitIndex = UINT32_MAX;

enum class BitOp { kSet, kClear, kFlip };

void* bitNumberOutOfRange(vessa_thread** slot) {
  return prim_dispatch_failure(slot, -1, u"Bit number was out of range: it must be 1 to 4294967296");
}

uint64_t inlineMask(int64_t n) { return uint64_t{1} << ((static_cast<uint64_t>(n) - 1) & 63); }

void* changeBit(vessa_thread** slot, BitOp op) {
  protean receiver = nativeSelf(slot);
  int64_t n = GetIntParam(nativeArg(slot, 0));
  if (vessa_is_inline_int(receiver) && n <= kInlineBits) {
    uint64_t v = static_cast<uint64_t>(vessa_unbox_int(receiver));
    uint64_t mask = inlineMask(n);
    v = op == BitOp::kSet ? v | mask : op == BitOp::kClear ? v & ~mask : v ^ mask;
    return returnInteger(slot, static_cast<int64_t>(v));
  }
  if (n < 1 || n - 1 > kMaxBitIndex) return bitNumberOutOfRange(slot);
  auto index = static_cast<mp_bitcnt_t>(n - 1);
  return nativeReturn(slot, makeHeapInteger(slot, [receiver, index, op](mpz_ptr z) {
                        GmpTemp wide;
                        mpz_set(z, heapOrWide(receiver, wide));
                        (op == BitOp::kSet ? mpz_setbit : op == BitOp::kClear ? mpz_clrbit : mpz_combit)(z, index);
                      }));
}

enum class Combine { kAnd, kOr, kXor };

void* combine(vessa_thread** slot, Combine how) {
  protean a = nativeSelf(slot), b = nativeArg(slot, 0);
  if (vessa_is_inline_int(a) && vessa_is_inline_int(b)) {
    int64_t x = vessa_unbox_int(a), y = vessa_unbox_int(b);
    return returnInteger(slot, how == Combine::kAnd ? x & y : how == Combine::kOr ? x | y : x ^ y);
  }
  return nativeReturn(slot, makeHeapInteger(slot, [a, b, how](mpz_ptr z) {
                        GmpTemp wideA, wideB;
                        mpz_srcptr x = heapOrWide(a, wideA), y = heapOrWide(b, wideB);
                        (how == Combine::kAnd ? mpz_and : how == Combine::kOr ? mpz_ior : mpz_xor)(z, x, y);
                      }));
}

void* shift(vessa_thread** slot, bool left) {
  protean receiver = nativeSelf(slot);
  int64_t count = GetIntParam(nativeArg(slot, 0));
  if (vessa_is_inline_int(receiver)) {
    int64_t v = vessa_unbox_int(receiver);
    unsigned c = static_cast<unsigned>(count) & 63;
    // Zero fill to the left, bits past bit 64 lost; sign fill to the right.
    return returnInteger(slot, left ? static_cast<int64_t>(static_cast<uint64_t>(v) << c) : v >> c);
  }
  if (count < 0 || count > kMaxBitIndex)
    return prim_dispatch_failure(slot, -1, u"Shift count was out of range: it must be 0 to 4294967295");
  auto c = static_cast<mp_bitcnt_t>(count);
  return nativeReturn(slot, makeHeapInteger(slot, [receiver, c, left](mpz_ptr z) {
                        IntegerOperand v(heapInteger(receiver));
                        // Floor division by 2^c is the sign-filling shift.
                        left ? mpz_mul_2exp(z, v, c) : mpz_fdiv_q_2exp(z, v, c);
                      }));
}

}  // namespace

extern "C" void* integer_bitset(vessa_thread** slot) { return changeBit(slot, BitOp::kSet); }
extern "C" void* integer_bitclear(vessa_thread** slot) { return changeBit(slot, BitOp::kClear); }
extern "C" void* integer_bitflip(vessa_thread** slot) { return changeBit(slot, BitOp::kFlip); }

extern "C" void* integer_bittest(vessa_thread** slot) {
  protean receiver = nativeSelf(slot);
  int64_t n = GetIntParam(nativeArg(slot, 0));
  bool set;
  if (vessa_is_inline_int(receiver)) {
    // Above bit 48 an inline receiver tests false, whatever its sign.
    set = n <= kInlineBits && (static_cast<uint64_t>(vessa_unbox_int(receiver)) & inlineMask(n)) != 0;
  } else {
    if (n < 1 || n - 1 > kMaxBitIndex) return bitNumberOutOfRange(slot);
    IntegerOperand value(heapInteger(receiver));
    set = mpz_tstbit(value, static_cast<mp_bitcnt_t>(n - 1));
  }
  return nativeReturn(slot, object_word(set ? global_true_proto : global_false_proto));
}

extern "C" void* integer_bitand(vessa_thread** slot) { return combine(slot, Combine::kAnd); }
extern "C" void* integer_bitor(vessa_thread** slot) { return combine(slot, Combine::kOr); }
extern "C" void* integer_bitxor(vessa_thread** slot) { return combine(slot, Combine::kXor); }

extern "C" void* integer_bitnot(vessa_thread** slot) {
  protean receiver = nativeSelf(slot);
  if (vessa_is_inline_int(receiver)) return returnInteger(slot, ~vessa_unbox_int(receiver));
  return nativeReturn(slot, makeHeapInteger(slot, [receiver](mpz_ptr z) {
                        IntegerOperand value(heapInteger(receiver));
                        mpz_com(z, value);
                      }));
}

extern "C" void* integer_bitshiftleft(vessa_thread** slot) { return shift(slot, true); }
extern "C" void* integer_bitshiftright(vessa_thread** slot) { return shift(slot, false); }

// ---------------------------------------------------------------------------
// Registration

void integer_init_builtins() {
  tag* u = unbound_tag;
  tag* i = integer_tag;
  tag* s = string_tag;
  vessa9_register_natives({
      {u, u"integer", integer_fromstring, {s, i}},
      {u, u"integer", integer_fromdecimal, {decimal_tag}},
      {i, u"hash", integer_hash, {}},
      {i, u"+", integer_add, {i}},
      {i, u"-", integer_subtract, {i}},
      {i, u"-", integer_subtract2, {}},
      {i, u"*", integer_multiply, {i}},
      {i, u"/", integer_divide, {i}},
      {i, u"%", integer_modulo, {i}},
      {i, u"hosttonet16", integer_hosttonet16, {}},
      {i, u"hosttonet32", integer_hosttonet32, {}},
      {i, u"nettohost16", integer_nettohost16, {}},
      {i, u"nettohost32", integer_nettohost32, {}},
      {i, u"nettohost64", integer_nettohost64, {}},
      {i, u"hosttonet64", integer_hosttonet64, {}},
      {i, u"bitset", integer_bitset, {i}},
      {i, u"bittest", integer_bittest, {i}},
      {i, u"bitflip", integer_bitflip, {i}},
      {i, u"bitclear", integer_bitclear, {i}},
      {i, u"bitor", integer_bitor, {i}},
      {i, u"bitand", integer_bitand, {i}},
      {i, u"bitxor", integer_bitxor, {i}},
      {i, u"bitnot", integer_bitnot, {}},
      {i, u"bitshiftleft", integer_bitshiftleft, {i}},
      {i, u"bitshiftright", integer_bitshiftright, {i}},
      {i, u"bytes", integer_bytes, {}},
      {i, u"oncompare", integer_oncompare, {i}},
      {i, u"abs", integer_abs, {}},
      {i, u"div", integer_div, {i}},
      {i, u"asString", integer_asstring, {s, s, s}},
      {i, u"private_format", integer_private_format, {boolean_tag, i, s, boolean_tag, s}},
      {i, u"dereferencepointer", integer_dereferencepointer, {i}},
  });
}
