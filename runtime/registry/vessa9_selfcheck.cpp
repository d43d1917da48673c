// The start-up self-check: initialises the runtime, checks that every
// built-in prototype is registered under its name and that a thread pool
// allocates and collects, and prints live counts from the registry.
#include <cstdio>

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::printf("self-check failed: %s\n", what);
  ++failures;
}

void checkRegistry(const vessa9_runtime& rt) {
  for (uint32_t i = 1; i < rt.prototypeCount(); ++i) {
    any* proto = rt.prototype(i);
    check(proto && proto->type && proto->type->name->type_index == i, "a prototype is registered under its name");
  }
  check(object_type(prim_ascopy_name(nullptr, true_tag)) == object_type(prim_ascopy_name(nullptr, false_tag)),
        "true and false share the boolean type");
}

void checkPool() {
  vessa_thread* thread = prim_alloc_object_pool(1);
  vessa_thread* slot = thread;
  for (int i = 0; i < 100000; ++i) prim_ascopy_name(&slot, pair_tag);
  thread->pool.collect();
  check(thread->pool.statistics().collections > 0, "a thread pool collects");
  thread->release();
}

}  // namespace

int main() {
  auto* rt = new vessa9_runtime(false);
  rt->init();
  checkRegistry(*rt);
  checkPool();
  std::printf("types: %zu\n", rt->prototypeCount() - 1);
  std::printf("methods: %zu\n", rt->methodCount());
  std::printf("tags: %zu\n", tag_count());
  if (failures) return 1;
  std::printf("self-check passed\n");
  return 0;
}
