// A small host stand-in for the crash tests: it starts the service the way the
// first plug-in instance does, leaves a trace, and then ends as asked.
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The service's workers that post at start-up: the hello upload and the update check.
constexpr int kWorkers = 2;

// Lines the workers up with process exit. In "held" modes each worker stops
// once its call has left the calls exit waits for; in "abandoned" mode each
// stops inside its transfer, its request sent, once exit has begun, so that
// exit's bounded wait gives up on it. Either way the worker goes on only from
// the last exit handler, after the TLS library's own exit clean-up, and that
// handler waits until the workers' threads have ended, so that the leak check
// sees all they left behind.
struct Lineup {
  std::mutex mutex;
  std::condition_variable changed;
  bool holdAfterCall = false;
  bool holdInTransfer = false;
  bool exitBegun = false;
  bool released = false;
  int awaiting = 0;
  int held = 0;
  int ended = 0;
  pthread_key_t endKey{};
};
Lineup lineup;

void threadEnded(void*) {
  std::lock_guard<std::mutex> lock(lineup.mutex);
  ++lineup.ended;
  lineup.changed.notify_all();
}

void holdWorker(z27lic::testing::HoldPoint point) {
  thread_local bool counted = false;
  std::unique_lock<std::mutex> lock(lineup.mutex);
  if (point == z27lic::testing::HoldPoint::awaitingAnswer && !counted) {
    counted = true;
    ++lineup.awaiting;
    lineup.changed.notify_all();
  }
  const bool hold = point == z27lic::testing::HoldPoint::callLeft ? lineup.holdAfterCall
                                                                  : lineup.holdInTransfer && lineup.exitBegun;
  if (!hold) return;
  // Made after the TLS library's own key, so this thread's end is noted after that key's clean-up ran.
  static const bool keyMade = pthread_key_create(&lineup.endKey, threadEnded) == 0;
  if (keyMade) pthread_setspecific(lineup.endKey, &lineup);
  ++lineup.held;
  lineup.changed.notify_all();
  lineup.changed.wait(lock, [] { return lineup.released; });
}

void noteExitBegun() {
  std::lock_guard<std::mutex> lock(lineup.mutex);
  lineup.exitBegun = true;
}

void releaseWorkersLast() {
  std::unique_lock<std::mutex> lock(lineup.mutex);
  lineup.released = true;
  lineup.changed.notify_all();
  if (!lineup.changed.wait_for(lock, std::chrono::seconds(20), [] { return lineup.ended == lineup.held; }))
    std::_Exit(4);
}

bool waitForWorkers(int Lineup::*count) {
  std::unique_lock<std::mutex> lock(lineup.mutex);
  return lineup.changed.wait_for(lock, std::chrono::seconds(30), [count] { return lineup.*count == kWorkers; });
}

}  // namespace

// Built with AddressSanitizer, the crashes must still reach the service's own
// handlers, which are what the tests look at, not the sanitizer's.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}

// Arguments: mode, report host, optional CA file. Modes: null, raise, abort,
// trap (crashes); exit (an orderly end); exit-held, exit-held-hosttls,
// exit-abandoned (an orderly end with the workers lined up as in Lineup;
// "hosttls": the TLS library is set up first by the host, as one that uses it
// itself would).
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const bool orderly = mode.rfind("exit", 0) == 0;
  if (!orderly) {
    const rlimit noCore{0, 0};  // the crashes are expected: no core files
    setrlimit(RLIMIT_CORE, &noCore);
  }
  lineup.holdAfterCall = mode == "exit-held" || mode == "exit-held-hosttls";
  lineup.holdInTransfer = mode == "exit-abandoned";
  const bool lineUp = lineup.holdAfterCall || lineup.holdInTransfer;
  if (lineUp) std::atexit(releaseWorkersLast);  // first registered: runs last
  // With an option: a call without one sets nothing up.
  if (mode == "exit-held-hosttls") OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  // Reports stay in the spool: the report server is a port nobody listens on.
  svc::testing::setReportHost(argv[2]);
  if (argc > 3 || lineUp) {
    z27lic::testing::HttpTestOptions options;
    if (argc > 3) options.caFile = argv[3];
    if (lineUp) options.hold = holdWorker;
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
  if (lineup.holdAfterCall && !waitForWorkers(&Lineup::held)) return 3;
  if (lineup.holdInTransfer) {
    if (!waitForWorkers(&Lineup::awaiting)) return 3;
    std::atexit(noteExitBegun);  // last registered: runs first
  }
  return 0;  // an orderly end
}
