// A test-only program: constructs and initialises the runtime from its
// environment and prints, one "key=value" a line ending with "end", what the
// start-up tests check. Options: --compile-only, --hold SECONDS.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"

int main(int argc, char** argv) {
  bool compileOnly = false;
  unsigned holdSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compile-only") == 0) {
      compileOnly = true;
    } else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
      holdSeconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--compile-only] [--hold SECONDS]\n", argv[0]);
      return 2;
    }
  }

  auto* rt = new vessa9_runtime(compileOnly);
  rt->init();

  // Drawn before anything else uses the generators, so that the tests can
  // find the seed.
  long firstRandom = random();
  long firstRand48 = lrand48();
  const char* exported = std::getenv("VESSA9_HOME");
  char cwd[8192];
  std::printf("pid=%d\n", static_cast<int>(getpid()));
  std::printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)");
  std::printf("home=%s\n", vessa9_runtime::sVessa9Home);
  std::printf("exported=%s\n", exported ? exported : "(unset)");
  std::printf("home_is_environment=%d\n", exported && vessa9_runtime::sVessa9Home == exported);
  std::printf("compile_only=%d\n", rt->compileOnly());
  std::printf("workers=%d\n", vessa9_workers_count);
  std::printf("processors=%ld\n", std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf("debug=%d\n", rt->debug());
  std::printf("heap=%d\n", static_cast<int>(rt->threadHeapSize()));
  std::printf("print_lib_loads=%d\n", rt->printLibLoads());
  std::printf("print_failures=%d\n", static_cast<int>(rt->failurePrintLevel()));
  std::printf("retain_comments=%d\n", rt->retainComments());
  std::printf("gc_stress=%d\n", gc_pool::stress);
  std::printf("keep_alive=%d\n", static_cast<int>(rt->keepAliveCount().load()));
  std::printf("start_ticks=%ld\n", static_cast<long>(rt->startTicks()));
  std::printf("clock_now=%ld\n", static_cast<long>(std::clock()));
  std::printf("random=%ld\n", firstRandom);
  std::printf("rand48=%ld\n", firstRand48);
  // OpenSSL's own texts are there only once something has started it.
  std::printf("openssl_started=%d\n", ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_BAD_LENGTH)) != nullptr);
  std::printf("end\n");
  std::fflush(stdout);
  std::fprintf(stderr, "probe stderr\n");
  if (holdSeconds) sleep(holdSeconds);
  return 0;
}
