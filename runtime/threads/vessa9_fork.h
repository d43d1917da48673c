// The fork hooks programs and modules call around fork so that the child
// keeps a working runtime.
#pragma once

extern "C" {
// Just before fork, on the forking thread: takes the scheduler's locks and
// the heap store's.
void _fork_prep();
// In the parent after fork: releases them.
void _fork_parent();
// In the child after fork: restarts the collector's marker threads and the
// runtime's event thread, workers and main thread; the forking thread goes
// on with its script thread.
void _fork_child();
}
