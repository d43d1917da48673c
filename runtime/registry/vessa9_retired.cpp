// The keeper of replaced arrays.
#include "runtime/registry/vessa9_retired.h"

#include <mutex>
#include <vector>

void vessa9_retire(void* block) {
  // Allocated once and never deleted, so process exit destroys neither while threads may still
  // call.
  static auto* lock = new std::mutex;
  static auto* kept = new std::vector<void*>;
  std::lock_guard<std::mutex> hold(*lock);
  kept->push_back(block);
}
