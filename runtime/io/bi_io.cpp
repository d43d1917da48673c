// The descriptor family's objects: filedesc and its records, the methods that
// only inspect or close one, the standard streams, the family's constants
// and io_init_builtins.
#include "runtime/io/bi_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

// Script objects reach their descriptors through an opaque in the first data member, whose data
// pointer is the fdData record. Methods on self go through selfRecord, which makes a closed record
// on first use, so they test the descriptor against -1 and never the record against null. New
// objects go the other way: a native fills a record, and newFiledesc moves its reference into a
// fresh filedesc. Both tags are null until io_init_builtins has interned them, so it must run
// before any filedesc is made.
tag* filedesc_tag = nullptr;
tag* dirdesc_tag = nullptr;

// The values that reach a system call unchanged must be the host's.
#define VESSA_IO_CONSTANT(name, value, host) static_assert((value) == (host), #name " differs from " #host);
// A widened constant has no host value to be compared with, so it expands to nothing in this pass;
// registerConstants includes the same list again and registers both kinds.
#define VESSA_IO_CONSTANT_WIDENED(name, value)
#include "runtime/io/bi_io_constants.def"
#undef VESSA_IO_CONSTANT
#undef VESSA_IO_CONSTANT_WIDENED

// ---------------------------------------------------------------------------
// Records in objects

opaque_lt* fdData_attach(opaque_lt* opaque, fdData* record) { return record->attach(opaque); }

// The finalizer goes along with the request for the opaque, as the mark of a member that holds a
// descriptor record and as what ends the record with its opaque.
fdData* fdDataSlf(vessa_thread** slot, protean object) {
  opaque_lt* o = nativeBackedOpaque(slot, object, &fdData::finalizer);
  // An opaque without data is one that has held no record yet. The reference that make gives stays
  // with the opaque, so callers borrow the answer and must not release it.
  if (!o->data) fdData::make()->attach(o);
  return static_cast<fdData*>(o->data);
}

void fdDataSetSlf(vessa_thread** slot, protean object, fdData* record) {
  opaque_lt* o = nativeBackedOpaque(slot, object, &fdData::finalizer);
  // The opaque has room for one record, so the old one's reference is dropped before attach
  // overwrites the pointer; without this it would be lost. Storing the record the object already
  // holds works only if the caller brings a reference of its own, which keeps the record alive
  // across the release.
  if (o->data) static_cast<fdData*>(o->data)->release();
  record->attach(o);
}

opaque_lt* fdData_opaque(vessa_thread** slot) {
  auto* o = as_object<opaque_lt>(ascopyBuiltin(slot, opaque_tag));
  return fdData::make()->attach(o);
}

// The one reference belongs to the caller until newFiledesc or fdDataSetSlf takes it; a path that
// does neither must release the record itself.
fdData* recordOf(int fd, int32_t family) {
  fdData* r = fdData::make();
  r->fd = fd;
  r->family = family;
  return r;
}

// Only the first line allocates. The two values are plain locals that a collection there would not
// see, hence the caller's pins; the new pair needs none, as nothing allocates after it.
protean pairOf(vessa_thread** slot, protean first, protean second) {
  protean made = ascopyBuiltin(slot, pair_tag);
  as_object<pair>(made)->first = first;
  as_object<pair>(made)->second = second;
  return made;
}

// Storing the record may allocate too, and the object stays pinned while that happens, so no pin
// is needed here.
protean newFiledesc(vessa_thread** slot, fdData* record) {
  protean object = ascopyBuiltin(slot, filedesc_tag);
  fdDataSetSlf(slot, object, record);
  // A closed record can be wrapped as well, but only one that holds a descriptor is counted. The
  // test is against -1 because 0 is a valid descriptor.
  if (record->fd != -1) countDescriptor(slot);
  return object;
}

// Each allocation can collect the pool, so the first filedesc is pinned before the second is made,
// and both before the pair is. The second record is no pool object and waits unharmed while the
// first is wrapped.
protean filedescPair(vessa_thread** slot, fdData* first, fdData* second) {
  gc_pool& pool = (*slot)->pool;
  protean firstEnd = newFiledesc(slot, first);
  pool.push_pinned(vessa_unbox_object(firstEnd));
  protean secondEnd = newFiledesc(slot, second);
  pool.push_pinned(vessa_unbox_object(secondEnd));
  protean made = pairOf(slot, firstEnd, secondEnd);
  // Two pops match the two pushes; from here the pair is what keeps both ends reachable.
  pool.pop_pinned();
  pool.pop_pinned();
  return made;
}

namespace {

// ---------------------------------------------------------------------------
// The object's own methods

void* filedesc_fd(vessa_thread** slot) { return returnInteger(slot, selfRecord(slot)->fd); }

void* filedesc_family(vessa_thread** slot) { return returnInteger(slot, selfRecord(slot)->family); }

// This looks at the record alone and asks the system nothing.
void* filedesc_isvalid(vessa_thread** slot) { return returnBoolean(slot, selfRecord(slot)->fd != -1); }

// Both pointers must be set; a record with only one of them answers false.
void* filedesc_isssl(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  return returnBoolean(slot, r->ssl && r->sslContext);
}

// The size comes from the open descriptor, not from a path, so a file renamed since it was opened
// still answers, and the read position does not move.
void* filedesc_size(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  if (r->fd == -1) return prim_dispatch_failure(slot, -1, u"File must be open");
  struct stat st;
  // errno is passed on at once, before another call can change it.
  if (fstat(r->fd, &st) == -1) return raiseSystemText(slot, errno);
  return returnInteger(slot, st.st_size);
}

// The record stays attached with its family, so the object can be opened
// again.
void* filedesc_close(vessa_thread** slot) {
  selfRecord(slot)->close();
  return returnVoid(slot);
}

// The mark has no field of its own but shares the one that family answers: true stores
// fd_family_unowned and false stores 0, whatever family stood there before.
void* filedesc_setleaveopen(vessa_thread** slot) {
  // Booleans are compared as whole words, so only the word for true turns the mark on.
  bool leave = nativeArg(slot, 0) == booleanWord(true);
  selfRecord(slot)->family = leave ? fd_family_unowned : 0;
  return returnVoid(slot);
}

void* filedesc_leaveopen(vessa_thread** slot) {
  return returnBoolean(slot, selfRecord(slot)->family == fd_family_unowned);
}

// Each call makes its own object and record; the stream's mode is left as
// it is, and no holder ever closes it.
void* standardStream(vessa_thread** slot, int fd) {
  // For standard input the record holds descriptor 0, which counts as open everywhere here, since
  // closed is -1.
  fdData* r = fdData::make();
  r->fd = fd;
  r->family = fd_family_unowned;
  // The reference from make moves into the new object, so nothing is released here.
  return nativeReturn(slot, newFiledesc(slot, r));
}

void* io_file_stdin(vessa_thread** slot) { return standardStream(slot, STDIN_FILENO); }
void* io_file_stdout(vessa_thread** slot) { return standardStream(slot, STDOUT_FILENO); }
void* io_file_stderr(vessa_thread** slot) { return standardStream(slot, STDERR_FILENO); }

// ---------------------------------------------------------------------------
// Registration

void registerConstants() {
// The empty u"" joins with the stringized name into one UTF-16 literal, so a row named ABC
// registers under u"ABC".
#define VESSA_IO_CONSTANT_WIDENED(name, value) prim_registerconstant(prim_gettag(u"" #name), vessa_box_int(value));
// The host value is dropped, having been checked at compile time above. The name passes through a
// second macro here, so a name that is itself a defined macro would be expanded before it is
// stringized.
#define VESSA_IO_CONSTANT(name, value, host) VESSA_IO_CONSTANT_WIDENED(name, value)
#include "runtime/io/bi_io_constants.def"
#undef VESSA_IO_CONSTANT
#undef VESSA_IO_CONSTANT_WIDENED
}

// The three arrays run in step, one slot for each data member. The member accepts any type because
// it starts as an integer and later holds the opaque with the record.
void registerFiledescType() {
  tag* names[] = {prim_gettag(u"fd")};
  tag* types[] = {any_tag};
  // This 0 is only a placeholder and not descriptor 0: the first use of the object replaces it
  // with an opaque whose record is closed.
  protean defaults[] = {vessa_box_int(0)};
  prim_register_custom(filedesc_tag, null_tag, 1, names, types, defaults);
}

}  // namespace

// The order matters: the tags come first because the type registrations and the native table read
// them.
void io_init_builtins() {
  filedesc_tag = prim_gettag(u"filedesc");
  dirdesc_tag = prim_gettag(u"dirdesc");
  registerFiledescType();
  dirdesc_register_type();
  registerConstants();
  // These copies are taken after the tags are interned; taken earlier, f and d would put null into
  // every row that uses them.
  tag* f = filedesc_tag;
  tag* d = dirdesc_tag;
  tag* u = unbound_tag;
  tag* s = string_tag;
  tag* i = integer_tag;
  // Each row gives the owning type, or unbound for a free function, then the script name, the
  // native and its parameter types. A name may stand twice when the parameters differ:
  // io_net_ssl_begin takes one filedesc, or two for the template form. A native reads its
  // arguments by position, so a row's types must match what its function expects.
  vessa9_register_natives({
      {f, u"oncreate", prim_empty_oncreate, {}},
      {f, u"fd", filedesc_fd, {}},
      {f, u"family", filedesc_family, {}},
      {f, u"isvalid", filedesc_isvalid, {}},
      {f, u"isssl", filedesc_isssl, {}},
      {f, u"size", filedesc_size, {}},
      {f, u"close", filedesc_close, {}},
      {f, u"leaveopen=", filedesc_setleaveopen, {boolean_tag}},
      {f, u"leaveopen", filedesc_leaveopen, {}},
      {u, u"io_file_stdin", io_file_stdin, {}},
      {u, u"io_file_stdout", io_file_stdout, {}},
      {u, u"io_file_stderr", io_file_stderr, {}},

      {f, u"read", filedesc_read, {i, i}},
      {f, u"write", filedesc_write, {bytes_tag, i, i}},
      {u, u"io_net_recv", io_net_recv, {f, i, i, i}},
      {u, u"io_net_recvfrom", io_net_recvfrom, {f, i, i, i}},
      {u, u"io_net_send", io_net_send, {f, bytes_tag, i, i, i}},
      {u, u"io_net_sendto", io_net_sendto, {f, bytes_tag, s, i, i}},

      {u, u"io_net_socket", io_net_socket, {i, i, i}},
      {u, u"io_net_bind", io_net_bind, {f, s, i}},
      {u, u"io_net_listen", io_net_listen, {f, i}},
      {u, u"io_net_accept", io_net_accept, {f, i}},
      {u, u"io_net_connect", io_net_connect, {f, s, i, i}},
      {u, u"io_net_shutdown", io_net_shutdown, {f, i}},
      {u, u"io_net_islistening", io_net_islistening, {f}},
      {u, u"io_net_getsockname", io_net_getsockname, {f}},
      {u, u"io_net_getpeername", io_net_getpeername, {f}},
      {f, u"sendfd", filedesc_sendfd, {f, i}},
      {f, u"receivefd", filedesc_receivefd, {i}},

      {u, u"io_net_ssl_begin", io_net_ssl_begin, {f}},
      {u, u"io_net_ssl_begin", io_net_ssl_begin_template, {f, f}},
      {u, u"io_net_ssl_setverifylocations", io_net_ssl_setverifylocations, {f, s, s}},
      {u, u"io_net_ssl_usecertificatechainfile", io_net_ssl_usecertificatechainfile, {f, s}},
      {u, u"io_net_ssl_useprivatekeyfile", io_net_ssl_useprivatekeyfile, {f, s}},
      {u, u"io_net_ssl_setConnectState", io_net_ssl_setConnectState, {f}},
      {u, u"io_net_ssl_setAcceptState", io_net_ssl_setAcceptState, {f}},
      {u, u"io_net_ssl_connect", io_net_ssl_connect, {f, i}},
      {u, u"io_net_ssl_accept", io_net_ssl_accept, {f, i}},
      {u, u"io_net_ssl_read", io_net_ssl_read, {f, i, i}},
      {u, u"io_net_ssl_write", io_net_ssl_write, {f, bytes_tag, i, i, i}},
      {u, u"io_net_ssl_shutdown", io_net_ssl_shutdown, {f}},
      {u, u"io_net_ssl_end", io_net_ssl_end, {f}},
      {u, u"io_net_ssl_error", io_net_ssl_error, {}},
      {u, u"io_net_ssl_errorString", io_net_ssl_errorString, {i}},
      {u, u"io_net_ssl_libErrorString", io_net_ssl_libErrorString, {i}},
      {u, u"io_net_ssl_funcErrorString", io_net_ssl_funcErrorString, {i}},
      {u, u"io_net_ssl_reasonErrorString", io_net_ssl_reasonErrorString, {i}},

      {f, u"writeobject", io_filedesc_writeactive, {any_tag}},
      {f, u"readobject", io_filedesc_readactive, {i}},
      {f, u"tryreadobject", io_filedesc_tryreadactive, {}},

      {f, u"open", filedesc_open, {s, i, i}},
      {f, u"seek", filedesc_seek, {i, i}},
      {f, u"mode", filedesc_mode, {}},
      {f, u"mtime", filedesc_mtime, {}},
      {f, u"atime", filedesc_atime, {}},
      {f, u"dup", filedesc_dup, {}},
      {f, u"dup2", filedesc_dup2, {f}},
      {f, u"fchdir", filedesc_fchdir, {}},
      {f, u"fchown", filedesc_fchown, {i, i}},
      {f, u"fsync", filedesc_fsync, {}},
      {f, u"ftruncate", filedesc_ftruncate, {i}},
      {f, u"fchmod", filedesc_fchmod, {i}},
      {f, u"ioctl", filedesc_ioctl, {i, i}},
      {u, u"io_file_lockf", io_file_lockf, {f, i, i}},
      {u, u"io_file_access", io_file_access, {s, i}},
      {u, u"io_file_chdir", io_file_chdir, {s}},
      {u, u"io_file_getcwd", io_file_getcwd, {}},
      {u, u"io_file_chown", io_file_chown, {s, i, i}},
      {u, u"io_file_lchown", io_file_lchown, {s, i, i}},
      {u, u"io_file_truncate", io_file_truncate, {s, i}},
      {u, u"io_file_link", io_file_link, {s, s}},
      {u, u"io_file_pipe", io_file_pipe, {}},
      {u, u"io_file_rmdir", io_file_rmdir, {s}},
      {u, u"io_file_symlink", io_file_symlink, {s, s}},
      {u, u"io_file_unlink", io_file_unlink, {s}},
      {u, u"io_file_remove", io_file_remove, {s}},
      {u, u"io_file_rename", io_file_rename, {s, s}},
      {u, u"io_file_tempnam", io_file_tempnam, {s, s}},
      {u, u"io_file_mkstemp", io_file_mkstemp, {s}},
      {u, u"io_file_dirname", io_file_dirname, {s}},
      {u, u"io_file_realpath", io_file_realpath, {s}},
      {u, u"io_file_chmod", io_file_chmod, {s, i}},
      {u, u"io_file_mkdir", io_file_mkdir, {s, i}},
      {u, u"io_file_mkfifo", io_file_mkfifo, {s, i}},
      {u, u"io_file_umask", io_file_umask, {i}},
      {u, u"io_file_stat_size", io_file_stat_size, {s}},
      {u, u"io_file_stat_mode", io_file_stat_mode, {s}},
      {u, u"io_file_stat_mtime", io_file_stat_mtime, {s}},
      {u, u"io_file_stat_atime", io_file_stat_atime, {s}},
      {u, u"io_file_lstat_size", io_file_lstat_size, {s}},
      {u, u"io_file_lstat_mode", io_file_lstat_mode, {s}},
      {u, u"io_file_lstat_mtime", io_file_lstat_mtime, {s}},
      {u, u"io_file_lstat_atime", io_file_lstat_atime, {s}},
      {u, u"io_file_readlink", io_file_readlink, {s}},

      {d, u"oncreate", prim_empty_oncreate, {}},
      {d, u"open", dirdesc_open, {s}},
      {d, u"read", dirdesc_read, {}},
      {d, u"tell", dirdesc_tell, {}},
      {d, u"seek", dirdesc_seek, {i}},
      {d, u"rewind", dirdesc_rewind, {}},
      {d, u"close", dirdesc_close, {}},
      {d, u"openNoFollow", dirdesc_openNoFollow, {s}},
      {d, u"openAt", dirdesc_openAt, {d, s}},
      {d, u"unlinkAt", dirdesc_unlinkAt, {s, boolean_tag}},
      {d, u"lstatModeAt", dirdesc_lstatModeAt, {s}},
  });
}
