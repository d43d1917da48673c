// The map's nodes as the core library links them, walked natively in the
// order its forEachNode hands them on, for the natives that write a map out.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/public/vessa9_value.h"

struct type;

// The map's records as the core library defines them: the types and the
// offsets of the data members the walk reads, found anew for each walk
// since a script may define the types again.
struct MapShape {
  struct type* map = nullptr;
  struct type* node = nullptr;
  struct type* empty = nullptr;
  uint32_t root = 0, size = 0, key = 0, value = 0, left = 0, right = 0, up = 0;
};

// Fills the shape in; false when the core library's records are not there.
bool findMapShape(MapShape& s);

// Appends each node's key and value, in turn, to out: at most the map's size
// of them, from the first node down the left links, each next one through
// the right and up links, until an empty node. False, with out as far as it
// got, when a link holds anything but a node or an empty one, the size is no
// inline integer, or the walk is far longer than the map (links a script set
// into a loop). Allocates nothing and runs no script code.
bool mapEntries(const MapShape& s, protean map, std::vector<protean>& out);
