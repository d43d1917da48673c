// The descriptor family: the filedesc and dirdesc types, the routines with
// which natives of any family reach the descriptor record an object holds,
// and the natives each file of the family defines for the one registration
// table in bi_io.cpp.
#pragma once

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
// A new filedesc holding the record (the caller's reference moves into it).
// May collect the pool.
protean newFiledesc(vessa_thread** slot, fdData* record);

// The record of self, for filedesc members.
inline fdData* selfRecord(vessa_thread** slot) { return fdDataSlf(slot, (*slot)->self); }

// ---- parked transfers (bi_io_transfer.cpp)
void* filedesc_read(vessa_thread** slot);
void* filedesc_write(vessa_thread** slot);
void* io_net_recv(vessa_thread** slot);
void* io_net_send(vessa_thread** slot);
void* io_net_recvfrom(vessa_thread** slot);
void* io_net_sendto(vessa_thread** slot);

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
