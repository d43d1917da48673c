// A graceful stop on SIGTERM, SIGINT and SIGQUIT for the programs that ask
// for one (the FastCGI server): the first of them wakes the script threads
// that wait for it, any signal after it ends the process at once by its
// default action. Other programs keep the default dispositions.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "runtime/io/bi_io.h"
#include "runtime/io/bi_sys.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

extern "C" void* sys_awaitstopsignal_completion(vessa_thread** slot);

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT};

// Written by the handler, read by the waiters: the signal that came (0 for
// none yet) and the self-pipe whose read end turns readable with it.
volatile sig_atomic_t stopSignal = 0;
int stopPipe[2] = {-1, -1};
pid_t stopOwner = 0;

void setStopHandlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

// Async-signal-safe only. The dispositions go back to the defaults first,
// so that a second signal, of any of the three, ends the process. A forked
// child that kept the handler ends as by default rather than stop its
// parent through the shared pipe.
void onStopSignal(int signal) {
  const int saved = errno;
  setStopHandlers(SIG_DFL);
  if (getpid() != stopOwner) {
    raise(signal);
  } else {
    stopSignal = signal;
    const char byte = 1;
    // Never read: the end stays readable for every waiter, later ones too.
    (void)!write(stopPipe[1], &byte, 1);
  }
  errno = saved;
}

// Once per process; answers 0, or the errno of the pipe that could not be
// made, every time.
int installStopHandlers() {
  static std::once_flag once;
  static int failure = 0;
  std::call_once(once, [] {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      failure = errno;
      return;
    }
    stopOwner = getpid();
    setStopHandlers(&onStopSignal);
  });
  return failure;
}

}  // namespace

// sys_stopOnSignals(): from here on the three signals stop the process
// gracefully; a second call changes nothing.
void* sys_stoponsignals(vessa_thread** slot) {
  if (int failure = installStopHandlers()) return raiseOSError(slot, failure);
  return returnVoid(slot);
}

// sys_awaitStopSignal(): as sys_stopOnSignals, then parks the calling script
// thread until a stop signal has come (at once when one came already) and
// answers its number. Every waiter parks on a duplicate of the pipe's read
// end of its own, closed when it wakes.
void* sys_awaitstopsignal(vessa_thread** slot) {
  if (int failure = installStopHandlers()) return raiseOSError(slot, failure);
  if (stopSignal != 0) return returnInteger(slot, stopSignal);
  const int watched = fcntl(stopPipe[0], F_DUPFD_CLOEXEC, 0);
  if (watched == -1) return raiseOSError(slot, errno);
  return t_issueRead(slot, recordOf(watched, 0), 0, -1, &sys_awaitstopsignal_completion);
}

extern "C" void* sys_awaitstopsignal_completion(vessa_thread** slot) {
  if (fdData* waited = t_takePendingIO(*slot)) waited->release();
  return returnInteger(slot, stopSignal);
}

int stopSignalCame() { return stopSignal; }

// sys_stopSignal(): the stop signal that came, or 0.
void* sys_stopsignal(vessa_thread** slot) { return returnInteger(slot, stopSignalCame()); }
