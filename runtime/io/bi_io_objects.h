// Objects over descriptors as other families send and take them: a value
// written as one active message in a detached pool of its own, and the
// reader's check that a message is one this process wrote and nobody took.
#pragma once

#include "runtime/threads/vessa9_fddata.h"
#include "runtime/value/vessa9_object.h"

inline constexpr char16_t kObjectWriteViolation[] = u"Active message protocol violation: Wrote invalid number of bytes.";
inline constexpr char16_t kObjectReadViolation[] =
    u"Active message protocol violation: Read an object this process did not write.";

// Deep-copies the value into a new detached pool and writes the message
// carrying it to the descriptor in one piece. False, errno that of the
// failed write, when it could not be written whole; the pool is then gone
// and nothing stays in flight.
bool writeObjectMessage(int fd, protean value);

enum class ObjectMessage {
  none,     // nothing was read (a timeout, or the end of the descriptor)
  taken,    // the value is in the slot's pool, the sender's pool released
  foreign,  // bytes that are no whole message this process handed out
};
// Takes the message a finished read of kMessageSize bytes into the record
// left, and frees the record's transfer buffer. May collect the slot's pool.
ObjectMessage takeObjectMessage(vessa_thread** slot, fdData* record, protean& value);
