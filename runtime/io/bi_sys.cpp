// The sys_* family's time natives, sleep, the platform constants of this
// build and the exit call, and sys_init_builtins with the family's one
// registration table.
#include "runtime/io/bi_sys.h"

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// ---------------------------------------------------------------------------
// Time

void* sys_time(vessa_thread** slot) { return returnInteger(slot, static_cast<int64_t>(std::time(nullptr))); }

// Takes the end first and the start second, so arguments 100 and 40 give 60.0 and the reverse
// order gives -60.0. The result is a decimal because std::difftime answers a double.
void* sys_difftime(vessa_thread** slot) {
  auto end = static_cast<time_t>(osInt64Arg(slot, 0));
  auto start = static_cast<time_t>(osInt64Arg(slot, 1));
  return nativeReturn(slot, vessa_box_decimal(std::difftime(end, start)));
}

// Processor time used by the whole process, not time on the wall: a thread parked in a sleep adds
// nothing to it. Dividing a difference of two readings by sys_clockspersec gives seconds.
// std::clock answers -1 when the time is not available, and that -1 is passed on as it is.
void* sys_clock(vessa_thread** slot) { return returnInteger(slot, static_cast<int64_t>(std::clock())); }

void* sys_getstartclock(vessa_thread** slot) {
  return returnInteger(slot, static_cast<int64_t>(globalRuntime->startTicks()));
}

// On a POSIX system this is 1000000 whatever the real resolution of the clock, so a sys_clock
// difference of 2500000 means 2.5 seconds.
void* sys_clockspersec(vessa_thread** slot) { return returnInteger(slot, CLOCKS_PER_SEC); }

// A sleep is slept in turns of a second at most, the milliseconds still to
// sleep waiting in the frame's result slot, which holds void once the whole
// time has passed: between two turns the sleep gives up when an end was
// asked of the thread (a page past its time limit), which would otherwise
// wait for the whole sleep.
constexpr int64_t kLongestTurn = 1000;

// Runs after each turn of a sleep longer than one turn, and parks again with itself as the next
// step until nothing is left. A sleep of 2500 ms parks for 1000 with 1500 in the slot, then for
// 1000 with 500, then for 500 with 0; the wake that finds 0 finishes it.
extern "C" void* sleep_continue(vessa_thread** slot) {
  capture* frame = (*slot)->current;
  // The remainder lives in the frame because no local outlasts a park. Anything in the slot but an
  // inline integer counts as 0 and so ends the sleep.
  int64_t rest = vessa_is_inline_int(frame->returned) ? vessa_unbox_int(frame->returned) : 0;
  // Asked before the remainder is looked at, so an end requested during the last turn still takes
  // effect. When t_failAskedEnd answers null the sleep simply goes on.
  if (t_endAsked(*slot))
    if (void* end = t_failAskedEnd(slot)) return end;
  if (rest <= 0) {
    // The slot still holds the boxed 0 of the last turn here; without this store the script would
    // get that integer as the result of sleep.
    frame->returned = voidWord();
    // The same step that sys_sleep hands to the timer for a short sleep, here returned directly
    // because there is nothing left to wait for.
    return reinterpret_cast<void*>(frame->entry);
  }
  int64_t turn = std::min(rest, kLongestTurn);
  // Stored before the timer is issued, since the next run reads its remainder from here.
  frame->returned = vessa_box_int(rest - turn);
  return t_issueTimeout(slot, static_cast<int32_t>(turn), &sleep_continue);
}

// The thread parks on a timer and the worker goes on with other threads.
void* sys_sleep(vessa_thread** slot) {
  // Read as unsigned, so a negative argument becomes a very long sleep, not an immediate return:
  // -1 turns into 4294967295 ms, about 49.7 days. The 64-bit variable holds that whole range
  // without going negative.
  int64_t milliseconds = static_cast<uint32_t>(osIntArg(slot, 0));
  capture* frame = (*slot)->current;
  int64_t turn = std::min(milliseconds, kLongestTurn);
  // A sleep of 1000 ms or less fits in one turn, so its void result is set now: no code of this
  // file runs after the timer to set it. A longer one leaves its remainder for sleep_continue,
  // 1500 for a sleep of 2500.
  frame->returned = milliseconds > turn ? vessa_box_int(milliseconds - turn) : voidWord();
  // The narrowing cast loses nothing, as a turn is at most 1000. A sleep of 0 still goes through
  // the timer call.
  return t_issueTimeout(slot, static_cast<int32_t>(turn), milliseconds > turn ? &sleep_continue : frame->entry);
}

// ---------------------------------------------------------------------------
// The platform

void* sys_eol(vessa_thread** slot) { return returnUtf8(slot, "\n", 1); }

// The extension comes without its dot, which the caller has to add.
void* sys_dll_ext(vessa_thread** slot) { return returnUtf8(slot, "so", 2); }

// The constant sys_is_windows registered below gives the same answer; the two must change
// together.
void* sys_iswindows(vessa_thread** slot) { return returnBoolean(slot, false); }

void* sys_pointersize(vessa_thread** slot) { return returnInteger(slot, sizeof(void*)); }

// A full path here is one that starts with two slashes.
void* sys_isfullpath(vessa_thread** slot) {
  const auto& text = as_object<vessa_string>(nativeArg(slot, 0))->text.str();
  // The length is tested first, so an empty or one-character text is never indexed past its end.
  // "//srv/a" answers true, "/srv/a" and "srv" answer false.
  return returnBoolean(slot, text.size() >= 2 && text[0] == '/' && text[1] == '/');
}

// No script code runs after it; the exit handlers do.
void* sys_exit(vessa_thread** slot) { std::exit(osIntArg(slot, 0)); }

// The process-control constants, in their order of registration. The
// numbers are the host's (Linux's signal numbers).
constexpr struct {
  const char16_t* name;
  int value;
} kProcessConstants[] = {
    {u"sys_SIGALRM", SIGALRM},       {u"sys_SIGHUP", SIGHUP},   {u"sys_SIGKILL", SIGKILL},
    {u"sys_SIGPIPE", SIGPIPE},       {u"sys_SIGQUIT", SIGQUIT}, {u"sys_SIGUSR1", SIGUSR1},
    {u"sys_SIGUSR2", SIGUSR2},       {u"sys_SIGCHLD", SIGCHLD}, {u"sys_SIGCONT", SIGCONT},
    {u"sys_SIGSTOP", SIGSTOP},       {u"sys_SIGTSTP", SIGTSTP}, {u"sys_SIGTTIN", SIGTTIN},
    {u"sys_SIGTTOU", SIGTTOU},       {u"sys_SIGBUS", SIGBUS},   {u"sys_SIGPROF", SIGPROF},
    {u"sys_SIGSYS", SIGSYS},         {u"sys_SIGTRAP", SIGTRAP}, {u"sys_SIGURG", SIGURG},
    {u"sys_SIGVTALRM", SIGVTALRM},   {u"sys_SIGXCPU", SIGXCPU}, {u"sys_SIGXFSZ", SIGXFSZ},
    {u"sys_WCONTINUED", WCONTINUED}, {u"sys_WNOHANG", WNOHANG}, {u"sys_WUNTRACED", WUNTRACED},
    {u"sys_SIGABRT", SIGABRT},       {u"sys_SIGFPE", SIGFPE},   {u"sys_SIGILL", SIGILL},
    {u"sys_SIGINT", SIGINT},         {u"sys_SIGSEGV", SIGSEGV}, {u"sys_SIGTERM", SIGTERM},
    {u"sys_SIGPOLL", SIGPOLL},
};

}  // namespace

// Registers the constants, then the natives. A row gives the script name, the function and the
// parameter types; the script name may differ from the function's, as with sleep and sys_sleep.
// Bodies such as sys_isfullpath cast their arguments without a check, so a row's types must match
// what its function reads. sys_exec has two rows for one function, which counts the arguments
// passed to learn whether the fifth, a boolean, was given.
void sys_init_builtins() {
  for (const auto& c : kProcessConstants) prim_registerconstant(prim_gettag(c.name), vessa_box_int(c.value));
  tag* u = unbound_tag;
  tag* i = integer_tag;
  tag* s = string_tag;
  tag* b = bytes_tag;
  tag* a = staticarray_tag;
  // Used for the process handle that sys_exec makes. The type admits other opaques too, so the
  // functions taking it still check for their own kind through meterArg.
  tag* o = opaque_tag;
  vessa9_register_natives({
      {u, u"sys_exit", sys_exit, {i}},
      {u, u"sys_stopOnSignals", sys_stoponsignals, {}},
      {u, u"sys_awaitStopSignal", sys_awaitstopsignal, {}},
      {u, u"sys_stopSignal", sys_stopsignal, {}},
      {u, u"sys_fork", sys_fork, {}},
      {u, u"sys_daemon", sys_daemon, {i, i}},
      {u, u"sys_kill", sys_kill, {i, i}},
      {u, u"sys_waitpid", sys_waitpid, {i, i}},
      {u, u"sys_getegid", sys_getegid, {}},
      {u, u"sys_geteuid", sys_geteuid, {}},
      {u, u"sys_getgid", sys_getgid, {}},
      {u, u"sys_getlogin", sys_getlogin, {}},
      {u, u"sys_getpid", sys_getpid, {}},
      {u, u"sys_getppid", sys_getppid, {}},
      {u, u"sys_getuid", sys_getuid, {}},
      {u, u"sys_setuid", sys_setuid, {i}},
      {u, u"sys_setgid", sys_setgid, {i}},
      {u, u"sys_setsid", sys_setsid, {}},
      {u, u"sys_errno", sys_errno, {}},
      {u, u"sys_strerror", sys_strerror, {i}},
      {u, u"sys_time", sys_time, {}},
      {u, u"sys_difftime", sys_difftime, {i, i}},
      {u, u"sys_getpwuid", sys_getpwuid, {i}},
      {u, u"sys_getpwnam", sys_getpwnam, {s}},
      {u, u"sys_getgrnam", sys_getgrnam, {s}},
      {u, u"sys_drand48", sys_drand48, {}},
      {u, u"sys_erand48", sys_erand48, {i, i, i}},
      {u, u"sys_jrand48", sys_jrand48, {i, i, i}},
      {u, u"sys_lcong48", sys_lcong48, {i, i, i, i, i, i, i}},
      {u, u"sys_lrand48", sys_lrand48, {}},
      {u, u"sys_mrand48", sys_mrand48, {}},
      {u, u"sys_nrand48", sys_nrand48, {i, i, i}},
      {u, u"sys_srand48", sys_srand48, {i}},
      {u, u"sys_random", sys_random, {}},
      {u, u"sys_srandom", sys_srandom, {i}},
      {u, u"sys_seed48", sys_seed48, {i, i, i}},
      {u, u"sys_rand", sys_rand, {}},
      {u, u"sys_srand", sys_srand, {i}},
      {u, u"sys_environ", sys_environ, {}},
      {u, u"sys_getenv", sys_getenv, {s}},
      {u, u"sys_setenv", sys_setenv, {s, s}},
      {u, u"sys_unsetenv", sys_unsetenv, {s}},
      {u, u"sys_uname", sys_uname, {}},
      {u, u"uuid_compare", uuid_compare_native, {b, b}},
      {u, u"uuid_copy", uuid_copy_native, {b}},
      {u, u"uuid_generate", uuid_generate_native, {}},
      {u, u"uuid_generate_random", uuid_generate_random_native, {}},
      {u, u"uuid_generate_time", uuid_generate_time_native, {}},
      {u, u"uuid_is_null", uuid_is_null_native, {b}},
      {u, u"uuid_parse", uuid_parse_native, {s}},
      {u, u"uuid_unparse", uuid_unparse_native, {b}},
      {u, u"uuid_unparse_lower", uuid_unparse_lower_native, {b}},
      {u, u"uuid_unparse_upper", uuid_unparse_upper_native, {b}},
      {u, u"sys_credits", sys_credits, {}},
      {u, u"sleep", sys_sleep, {i}},
      {u, u"sys_dll_ext", sys_dll_ext, {}},
      {u, u"sys_listtypes", sys_listtypes, {}},
      {u, u"sys_listtraits", sys_listtraits, {}},
      {u, u"sys_listunboundmethods", sys_listunboundmethods, {}},
      {u, u"sys_getthreadcount", sys_getthreadcount, {}},
      {u, u"sys_growheapby", sys_growheapby, {i}},
      {u, u"sys_getheapsize", sys_getheapsize, {}},
      {u, u"sys_getheapfreebytes", sys_getheapfreebytes, {}},
      {u, u"sys_getbytessincegc", sys_getbytessincegc, {}},
      {u, u"sys_garbagecollect", sys_garbagecollect, {}},
      {u, u"sys_clock", sys_clock, {}},
      {u, u"sys_getstartclock", sys_getstartclock, {}},
      {u, u"sys_clockspersec", sys_clockspersec, {}},
      {u, u"sys_pointersize", sys_pointersize, {}},
      {u, u"sys_loadlibrary", sys_loadlibrary, {s}},
      {u, u"sys_getchar", sys_getchar, {i}},
      {u, u"sys_chroot", sys_chroot, {s}},
      {u, u"sys_exec", sys_exec, {s, a, a, s}},
      {u, u"sys_exec", sys_exec, {s, a, a, s, boolean_tag}},
      {u, u"sys_kill_exec", sys_kill_exec, {o, i}},
      {u, u"sys_wait_exec", sys_wait_exec, {o}},
      {u, u"sys_test_exec", sys_test_exec, {o}},
      {u, u"sys_detach_exec", sys_detach_exec, {o}},
      {u, u"sys_pid_exec", sys_pid_exec, {o}},
      {u, u"WIFEXITED", wifexited, {i}},
      {u, u"WEXITSTATUS", wexitstatus, {i}},
      {u, u"WIFSIGNALED", wifsignaled, {i}},
      {u, u"WTERMSIG", wtermsig, {i}},
      {u, u"WIFSTOPPED", wifstopped, {i}},
      {u, u"WSTOPSIG", wstopsig, {i}},
      {u, u"WIFCONTINUED", wifcontinued, {i}},
      {u, u"sys_eol", sys_eol, {}},
      {u, u"sys_isWindows", sys_iswindows, {}},
  });
  prim_registerconstant(prim_gettag(u"sys_is_windows"), booleanWord(false));
  // Two script names for one function, so a change to sys_isfullpath shows under both.
  vessa9_register_natives({
      {u, u"sys_isfullpath", sys_isfullpath, {s}},
      {u, u"sys_is_full_path", sys_isfullpath, {s}},
  });
}
