// The compiled versions of the web server's pages: each held by the page
// cache while it is its path's newest and by every request running it, and
// given back by the last holder to let go when its code may be released.
#pragma once

#include <cstddef>

struct sourcefile;
struct vessa_thread;

struct PageCode;

// A version of one hold (the cache's), over a sourcefile kept outside the
// pools and the compilation's releasable code (null when it stays).
PageCode* newPageCode(sourcefile* source, void* releasable);
sourcefile* pageCodeSource(const PageCode* code);

// One more hold, taken for the running script thread, which lets go of it
// with dropThreadHold. Any thread may call these.
void holdForThread(PageCode* code, vessa_thread* thread);
// Lets go of the thread's latest hold of the sourcefile's version, when it
// has one (else nothing happens).
void dropThreadHold(vessa_thread* thread, const sourcefile* source);
// Lets go of the cache's hold, once the cache no longer refers to it.
void dropCacheHold(PageCode* code);

// The versions whose releasable code is still held.
size_t heldReleasablePageCodes();
