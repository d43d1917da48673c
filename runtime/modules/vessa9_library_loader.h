// The library loader thread object: the active object whose methods find
// and load compiled modules, whose bodies run on load threads.
#pragma once

#include "runtime/value/vessa9_object.h"

extern "C" {
// findsymbols(tag, any): loads the module that defines the name, as a member
// of the type the second argument names (and its parents), or as an unbound
// method, type or trait when it is no tag. Answers whether it was found and
// its body ran; the body runs before the answer.
void* library_loader_find_symbols(vessa_thread** slot);
// loadlibrary(path): runs the module's body unless the path was loaded
// already; answers false then. Fails -1 "Unable to load library".
void* library_loader_load_library(vessa_thread** slot);
// getlibrary(path): the module's body as a sourcefile, not run.
void* library_loader_get_library(vessa_thread** slot);
// Entry of the load frame (vessa9_load_threads.cpp): starts the next body,
// or records the outcome and answers it to the frame's home.
void* _pop_and_run_library(vessa_thread** slot);
}
