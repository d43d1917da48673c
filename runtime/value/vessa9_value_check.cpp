// The report of a failed value-word check in a checked build.
#include <cstdio>
#include <cstdlib>

#include "runtime/public/vessa9_value.h"

extern "C" void vessa_value_check_failed(const char* what, protean word) {
  std::fprintf(stderr, "value word check failed: %s (0x%016llX)\n", what, static_cast<unsigned long long>(word));
  std::abort();
}
