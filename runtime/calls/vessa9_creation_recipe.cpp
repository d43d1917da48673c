// Creation recipes: deciding whether a type's instances all start alike,
// recording how they start, and making instances from that record.
#include "runtime/calls/vessa9_creation_recipe.h"

#include <cstring>
#include <vector>

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

constexpr uint32_t kRecipeRefusingFlags = type_flag_trait | type_flag_abstract | type_flag_placeholder |
                                          type_flag_thread | type_flag_shared | type_flag_proxy;

bool startsAlike(struct type* t, const any* instance) {
  if (!(t->flags & type_flag_user) || (t->flags & kRecipeRefusingFlags)) return false;
  if (type_first_builtin_ancestor(t)) return false;
  if ((t->flags & type_flag_has_initialisers) && !t->dispatch->constant_initialisers) return false;
  for (uint32_t i = 0; i < t->data_member_count; ++i)
    if (!copyIsFlat(memberOf(instance, t->data_members[i]))) return false;
  return true;
}

const creation_recipe* recipeOf(struct type* t, const any* instance) {
  std::vector<creation_recipe::fresh_member> fresh;
  auto* image = static_cast<any*>(gc_pool::alloc_nonpool(instance->size));
  std::memcpy(image, instance, instance->size);
  for (uint32_t i = 0; i < t->data_member_count; ++i) {
    const data_member& m = t->data_members[i];
    protean v = memberOf(instance, m);
    // Numbers and never-copied objects come back as they are.
    protean kept = prim_ascopy(nullptr, v);
    if (kept == v) continue;
    fresh.push_back({m.offset, kept});
    *reinterpret_cast<protean*>(reinterpret_cast<char*>(image) + m.offset) = 0;
  }
  size_t bytes = sizeof(creation_recipe) + fresh.size() * sizeof(creation_recipe::fresh_member);
  auto* recipe = static_cast<creation_recipe*>(gc_pool::alloc_nonpool(bytes));
  recipe->image = image;
  recipe->fresh_count = static_cast<uint32_t>(fresh.size());
  recipe->config = globalRuntime->objConfigOf(t);
  // An empty vector's data may be null, which memcpy may not be given.
  if (!fresh.empty()) std::memcpy(recipe->fresh, fresh.data(), fresh.size() * sizeof(creation_recipe::fresh_member));
  return recipe;
}

// The copies of an instance's fresh members, which may collect the pool: the
// instance stays pinned meanwhile, its fresh members 0 until each is filled.
// Out of line, so that an instance without them saves no register for it.
[[gnu::noinline]] void copyFreshMembers(vessa_thread** slot, const creation_recipe* recipe, any* object) {
  vessa_thread* t = slot ? *slot : nullptr;
  if (t) t->pool.push_pinned(object);
  for (uint32_t i = 0; i < recipe->fresh_count; ++i) {
    const creation_recipe::fresh_member& m = recipe->fresh[i];
    *reinterpret_cast<protean*>(reinterpret_cast<char*>(object) + m.offset) = prim_ascopy(slot, m.source);
  }
  if (t) t->pool.pop_pinned();
}

}  // namespace

const creation_recipe* creationRecipe(const struct type* t) {
  return t->dispatch->recipe.load(std::memory_order_acquire);
}

void noteFirstInstance(protean instance) {
  auto* object = as_object<any>(instance);
  struct type* t = object->type;
  type_dispatch_data* d = t->dispatch;
  if (d->recipe_refused.load(std::memory_order_relaxed) || d->recipe.load(std::memory_order_relaxed)) return;
  if (!startsAlike(t, object)) {
    d->recipe_refused.store(true, std::memory_order_relaxed);
    return;
  }
  // Threads that make first instances at once build equal recipes: the first
  // published stays, the others are dropped (they live outside the pools).
  const creation_recipe* none = nullptr;
  d->recipe.compare_exchange_strong(none, recipeOf(t, object), std::memory_order_acq_rel);
}

protean makeFromRecipe(vessa_thread** slot, const creation_recipe* recipe) {
  // The image fills every word of the block, so none is zeroed first.
  any* object = imageInto(allocWholeBlock(slot, recipe->config, recipe->image->size), recipe);
  if (recipe->fresh_count) [[unlikely]]
    copyFreshMembers(slot, recipe, object);
  return object_word(object);
}
