// Traits made at run time and the natives of the trait type.
#pragma once

#include <string>
#include <vector>

#include "runtime/registry/vessa9_type.h"

// Builds an unregistered trait from its imports, requirements and provided
// signatures, in self (a trait object outside the pools) or, when self is
// null, in a new one. Answers the trait, or null with *code and *message
// set (*message is a new UTF-16 text owned by the caller).
trait* vessa9_make_trait(trait* self, const std::vector<trait*>& imports, const std::vector<signature*>& requirements,
                         const std::vector<signature*>& provides, int32_t* code, std::u16string* message);

// Makes t the trait of type u and copies its members and requirements in.
// Answers 0 or a refusal with *message set.
int vessa9_set_trait(struct type* u, trait* t, const char16_t** message);

void trait_init_builtins();
