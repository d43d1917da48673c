// Call-site caches: the method a call at one place of generated code ran,
// kept with what its selection depended on, so that the next call there
// with the same receiver type and argument types enters the method's head
// without dispatch.
#pragma once

#include <cstdint>

#include "runtime/value/vessa9_object.h"

struct vessa_thread;

// The argument positions whose type an entry records.
constexpr uint32_t kCallSiteGuards = 8;
// The misses after which a site stops trying to fill its cache and calls
// its dispatcher straight away: its receivers keep changing, or what it
// calls is not a selection an entry can hold.
constexpr uint32_t kCallSiteMaxFills = 8;

// What a guard holds for a value: its type record for an object, the kind
// bits of an inline integer, or call_site_class_decimal. None of the three
// can stand for another: type records sit below 2^48, the kind bits above,
// and no value's kind bits are 2.
enum : uint64_t {
  call_site_class_integer = VESSA_INTEGER_TAG,
  call_site_class_decimal = 2,
};

// One selection, immutable once published; a replaced entry is retired, so
// a reader that still holds it reads it whole.
struct call_site_entry {
  // The dispatch generation it was selected under: a later one voids it.
  uint64_t generation;
  // The pending dispatch type it was selected for; null for an unbound call.
  struct type* key;
  // The method head it runs (for a creator, the step that makes the
  // instance and then enters the oncreate), and the dispatch type the head
  // runs with.
  vessa9_func entry;
  struct type* run_type;
  // Per argument position: 0 when the selection did not read the value's
  // type, else the value's class that it was selected for.
  uint64_t guards[kCallSiteGuards];
  // For a call of no arguments whose head is a data member's getter native,
  // or of one untested argument whose head is its setter, the member's offset
  // in key's instances, which generated code then reads or writes itself; 0
  // for any other selection.
  uint64_t member;
};

// The cache of one call site, a global of the module that makes the call.
struct call_site {
  // Never null: a site starts on its module's unfilled entry, a zeroed
  // constant (generation 0, never current) that is never retired.
  call_site_entry* cached;
  // Misses that tried to fill the cache, counted up to kCallSiteMaxFills.
  uint32_t fills;
};

extern "C" {
// Bumped at every change that may change what a call selects: a method
// added or replaced, a type's parents or traits changed, a module loaded.
// Generated code compares an entry's generation with it.
[[gnu::visibility("default")]] extern uint64_t vessa9_dispatch_generation;

// The built-in integer type, set at start-up: a guard of
// call_site_class_integer passes its heap integers as it passes inline
// ones, since a selection reads their type alike, so that a site whose
// values cross the inline range keeps one entry for both.
[[gnu::visibility("default")]] extern struct type* vessa9_integer_type;

// Sends the pending call through dispatcher, as prim_dispatch would, and
// fills the site's cache when the selection depended only on what an entry
// records.
void* prim_call_site_dispatch(vessa_thread** slot, call_site* site, vessa9_func dispatcher);
}

// Voids every call-site entry. Called after the change is published.
void bumpDispatchGeneration();

// Bumps the generation when the scope that changes the registry ends, on
// every way out of it.
struct DispatchChange {
  DispatchChange() = default;
  DispatchChange(const DispatchChange&) = delete;
  DispatchChange& operator=(const DispatchChange&) = delete;
  ~DispatchChange() { bumpDispatchGeneration(); }
};
