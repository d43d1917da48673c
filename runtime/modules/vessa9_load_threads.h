// The script threads that run module bodies for the library loader: the
// loader hands each load to a thread of its own and goes on serving, so that
// a body that waits on another script thread (an active object's oncreate)
// never holds up the loads that thread needs. Calls that come meanwhile
// from outside the running loads wait until the last of them has ended.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/value/vessa9_object.h"

struct active_message;

// Guards the runtime's module tables (found symbols, loaded libraries, the
// kept handles) and the running loads, which the loader and the load
// threads share.
std::mutex& moduleTablesLock();

// Prints a line of the module-load trace (VESSA9_PRINT_LIB_LOADS), led by
// the thread's address.
void traceLoad(const vessa_thread* t, const char* format, const std::string& text, const char* extra = "");

// On the loader's thread, serving a call: runs the bodies in order under the
// load frame of the path on a new script thread, which answers the call when
// the last one has ended. The served call then ends without an answer.
void* runOnLoadThread(vessa_thread** slot, const std::string& path, std::vector<vessa9_func> bodies);

// On the loader's thread, before it serves a message: while loads run, a
// call from a thread that none of them waits on (directly or through the
// active objects it calls) is held, and sent again to the loader once the
// last load has ended. Answers whether the message was held.
bool loaderHoldsCall(const active_message& message);
