// Initialisation of the Boehm collector.
#include "runtime/vessa9_gc.h"

#define GC_THREADS
#include <gc/gc.h>

#include <cstdlib>

void vessa9_gc_init() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("VESSA9_ENABLE_INCREMENTAL_GC")) GC_enable_incremental();
  GC_INIT();
  if (const char* v = std::getenv("VESSA9_EXPAND_GC_HEAP")) GC_expand_hp(std::strtoul(v, nullptr, 10));
}
