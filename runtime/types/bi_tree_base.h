// The map's native insertion, shared by the core's map_nativeInsert, the
// insertion of a pair made at its call site and that of a joined key's pair,
// and its native lookup, shared by the core's map_nativeValue and the lookup
// of a joined key made at its call site.
#pragma once

#include <cstdint>

#include "runtime/public/vessa9_value.h"

struct vessa_thread;

// Inserts key and value into the map tree as the core's map->insert of a
// pair of them would, answering true; answers false, having changed nothing,
// when the insertion must run as the script writes it. May allocate (the
// key's copy and the node), never runs script code; the caller keeps tree,
// key and value reachable.
bool map_insertNatively(vessa_thread** slot, protean tree, protean key, protean value);
// The same for a plain string key of size code points at text, which is
// never made: its copy in the map is made from the text. The first eight
// elements at text may be read whatever the size; the caller keeps tree and
// value reachable.
bool map_insertText(vessa_thread** slot, protean tree, const int32_t* text, int64_t size, protean value);

// map_nativeValue(map, key), the native the core's map->get starts with.
void* map_nativevalue(vessa_thread** slot);

// What map_nativeValue(tree, key) answers for a plain string key of size
// code points at text, when that is the value found: 0 where it would
// answer false. Makes no string, allocates nothing and runs no script code.
// The first eight elements at text may be read whatever the size.
protean map_valueOfText(protean tree, const int32_t* text, int64_t size);
