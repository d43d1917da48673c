// The creation recipe of a type whose new instances always start alike: an
// image of a fresh instance, made once from the first one, that later
// creations copy instead of copying the prototype and running initialisers.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/value/vessa9_object.h"

// Lives for the process, outside the pools, like the type it belongs to.
struct creation_recipe {
  // The members that must be a fresh object in every instance (strings,
  // bytes, heap integers and decimals): where, and the value to copy.
  struct fresh_member {
    uint32_t offset;
    protean source;
  };
  any* image;  // a whole instance; a fresh member's slot holds 0
  uint32_t fresh_count;
  uint16_t config;  // the pool configuration of the image's type
  fresh_member fresh[];
};

// The recipe for new instances of t, or null while they take the general
// path (data-member initialisers, a copy of the prototype).
const creation_recipe* creationRecipe(const struct type* t);

// Called with the first instances of a type, made the general way once their
// initialisers have run: gives the type its recipe when every instance must
// start as this one does, that is when the type is a user type without a
// built-in part, every initialiser it has answers a constant, and every
// member holds a value whose copy needs no walk. Otherwise the type keeps
// the general path for good. Cheap once decided.
void noteFirstInstance(protean instance);

// A new instance in the thread's pool made from the recipe. May collect.
protean makeFromRecipe(vessa_thread** slot, const creation_recipe* recipe);

// The recipe's image copied into a block of its configuration and size that
// the caller took: the whole instance, when the recipe has no fresh members.
inline any* imageInto(void* block, const creation_recipe* recipe) {
  return static_cast<any*>(std::memcpy(block, recipe->image, recipe->image->size));
}
