// The crash-signal handler called directly, with a stand-in for the host's own
// handler behind it. Runs in a process of its own (one CTest entry per test).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "CrashCapture.h"
#include "ServiceTestSupport.h"

namespace {

std::atomic<int> hostCalls{0};
void hostHandler(int) { hostCalls.fetch_add(1); }

// Reads the installed action without changing it, since the new action passed is null.
bool hostHandlerInstalled(int signal) {
  struct sigaction current;
  std::memset(&current, 0, sizeof current);
  sigaction(signal, nullptr, &current);
  return current.sa_handler == hostHandler;
}

}  // namespace

TEST(CrashCapture, ReturnsOnlyFromKernelFaultsAndOtherwiseHandsTheSignalOn) {
  svctest::TempDir dir;
  const std::string path = dir.path() + "/exc.txt";
  // Exception lines go to this file, opened for appending.
  svc::exceptionFd.store(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
  struct sigaction host;
  std::memset(&host, 0, sizeof host);
  host.sa_handler = hostHandler;
  sigemptyset(&host.sa_mask);
  // The host handler goes in first, so installCrashHandlers has a previous action to save and to
  // hand signals on to.
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) sigaction(signal, &host, nullptr);
  ASSERT_TRUE(svc::installCrashHandlers());
  EXPECT_FALSE(hostHandlerInstalled(SIGSEGV));

  // Kernel-raised codes (MAPERR, ADRERR, ILLOPN, INTDIV) return to the caller. Sender codes
  // (SI_USER, SI_TKILL, SI_QUEUE) and a breakpoint trap are raised again for the host.
  struct Case {
    int signal;
    int code;
    bool handedOn;  // raised again for the host's handler
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, false}, {SIGBUS, BUS_ADRERR, false}, {SIGILL, ILL_ILLOPN, false},
      {SIGFPE, FPE_INTDIV, false},   {SIGSEGV, SI_USER, true},    {SIGSEGV, SI_TKILL, true},
      {SIGABRT, SI_TKILL, true},     {SIGTRAP, TRAP_BRKPT, true}, {SIGFPE, SI_QUEUE, true},
  };
  for (const Case& c : cases) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = c.signal;
    info.si_code = c.code;
    const int before = hostCalls.load();
    svc::crashSignalHandler(c.signal, &info, nullptr);
    EXPECT_EQ(hostCalls.load() - before, c.handedOn ? 1 : 0) << c.signal << " code " << c.code;
    EXPECT_TRUE(hostHandlerInstalled(c.signal)) << "the previous action is back in place";
  }
  const int before = hostCalls.load();
  svc::crashSignalHandler(SIGSEGV, nullptr, nullptr);
  EXPECT_EQ(hostCalls.load() - before, 1) << "without signal information the signal is raised again";

  // Ten signals, eight lines.
  const std::string lines = svctest::readFile(path);
  // Ten handler calls write eight lines, and abort lines carry no addr field.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 8);
  EXPECT_EQ(lines.find("SIGABRT addr"), std::string::npos);
  ::close(svc::exceptionFd.exchange(-1));
}
