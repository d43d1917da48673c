// The entry points generated code calls, declared from vessa9_entry_points.def
// with the types their rows give, and the flags those rows carry.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/codegen/vessa9_compiled_records.h"
#include "runtime/value/vessa9_object.h"

struct call_site;
struct sourcefile;
struct vessa_bytes;
struct vessa_string;

enum : uint8_t {
  entry_point_allocates = 1,
  entry_point_runs_script = 2,
};

// A file that defines an entry point includes this header, so that a
// definition that departs from its row does not compile. Only what the
// runtime defines is declared here.
extern "C" {
#define VESSA_ENTRY_POINT(name, signature, flags) std::type_identity_t<signature> name;
#define VESSA_DECLARED_ONLY_ENTRY_POINT(name, signature, flags)
#define VESSA_PLATFORM_ENTRY_POINT(name, signature, flags)
#include "runtime/codegen/vessa9_entry_points.def"
}
