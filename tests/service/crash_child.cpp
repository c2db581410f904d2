// A small host stand-in for the crash tests: it starts the service the way the
// first plug-in instance does, leaves a trace, and then ends as asked.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HttpTestSeam.h"
#include "ServiceState.h"
#include "ServiceTestSeams.h"

namespace {

// The write through null is the point: the sanitizers must let it fault.
__attribute__((noinline, no_sanitize("null"))) void writeThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

}  // namespace

// Built with AddressSanitizer, the crashes must still reach the service's own
// handlers, which are what the tests look at, not the sanitizer's. Allocations
// are recorded with the slow unwinder: the TLS library's frames have no frame
// pointers, and the leak suppressions name the functions that lie beyond them.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:fast_unwind_on_malloc=0";
}

// Arguments: mode (null, raise, abort, trap, exit), report host, optional CA file.
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (std::string(argv[1]) != "exit") {
    const rlimit noCore{0, 0};  // the crashes are expected: no core files
    setrlimit(RLIMIT_CORE, &noCore);
  }
  const std::string mode = argv[1];
  // Reports stay in the spool: the report server is a port nobody listens on.
  svc::testing::setReportHost(argv[2]);
  if (argc > 3) {
    z27lic::testing::HttpTestOptions options;
    options.caFile = argv[3];
    z27lic::testing::setHttpTestOptions(options);
  }
  ServiceState& service = serviceInstance();
  service.noteInstanceOpened();
  service.setState("preset", "Even Keel");
  service.addCrumb("ui open");  // writes the run file with the state entry
  if (mode == "null") writeThroughNull();
  if (mode == "raise") raise(SIGSEGV);
  if (mode == "abort") std::abort();
  if (mode == "trap") __asm__ volatile("int3");
  return 0;  // "exit": an orderly end
}
