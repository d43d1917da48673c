// The runtime's use of the Boehm collector, which holds syntax trees and the
// compiler's working data. Only the collector files include its headers.
#pragma once

#include <cstddef>

// Initialises the collector (incremental mode and heap growth from the
// environment), with its own fork handlers installed, so that a child made
// by any fork can still allocate, marking on the collecting thread alone
// unless GC_MARKERS asks for more, and without a collection at start.
// Idempotent.
void vessa9_gc_init();

// Starts a detached thread whose stack the collector scans. Answers 0 or the
// error of thread creation.
int vessa9_gc_start_thread(void* (*body)(void*), void* argument);

// Opens a shared object with dlopen's flags through the collector, which
// also scans the object's data. Answers the handle or null.
void* vessa9_gc_dlopen(const char* path, int flags);

// In a forked child: starts the collector's parallel marker threads again.
void vessa9_gc_after_fork_child();

// The collector's heap figures: its size, its free bytes and the bytes
// allocated since its last collection.
size_t vessa9_gc_heap_size();
size_t vessa9_gc_free_bytes();
size_t vessa9_gc_bytes_since_gc();
// Grows the heap by about that many bytes; answers 1 when it grew, else 0.
int vessa9_gc_expand_heap(size_t bytes);
