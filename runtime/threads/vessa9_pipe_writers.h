// The writers a script thread's own pipe counts: the threads split from its
// thread. Once one was counted and none of them is left, a read of the pipe
// takes what they wrote and then answers end of file, as the pipe's own end
// would: the thread's record keeps its write end open for the replies to
// its calls, which are read through records of their own.
#pragma once

#include "runtime/threads/vessa9_fddata.h"

// Counts a thread split from the pipe's thread, before that thread runs.
void t_pipeWriterJoins(fdData* readEnd);
// The split thread has ended, after all it wrote. The last writer to go
// wakes a read parked on the pipe, which then ends. Any OS thread.
void t_pipeWriterLeaves(fdData* readEnd);

// Whether the record is such a read end whose counted writers have all
// ended.
bool t_pipeWritersGone(const fdData* record);
