// The sys_* family: the natives each file of the family defines for the one
// registration table in bi_sys.cpp. Every one is an unbound method.
#pragma once

#include "runtime/registry/vessa9_native.h"

// ---- random numbers (bi_sys_random.cpp)
void* sys_drand48(vessa_thread** slot);
void* sys_erand48(vessa_thread** slot);
void* sys_jrand48(vessa_thread** slot);
void* sys_lcong48(vessa_thread** slot);
void* sys_lrand48(vessa_thread** slot);
void* sys_mrand48(vessa_thread** slot);
void* sys_nrand48(vessa_thread** slot);
void* sys_srand48(vessa_thread** slot);
void* sys_random(vessa_thread** slot);
void* sys_srandom(vessa_thread** slot);
void* sys_seed48(vessa_thread** slot);
void* sys_rand(vessa_thread** slot);
void* sys_srand(vessa_thread** slot);

// ---- child processes, the thin process calls, wait statuses and a byte of
// standard input (bi_sys_exec.cpp)
void* sys_exec(vessa_thread** slot);
void* sys_wait_exec(vessa_thread** slot);
void* sys_test_exec(vessa_thread** slot);
void* sys_kill_exec(vessa_thread** slot);
void* sys_detach_exec(vessa_thread** slot);
void* sys_pid_exec(vessa_thread** slot);
void* sys_waitpid(vessa_thread** slot);
void* sys_kill(vessa_thread** slot);
void* sys_fork(vessa_thread** slot);
void* sys_daemon(vessa_thread** slot);
void* sys_setsid(vessa_thread** slot);
void* wifexited(vessa_thread** slot);
void* wexitstatus(vessa_thread** slot);
void* wifsignaled(vessa_thread** slot);
void* wtermsig(vessa_thread** slot);
void* wifstopped(vessa_thread** slot);
void* wstopsig(vessa_thread** slot);
void* wifcontinued(vessa_thread** slot);
void* sys_getchar(vessa_thread** slot);

// ---- identity, users and groups, error texts (bi_sys_users.cpp)
void* sys_getpid(vessa_thread** slot);
void* sys_getppid(vessa_thread** slot);
void* sys_getuid(vessa_thread** slot);
void* sys_geteuid(vessa_thread** slot);
void* sys_getgid(vessa_thread** slot);
void* sys_getegid(vessa_thread** slot);
void* sys_getlogin(vessa_thread** slot);
void* sys_setuid(vessa_thread** slot);
void* sys_setgid(vessa_thread** slot);
void* sys_chroot(vessa_thread** slot);
void* sys_getpwnam(vessa_thread** slot);
void* sys_getpwuid(vessa_thread** slot);
void* sys_getgrnam(vessa_thread** slot);
void* sys_strerror(vessa_thread** slot);
void* sys_errno(vessa_thread** slot);

// ---- the graceful stop on SIGTERM, SIGINT and SIGQUIT (bi_sys_stop.cpp)
void* sys_stoponsignals(vessa_thread** slot);
void* sys_awaitstopsignal(vessa_thread** slot);
void* sys_stopsignal(vessa_thread** slot);
// The stop signal that came, or 0, for the natives that ask it on a
// request's way.
int stopSignalCame();

// ---- the process environment (bi_sys_environment.cpp)
void* sys_getenv(vessa_thread** slot);
void* sys_setenv(vessa_thread** slot);
void* sys_unsetenv(vessa_thread** slot);
void* sys_environ(vessa_thread** slot);

// ---- UUIDs (bi_sys_uuid.cpp)
void* uuid_compare_native(vessa_thread** slot);
void* uuid_copy_native(vessa_thread** slot);
void* uuid_generate_native(vessa_thread** slot);
void* uuid_generate_random_native(vessa_thread** slot);
void* uuid_generate_time_native(vessa_thread** slot);
void* uuid_is_null_native(vessa_thread** slot);
void* uuid_parse_native(vessa_thread** slot);
void* uuid_unparse_native(vessa_thread** slot);
void* uuid_unparse_lower_native(vessa_thread** slot);
void* uuid_unparse_upper_native(vessa_thread** slot);

// ---- the runtime's heap, threads and definitions; the platform
// (bi_sys_info.cpp)
void* sys_credits(vessa_thread** slot);
void* sys_listtypes(vessa_thread** slot);
void* sys_listtraits(vessa_thread** slot);
void* sys_listunboundmethods(vessa_thread** slot);
void* sys_getthreadcount(vessa_thread** slot);
void* sys_growheapby(vessa_thread** slot);
void* sys_getheapsize(vessa_thread** slot);
void* sys_getheapfreebytes(vessa_thread** slot);
void* sys_getbytessincegc(vessa_thread** slot);
void* sys_garbagecollect(vessa_thread** slot);
void* sys_loadlibrary(vessa_thread** slot);
void* sys_uname(vessa_thread** slot);
