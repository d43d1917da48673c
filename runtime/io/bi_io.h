// The descriptor family: the filedesc and dirdesc types, the routines with
// which natives of any family reach the descriptor record an object holds,
// and the natives each file of the family defines for the one registration
// table in bi_io.cpp.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "runtime/registry/vessa9_native.h"
#include "runtime/threads/vessa9_fddata.h"

struct tag;

// The interned type names, set by io_init_builtins.
extern tag* filedesc_tag;
extern tag* dirdesc_tag;

// ---- records held in an object's first data member
// The record of the object, made closed (descriptor -1, family 0) when the
// member holds none yet; never null. Any other value in the member, an
// opaque of other native data included, is replaced. May allocate in the
// slot's pool (the object stays pinned meanwhile).
fdData* fdDataSlf(vessa_thread** slot, protean object);
// Stores the record into the object's first data member; the caller's
// reference moves into the member's opaque. A record already there is
// released.
void fdDataSetSlf(vessa_thread** slot, protean object, fdData* record);
// Attaches the record to the opaque (no reference is taken) and answers it.
opaque_lt* fdData_attach(opaque_lt* opaque, fdData* record);
// A new opaque holding a new closed record.
opaque_lt* fdData_opaque(vessa_thread** slot);
// A new open record of the descriptor with the family (reference count 1).
fdData* recordOf(int fd, int32_t family);
// A new filedesc holding the record (the caller's reference moves into it).
// May collect the pool.
protean newFiledesc(vessa_thread** slot, fdData* record);
// A new pair of the two values. May collect the pool: the caller pins both.
protean pairOf(vessa_thread** slot, protean first, protean second);
// A new pair of new filedescs holding the two records (the caller's
// references move into them), as the two ends of a pipe. May collect the
// pool; each filedesc stays pinned until the pair holds it.
protean filedescPair(vessa_thread** slot, fdData* first, fdData* second);

// The record of self, for filedesc members.
inline fdData* selfRecord(vessa_thread** slot) { return fdDataSlf(slot, (*slot)->self); }

// The seconds of a timeout in milliseconds, as read and readobject take it:
// -1 stays -1 (no limit), any other value is truncated to whole seconds.
inline int32_t readTimeoutSeconds(int32_t milliseconds) { return milliseconds == -1 ? -1 : milliseconds / 1000; }

// ---- socket addresses (bi_io_net.cpp)
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
// The address of a socket of the family for the address text (a UNIX-domain
// path, or an IPv4 host name or dotted address) and the port. Answers null,
// or the failure it raised: -1 "Address was not valid" for a text holding a
// NUL, a path of 108 bytes or more (which would not fit with its
// terminator) and a host neither found nor dotted; -1 "Unknown address
// family" for families other than 1 and 2. A host name is looked up on the
// worker, which the lookup holds.
void* socketAddressOf(vessa_thread** slot, int32_t family, const std::string& text, uint16_t port, SocketAddress& out);
void* unknownAddressFamily(vessa_thread** slot);

// ---- parked transfers (bi_io_transfer.cpp)
void* filedesc_read(vessa_thread** slot);
void* filedesc_write(vessa_thread** slot);
void* io_net_recv(vessa_thread** slot);
void* io_net_send(vessa_thread** slot);
void* io_net_recvfrom(vessa_thread** slot);
void* io_net_sendto(vessa_thread** slot);

// ---- sockets and descriptor passing (bi_io_net.cpp)
void* io_net_socket(vessa_thread** slot);
void* io_net_bind(vessa_thread** slot);
void* io_net_listen(vessa_thread** slot);
void* io_net_accept(vessa_thread** slot);
void* io_net_connect(vessa_thread** slot);
void* io_net_shutdown(vessa_thread** slot);
void* io_net_islistening(vessa_thread** slot);
void* io_net_getsockname(vessa_thread** slot);
void* io_net_getpeername(vessa_thread** slot);
void* filedesc_sendfd(vessa_thread** slot);
void* filedesc_receivefd(vessa_thread** slot);

// ---- SSL on sockets (bi_io_ssl.cpp)
void* io_net_ssl_begin(vessa_thread** slot);
void* io_net_ssl_begin_template(vessa_thread** slot);
void* io_net_ssl_setverifylocations(vessa_thread** slot);
void* io_net_ssl_usecertificatechainfile(vessa_thread** slot);
void* io_net_ssl_useprivatekeyfile(vessa_thread** slot);
void* io_net_ssl_setConnectState(vessa_thread** slot);
void* io_net_ssl_setAcceptState(vessa_thread** slot);
void* io_net_ssl_connect(vessa_thread** slot);
void* io_net_ssl_accept(vessa_thread** slot);
void* io_net_ssl_read(vessa_thread** slot);
void* io_net_ssl_write(vessa_thread** slot);
void* io_net_ssl_shutdown(vessa_thread** slot);
void* io_net_ssl_end(vessa_thread** slot);
void* io_net_ssl_error(vessa_thread** slot);
void* io_net_ssl_errorString(vessa_thread** slot);
void* io_net_ssl_libErrorString(vessa_thread** slot);
void* io_net_ssl_funcErrorString(vessa_thread** slot);
void* io_net_ssl_reasonErrorString(vessa_thread** slot);

// ---- objects over descriptors (bi_io_objects.cpp)
void* io_filedesc_writeactive(vessa_thread** slot);
void* io_filedesc_readactive(vessa_thread** slot);
void* io_filedesc_tryreadactive(vessa_thread** slot);

// ---- operations on an open descriptor (bi_io_files.cpp)
void* filedesc_open(vessa_thread** slot);
void* filedesc_seek(vessa_thread** slot);
void* filedesc_mode(vessa_thread** slot);
void* filedesc_mtime(vessa_thread** slot);
void* filedesc_atime(vessa_thread** slot);
void* filedesc_dup(vessa_thread** slot);
void* filedesc_dup2(vessa_thread** slot);
void* filedesc_fchdir(vessa_thread** slot);
void* filedesc_fchown(vessa_thread** slot);
void* filedesc_fsync(vessa_thread** slot);
void* filedesc_ftruncate(vessa_thread** slot);
void* filedesc_fchmod(vessa_thread** slot);
void* filedesc_ioctl(vessa_thread** slot);
void* io_file_lockf(vessa_thread** slot);
void* io_file_pipe(vessa_thread** slot);
void* io_file_mkstemp(vessa_thread** slot);

// ---- operations on paths (bi_io_paths.cpp)
void* io_file_access(vessa_thread** slot);
void* io_file_chdir(vessa_thread** slot);
void* io_file_getcwd(vessa_thread** slot);
void* io_file_chown(vessa_thread** slot);
void* io_file_lchown(vessa_thread** slot);
void* io_file_truncate(vessa_thread** slot);
void* io_file_link(vessa_thread** slot);
void* io_file_symlink(vessa_thread** slot);
void* io_file_rename(vessa_thread** slot);
void* io_file_unlink(vessa_thread** slot);
void* io_file_rmdir(vessa_thread** slot);
void* io_file_remove(vessa_thread** slot);
void* io_file_chmod(vessa_thread** slot);
void* io_file_mkdir(vessa_thread** slot);
void* io_file_mkfifo(vessa_thread** slot);
void* io_file_umask(vessa_thread** slot);
void* io_file_tempnam(vessa_thread** slot);
void* io_file_dirname(vessa_thread** slot);
void* io_file_realpath(vessa_thread** slot);
void* io_file_readlink(vessa_thread** slot);
void* io_file_stat_size(vessa_thread** slot);
void* io_file_stat_mode(vessa_thread** slot);
void* io_file_stat_mtime(vessa_thread** slot);
void* io_file_stat_atime(vessa_thread** slot);
void* io_file_lstat_size(vessa_thread** slot);
void* io_file_lstat_mode(vessa_thread** slot);
void* io_file_lstat_mtime(vessa_thread** slot);
void* io_file_lstat_atime(vessa_thread** slot);

// ---- directory streams (bi_io_dir.cpp)
// Registers the dirdesc type; io_init_builtins calls it after filedesc.
void dirdesc_register_type();
void* dirdesc_open(vessa_thread** slot);
void* dirdesc_read(vessa_thread** slot);
void* dirdesc_tell(vessa_thread** slot);
void* dirdesc_seek(vessa_thread** slot);
void* dirdesc_rewind(vessa_thread** slot);
void* dirdesc_close(vessa_thread** slot);
void* dirdesc_openNoFollow(vessa_thread** slot);
void* dirdesc_openAt(vessa_thread** slot);
void* dirdesc_unlinkAt(vessa_thread** slot);
void* dirdesc_lstatModeAt(vessa_thread** slot);
