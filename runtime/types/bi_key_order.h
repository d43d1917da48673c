// The order the core's sorts give keys that are core numbers or strings:
// the sign onCompare's natives answer, and the stable merge of positions by
// keys that the core library's script sort makes, comparison for comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/public/vessa9_value.h"

// Whether every comparison of two of the keys runs an onCompare native:
// all are numbers of the core's own types, or all are strings. integersOnly
// tells whether they are all integers, a total order. Fewer than two keys
// compare nothing.
bool keysCompareNatively(const protean* keys, size_t n, bool& integersOnly);

// The positions 0 to n - 1 of the keys in the order the script merge gives
// them under queriable_defaultCompare (ascending) or queriable_reverseCompare:
// the same comparisons in the same sequence, so the same order even where
// the tolerant comparison of decimals is not transitive. The keys must pass
// keysCompareNatively; none is a pool object that moves, and nothing here
// allocates in a pool or runs script code.
std::vector<uint32_t> keyOrder(const protean* keys, size_t n, bool ascending, bool integersOnly);
