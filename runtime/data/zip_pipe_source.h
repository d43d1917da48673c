// A libzip source over a pipe, which the archive reads when it is written.
// Knows no script values, so that units drive it directly.
#pragma once

#include <zip.h>

// A source that reads the pipe open on fd to its end, past the first start
// bytes and at most length of them (0 and -1 read to the end), or null when
// length is below -1 or fd is open for writing only. Where the end could never come, because a read would
// wait while this process holds a descriptor that writes to the pipe (a
// script that holds the pipe's other end, or a named pipe it opened for
// reading and writing), the entry ends with what the pipe held. The source
// owns fd from this call on, and closes it when libzip frees the source, or
// at once when none is made.
zip_source_t* zipPipeSource(zip_t* archive, int fd, zip_uint64_t start, zip_int64_t length);
