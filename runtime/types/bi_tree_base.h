// The map's native insertion, shared by the core's map_nativeInsert and the
// insertion of a pair made at its call site.
#pragma once

#include "runtime/public/vessa9_value.h"

struct vessa_thread;

// Inserts key and value into the map tree as the core's map->insert of a
// pair of them would, answering true; answers false, having changed nothing,
// when the insertion must run as the script writes it. May allocate (the
// key's copy and the node), never runs script code; the caller keeps tree,
// key and value reachable.
bool map_insertNatively(vessa_thread** slot, protean tree, protean key, protean value);
