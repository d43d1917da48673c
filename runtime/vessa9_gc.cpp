// Initialisation of the Boehm collector.
#include "runtime/vessa9_gc.h"

#define GC_THREADS
#include <gc/gc.h>

#include <cstdlib>

// Starts the Boehm collector once per process, starts detached threads through it and restarts its
// marker threads in a forked child.
void vessa9_gc_init() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("VESSA9_ENABLE_INCREMENTAL_GC")) GC_enable_incremental();
  // Fork handling has to be chosen before GC_INIT.
  GC_set_handle_fork(1);
  GC_INIT();
  if (const char* v = std::getenv("VESSA9_EXPAND_GC_HEAP")) GC_expand_hp(std::strtoul(v, nullptr, 10));
}

// A fork carries over only the calling thread, so the child has no marker threads until this runs.
void vessa9_gc_after_fork_child() { GC_start_mark_threads(); }

int vessa9_gc_start_thread(void* (*body)(void*), void* argument) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = GC_pthread_create(&thread, &attributes, body, argument);
  pthread_attr_destroy(&attributes);
  return error;
}
