// The compiled versions of the web server's pages: each held by the page
// cache while it is its path's newest and by every request running it, and
// given back, when its code may be released, once the last holder has let
// go and none of the code blocks its runs made is left in any pool.
#pragma once

#include <cstddef>
#include <cstdint>

struct sourcefile;
struct vessa_thread;

struct PageCode;

// A version of one hold (the cache's), over a sourcefile kept outside the
// pools and the compilation's releasable code (null when it stays), with
// the count of its live code blocks (a gc_live_count; null when the
// compilation makes none).
PageCode* newPageCode(sourcefile* source, void* releasable, uint64_t* liveBlocks);
sourcefile* pageCodeSource(const PageCode* code);

// One more hold, taken for the running script thread, which lets go of it
// with dropThreadHold. Any thread may call these. The calls below that let
// go, and newPageCode, first give back the replaced versions whose last
// blocks collections have found dead since (holdForThread does not: the
// page cache calls it under its lock).
void holdForThread(PageCode* code, vessa_thread* thread);
// Lets go of the thread's latest hold of the sourcefile's version, when it
// has one (else nothing happens).
void dropThreadHold(vessa_thread* thread, const sourcefile* source);
// Lets go of the cache's hold, once the cache no longer refers to it.
void dropCacheHold(PageCode* code);

// The versions made whose code is still in the process: held, replaced
// and waiting for their blocks to go, or kept for good. Gives back those
// that wait no longer first.
size_t pageVersionsInProcess();
// The versions whose releasable code is not given back yet: held, or
// replaced and waiting for their blocks to go. Gives back those that wait
// no longer first.
size_t heldReleasablePageCodes();
