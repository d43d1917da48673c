// Reading integer arguments as machine numbers.
#include "runtime/calls/vessa9_intparam.h"

#include "runtime/registry/vessa9_isa.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"

bool vessa_is_integer(protean value) {
  return vessa_is_inline_int(value) || (vessa_is_object(value) && vessa_isa_tag(value, integer_tag));
}

// A value that is no integer reads as 0, just as a real zero does, so a caller that must tell them
// apart asks vessa_is_integer first.
int64_t GetIntParam(protean value) {
  if (vessa_is_inline_int(value)) return vessa_unbox_int(value);
  if (!vessa_is_integer(value)) return 0;
  IntegerOperand z(as_object<vessa_integer>(value));
  size_t limbs = mpz_size(z);
  if (limbs == 0) return 0;
  uint64_t low = mpz_getlimbn(z, 0);
  // GMP limbs hold the magnitude, so the sign is lost here: -(2^64 + 5) reads as 5.
  if (limbs > 1) return static_cast<int64_t>(low & 0xFFFFFFFFu);
  // Negating as unsigned keeps a magnitude of 2^63 defined; a positive 2^63 wraps to INT64_MIN.
  return mpz_sgn(z) < 0 ? static_cast<int64_t>(0 - low) : static_cast<int64_t>(low);
}

// Clamps where GetIntParam cuts bits off: 2^70 gives INT64_MAX here and 0 there.
int64_t GetIntParamSaturated(protean value) {
  if (vessa_is_inline_int(value)) return vessa_unbox_int(value);
  if (!vessa_is_integer(value)) return 0;
  IntegerOperand z(as_object<vessa_integer>(value));
  if (mpz_fits_slong_p(z)) return mpz_get_si(z);
  return mpz_sgn(z) < 0 ? INT64_MIN : INT64_MAX;
}
