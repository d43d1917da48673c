// The pseudo-random generators of the standard library: rand, random and
// the rand48 family, on their process-wide states (one lock per family) or
// on a state the script passes as three 16-bit words.
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "runtime/io/bi_sys.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

std::mutex randLock;
std::mutex randomLock;
std::mutex rand48Lock;

// Runs the call on a family's shared state under the family's lock.
template <class Draw>
auto drawUnder(std::mutex& lock, Draw draw) {
  std::lock_guard<std::mutex> hold(lock);
  return draw();
}

// The low 16 bits of the arguments from the first on.
template <size_t N>
void words(vessa_thread** slot, unsigned short (&out)[N]) {
  for (size_t k = 0; k < N; ++k) out[k] = static_cast<unsigned short>(osInt64Arg(slot, static_cast<uint32_t>(k)));
}

// A staticarray of the first value (when given) followed by the words. Every
// element is an inline number, so nothing needs pinning.
template <size_t N>
void* returnWords(vessa_thread** slot, const protean* first, const unsigned short (&state)[N]) {
  staticarray* a = prim_alloc_staticarray(slot, N + (first ? 1 : 0));
  if (first) *a->end++ = *first;
  for (unsigned short w : state) *a->end++ = vessa_box_int(w);
  return nativeReturn(slot, object_word(a));
}

// One draw on the script's state: the number, then the advanced state.
template <class Draw>
void* drawOnState(vessa_thread** slot, Draw draw) {
  unsigned short state[3];
  words(slot, state);
  protean drawn = vessa_box_decimal(static_cast<double>(draw(state)));
  return returnWords(slot, &drawn, state);
}

}  // namespace

void* sys_srand(vessa_thread** slot) {
  auto seed = static_cast<unsigned>(osIntArg(slot, 0));
  drawUnder(randLock, [seed] { std::srand(seed); });
  return returnVoid(slot);
}

void* sys_rand(vessa_thread** slot) {
  return returnInteger(slot, drawUnder(randLock, [] { return std::rand(); }));
}

void* sys_srandom(vessa_thread** slot) {
  auto seed = static_cast<unsigned>(osIntArg(slot, 0));
  drawUnder(randomLock, [seed] { srandom(seed); });
  return returnVoid(slot);
}

void* sys_random(vessa_thread** slot) {
  return returnInteger(slot, drawUnder(randomLock, [] { return random(); }));
}

void* sys_srand48(vessa_thread** slot) {
  long seed = osIntArg(slot, 0);
  drawUnder(rand48Lock, [seed] { srand48(seed); });
  return returnVoid(slot);
}

void* sys_drand48(vessa_thread** slot) {
  return nativeReturn(slot, vessa_box_decimal(drawUnder(rand48Lock, [] { return drand48(); })));
}

void* sys_lrand48(vessa_thread** slot) {
  return returnInteger(slot, drawUnder(rand48Lock, [] { return lrand48(); }));
}

void* sys_mrand48(vessa_thread** slot) {
  return returnInteger(slot, drawUnder(rand48Lock, [] { return mrand48(); }));
}

void* sys_erand48(vessa_thread** slot) {
  return drawOnState(slot, [](unsigned short* x) { return erand48(x); });
}

void* sys_nrand48(vessa_thread** slot) {
  return drawOnState(slot, [](unsigned short* x) { return nrand48(x); });
}

void* sys_jrand48(vessa_thread** slot) {
  return drawOnState(slot, [](unsigned short* x) { return jrand48(x); });
}

void* sys_seed48(vessa_thread** slot) {
  unsigned short state[3];
  words(slot, state);
  drawUnder(rand48Lock, [&state] { return seed48(state); });
  return returnWords(slot, nullptr, state);
}

void* sys_lcong48(vessa_thread** slot) {
  unsigned short parameters[7];
  words(slot, parameters);
  drawUnder(rand48Lock, [&parameters] { lcong48(parameters); });
  return returnWords(slot, nullptr, parameters);
}
