// Strings and containers of the compiler stages, held in the Boehm collector
// so that syntax trees and their working data need no explicit release.
#pragma once

#define GC_THREADS
#include <gc/gc.h>
#include <gc/gc_allocator.h>

#include <cstddef>
#include <list>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace expr {

// Text in the tree is 8-bit, exactly as written in the source (UTF-8 bytes).
using gcstring = std::basic_string<char, std::char_traits<char>, gc_allocator<char>>;

template <class T>
using gcvector = std::vector<T, gc_allocator<T>>;

template <class T>
using gclist = std::list<T, gc_allocator<T>>;

// For containers that live inside objects outside the collector (a stage
// object on the ordinary heap): traced, never collected, freed with the container.
template <class T>
using tracedvector = std::vector<T, traceable_allocator<T>>;

// Ordered by byte-wise comparison of the keys (char_traits<char> compares as
// unsigned char), so iteration is in byte order of the names.
template <class V>
using gcstringmap = std::map<gcstring, V, std::less<gcstring>, gc_allocator<std::pair<const gcstring, V>>>;

// Base of every record the stages allocate from the collector: allocation is
// zero-filled and scanned for pointers; nothing is ever freed explicitly.
struct gc_object {
  static void* operator new(std::size_t size) { return GC_MALLOC(size); }
  static void operator delete(void*) {}
};

// Allocates any object (a container, an auxiliary record) from the collector.
template <class T, class... Args>
T* gcNew(Args&&... args) {
  return new (GC_MALLOC(sizeof(T))) T(static_cast<Args&&>(args)...);
}

}  // namespace expr
