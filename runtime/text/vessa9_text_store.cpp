// The text store's one call out: a held text that has just taken a block
// lists the pool object that holds it.
#include "runtime/text/vessa9_text_store.h"

#include "runtime/value/gc_pool.h"

void textHolderOutgrown(void* holder, size_t bytes) { gc_pool::list_late(holder, bytes); }
