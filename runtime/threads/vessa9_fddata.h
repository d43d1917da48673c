// Descriptor records: the reference-counted holders of every descriptor that
// script code reads or writes, and the transfers that park a script thread on
// the event thread until its descriptor is ready or its timer fires.
#pragma once

#include <event2/event_struct.h>

#include <atomic>
#include <cstdint>

#include "runtime/value/vessa9_object.h"

struct ssl_ctx_st;
struct ssl_st;
struct event_base;

// Records shared between script values, parked threads and the event thread.
// Any thread may retain and release; the one that drops the last reference
// runs destroy().
struct ref_counted {
  virtual int release();
  virtual void retain();
  virtual void destroy() = 0;

  std::atomic<int32_t> refcount{1};

 protected:
  ~ref_counted() = default;
};

enum : int32_t {
  fd_family_unix = 1,
  fd_family_inet = 2,
  fd_family_pipe = 33,     // an end of an in-process pipe
  fd_family_unowned = -1,  // a descriptor the record must never close
};

enum : uint8_t {
  fd_flag_ssl_context_unowned = 1,
  fd_flag_nonblocking = 2,  // switchRecordToNBIO put the descriptor in non-blocking mode
  fd_flag_in_ready_set = 4,  // a wait registered the descriptor in the workers' readiness set
};

// Statuses of an ended transfer; while parked the same field holds the
// libevent mask to arm (EV_TIMEOUT 1, EV_READ 2, EV_WRITE 4).
enum : uint16_t {
  io_status_timed_out = 1,
  io_status_read = 2,
  io_status_written = 4,
  io_status_other = 8,
};

using fd_event_callback = void (*)(evutil_socket_t descriptor, short events, void* record);

struct fdData : ref_counted {
  int32_t fd = -1;
  int32_t family = 0;
  ssl_ctx_st* sslContext = nullptr;
  ssl_st* ssl = nullptr;
  // The host name or dotted address io_net_connect was given, which an SSL
  // client checks the server's certificate against; malloc'd, dropped when
  // the record closes.
  char* host = nullptr;
  vessa9_func completion = nullptr;
  uint8_t flags = 0;
  struct {
    int32_t seconds;
    int32_t microseconds;
  } timeout = {-1, 0};
  // Set while the record's event is armed; cleared when the thread is requeued.
  vessa_thread* waiting = nullptr;
  // One more than the readiness slot the record's waits use, once one has
  // waited on the workers' set; the slot goes back when the record goes.
  uint32_t readySlot = 0;
  struct event ev {};
  uint8_t* buffer = nullptr;
  uint32_t wanted = 0;
  uint32_t done = 0;
  // The event mask to arm while parked; the status once the transfer ends.
  uint16_t status = 0;
  // On the read end of a script thread's own pipe: its live writers, and
  // whether a thread split from its thread was ever counted among them
  // (vessa9_pipe_writers.h).
  std::atomic<int32_t> liveWriters{0};
  std::atomic<bool> writersCounted{false};
  fd_event_callback callback = nullptr;
  // Bytes taken from the descriptor beyond what their reader wanted
  // (readAhead, t_keepAhead), which the next reads take first; a buffer of
  // capacity bytes, malloc'd, dropped when the record closes.
  struct {
    uint8_t* bytes;
    uint32_t start;
    uint32_t end;
    uint32_t capacity;
  } ahead = {nullptr, 0, 0, 0};

  // A zero-filled nonpool record with reference count 1 and no descriptor.
  static fdData* make();
  // Shuts down and releases the SSL state, forgets the host name and closes
  // the descriptor (unless the family is unowned); the descriptor becomes
  // -1. The record stays.
  void close();
  // close(), then frees the block. The transfer buffer is not freed.
  void destroy() override;
  // Makes the opaque value hold this record: a copy of the value shares the
  // record (one more reference) for sockets and in-process pipe ends and
  // holds a duplicate of the descriptor otherwise; the finaliser releases
  // it. The caller's reference moves into the opaque.
  opaque_lt* attach(opaque_lt* opaque);
  // The finaliser attach installs: releases the opaque's reference. Its
  // address tells an opaque that holds a record from one holding other data.
  static void finalizer(void* data);
};

// One read of up to n (> 0) bytes for a reader that takes a stream in small
// pieces: served from the bytes an earlier call read ahead, else by one
// read of as much as the descriptor has ready (up to kReadAheadBytes),
// whose surplus stays on the record for the next call. Answers what read(2)
// would (errno set on -1); only readers that all go through it may share
// the record's descriptor.
constexpr uint32_t kReadAheadBytes = 16384;
ssize_t readAhead(fdData* record, uint8_t* into, uint32_t n);
// Gives back n bytes read from the record's descriptor that their reader
// does not take: the record's next reads, readAhead's and the transfers',
// take them first, before what the descriptor holds after them. Runs on
// the thread that reads the record.
void t_keepAhead(fdData* record, const uint8_t* bytes, uint32_t n);

// Puts a descriptor into non-blocking mode. Answers fcntl's result.
int switchToNBIO(int fd);
// The same for a record's descriptor, once: the record remembers the mode
// while it lives, so a connection served request after request asks the
// kernel only the first time.
void switchRecordToNBIO(fdData* record);

// A new malloc'd transfer buffer of n bytes (none for 0), not cleared:
// status 2, done 0, wanted n.
uint8_t* t_allocIOData(fdData* record, uint32_t n);
void t_freeIOData(fdData* record);
// Called for each new pipe-end record of a script thread or an active object.
void t_prepNewFD(fdData* record);

// On the event thread only: binds the record's event to the base with its
// descriptor, mask, callback and timeout, and adds it.
void t_armRecord(event_base* base, fdData* record);

// Takes the finished transfer's record out of the thread's pending field:
// what every completion continuation does first. The caller frees a buffer
// that t_allocIOData made.
fdData* t_takePendingIO(vessa_thread* thread);

// The transfers. Each is the last call of a native, which returns its result:
// the completion continuation when the transfer ended at once (or a failure's
// continuation), else the next task's continuation while the thread parks.
// Timeouts are whole seconds: -1 waits without limit, 0 polls and never
// parks. The record is left in the thread's pending field for the
// continuation, except when a failure is raised (errno as the code). A read
// or receive of size 0 waits for readability alone, on the workers'
// readiness set where the descriptor can be watched there
// (vessa9_ready_waits.h), on the event thread otherwise.
extern "C" {
void* t_issueRead(vessa_thread** slot, fdData* record, uint32_t size, int32_t timeoutSeconds, vessa9_func continuation);
void* t_issueRecv(vessa_thread** slot, fdData* record, uint32_t size, int32_t timeoutSeconds, vessa9_func continuation,
                  int recvFlags);
// The buffer stays the caller's and must stay in place until the
// continuation runs.
void* t_issueWrite(vessa_thread** slot, fdData* record, const uint8_t* buffer, uint32_t length, int32_t timeoutSeconds,
                   vessa9_func continuation);
void* t_issueSend(vessa_thread** slot, fdData* record, const uint8_t* buffer, uint32_t length, int32_t timeoutSeconds,
                  vessa9_func continuation, int sendFlags);
// Sleeps for ms milliseconds; the thread resumes at the continuation with no
// pending record.
void* t_issueTimeout(vessa_thread** slot, int32_t milliseconds, vessa9_func continuation);

// Event callbacks, run on the event thread.
void t_issueRead_cb(evutil_socket_t descriptor, short events, void* record);
void t_issueRecv_cb(evutil_socket_t descriptor, short events, void* record);
void t_issueWrite_cb(evutil_socket_t descriptor, short events, void* record);
void t_issueSend_cb(evutil_socket_t descriptor, short events, void* record);
void t_issueTimeout_cb(evutil_socket_t descriptor, short events, void* record);
}
