// The writers a script thread's own pipe counts: the thread that split its
// thread, and the threads split from it. Once one was counted and none of
// them is left, a read of the pipe takes what they wrote and then answers
// end of file, as the pipe's own end would: the thread's record keeps its
// write end open for the replies to its calls, which are read through
// records of their own.
#pragma once

#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_thread.h"

// As the thread split is made, before it runs, on the splitting thread:
// each of the two is counted among the writers of the other's pipe until
// its record goes.
void t_pipeWritersPair(vessa_thread* splitting, vessa_thread* split);
// As the thread's record goes, after all it wrote: it leaves the pipes that
// count it. The last writer to leave a pipe wakes a read parked on it,
// which then ends. Any OS thread.
void t_pipeWritersEnd(vessa_thread* thread);

// Whether the record is the read end of such a pipe whose counted writers
// have all ended.
bool t_pipeWritersGone(const fdData* record);
