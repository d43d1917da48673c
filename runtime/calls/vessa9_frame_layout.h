// The layout of a frame block: the capture record, its operand stack right
// after it, and, for a method frame without code blocks, its locals as an
// interior object at the block's end. The runtime lays frames out by it, and
// a generated method entry finds a spare frame of its own shape by it.
#pragma once

#include <cstdint>

#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_object.h"

namespace frame_layout {

constexpr uint32_t localsBytes(uint32_t count) {
  return static_cast<uint32_t>(sizeof(staticarray) + count * sizeof(protean));
}

// The block of a frame with inner locals (or none).
constexpr uint32_t frameBytes(uint32_t slots, uint32_t localCount) {
  uint32_t size = static_cast<uint32_t>(sizeof(capture) + slots * sizeof(protean));
  return localCount ? size + static_cast<uint32_t>(sizeof(gc_pool_obj_header)) + localsBytes(localCount) : size;
}

// Where the inner locals of a frame block of the given size begin.
constexpr uint32_t innerLocalsOffset(uint32_t size, uint32_t count) { return size - localsBytes(count); }

// A method frame of this size may go back to its thread when its method
// ends; larger blocks live apart from the pool's size classes.
constexpr bool recyclable(uint32_t size) { return size < gc_pool::kLargeObjectSize; }

}  // namespace frame_layout
