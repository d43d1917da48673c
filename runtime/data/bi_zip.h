// The status array of a zip entry, which the zip family answers and its
// units check field by field.
#pragma once

#include "runtime/data/zip_reading.h"
#include "runtime/value/vessa9_object.h"

// A new staticarray of the eight (name, value) pairs of the status, in the
// order name, index, crc, size, mtime, comp_size, comp_method,
// encryption_method; every number whole, sizes and times 64-bit. May collect
// the pool.
protean zipStatusArray(vessa_thread** slot, const ZipEntryStatus& status);
