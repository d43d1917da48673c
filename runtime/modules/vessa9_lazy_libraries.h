// The libraries few programs call (OpenSSL, libzip, libxml2 and libxslt)
// are not among the runtime's dependencies: a program that never calls one
// never loads it, and its start-up neither maps it nor binds its symbols.
// Each function the runtime takes from one has a hidden entry point of the
// same name in the runtime, made when the runtime links
// (cmake/vessa9_lazy_libraries.cmake), which jumps through a slot. Until the
// library is loaded the slot leads to the loader, which loads it, fills the
// slots of all of its functions and goes on into the one called.
#pragma once

#include <mutex>

extern "C" {

struct vessa9_lazy_symbol {
  const char* name;
  unsigned library;  // its index in vessa9_lazy_library_names
};

extern const char* const vessa9_lazy_library_names[];
extern const vessa9_lazy_symbol vessa9_lazy_symbols[];
extern const unsigned vessa9_lazy_symbol_count;
// Where each entry point jumps, in the order of vessa9_lazy_symbols.
extern void* vessa9_lazy_slots[];

// The address of the function of slot index, its library loaded and every
// slot of that library filled first. The loading stub calls it; a library
// that cannot be loaded, or lacks a function, ends the process with a
// message naming it.
void* vessa9_lazy_bind(unsigned index);
}

// Keeps a descriptor in reserve for the loads, so that a process that has
// used up its descriptors still loads a library at its first call: called
// once at start-up, after the standard streams are held.
void vessa9_lazy_reserve();

// One for each library, in the order of vessa9_lazy_library_names: its load.
extern std::once_flag vessa9_lazy_once[];
