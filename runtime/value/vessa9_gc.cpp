// Initialisation of the Boehm collector.
#include "runtime/value/vessa9_gc.h"

#define GC_THREADS
#include <gc/gc.h>

#include <cstdlib>

void vessa9_gc_init() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("VESSA9_ENABLE_INCREMENTAL_GC")) GC_enable_incremental();
  GC_set_handle_fork(1);
  // The collector's heap holds only syntax trees and compiler data, a few
  // megabytes at most, whose collections take well under a millisecond: a
  // marker thread per core costs every program its start and hand-overs at
  // each collection and pays back nothing. The collector's own GC_MARKERS
  // still chooses another count, for a long-running process that compiles a
  // great deal.
  GC_set_markers_count(1);
  // No collection at start: with nothing allocated yet it only faults in and
  // scans every loaded library's data (tens of milliseconds where the code
  // generator is loaded), which a program that never collects never needs.
  // Its black list of false pointers is then built by the first collection
  // that runs.
  GC_set_dont_precollect(1);
  GC_INIT();
  if (const char* v = std::getenv("VESSA9_EXPAND_GC_HEAP")) GC_expand_hp(std::strtoul(v, nullptr, 10));
}

void* vessa9_gc_dlopen(const char* path, int flags) { return GC_dlopen(path, flags); }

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

size_t vessa9_gc_heap_size() { return GC_get_heap_size(); }

size_t vessa9_gc_free_bytes() { return GC_get_free_bytes(); }

size_t vessa9_gc_bytes_since_gc() { return GC_get_bytes_since_gc(); }

int vessa9_gc_expand_heap(size_t bytes) { return GC_expand_hp(bytes); }
