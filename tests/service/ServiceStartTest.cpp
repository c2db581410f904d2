// The whole service as the first plug-in instance starts it. Each test runs
// in a process of its own (one CTest entry per test), as a host would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "CrashCapture.h"
#include "ServiceState.h"
#include "ServiceTestSeams.h"
#include "ServiceTestSupport.h"

using svctest::HomeScope;

namespace {

// Passing nullptr as the new action only reads the current one; true only for an SA_SIGINFO
// handler equal to svc::crashSignalHandler.
bool ourHandlerFor(int signal) {
  struct sigaction current;
  std::memset(&current, 0, sizeof current);
  sigaction(signal, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == svc::crashSignalHandler;
}

// Waits at most 500 × 10 ms = 5 s for a background update check to finish, so the test does not
// end while that thread runs.
void settle(ServiceState& service) {
  for (int i = 0; i < 500 && service.updateInFlight.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Every test points reports at a refused loopback port, so no report leaves the machine.
struct NoReportServer : ::testing::Test {
  void SetUp() override { svc::testing::setReportHost(svctest::refusedHost()); }
};

}  // namespace

TEST_F(NoReportServer, OneServicePerProcessWithItsRunFileAndCrashCapture) {
  HomeScope home;
  ServiceState& first = serviceInstance();
  ServiceState& second = serviceInstance();
  EXPECT_EQ(&first, &second);
  const std::string runFile = home.dataDir() + "run-" + std::to_string(getpid()) + ".txt";
  EXPECT_EQ(first.runFilePath, runFile);
  EXPECT_NE(svctest::readFile(runFile).find("\nn 0\n"), std::string::npos) << "first write before any instance";
  EXPECT_TRUE(svctest::fileExists(home.dataDir() + "exc-" + std::to_string(getpid()) + ".txt"));
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) EXPECT_TRUE(ourHandlerFor(signal)) << signal;
  EXPECT_FALSE(svc::installCrashHandlers()) << "installed once per process";
  EXPECT_FALSE(ourHandlerFor(SIGINT));
  settle(first);
}

// With HOME unset, a full start has no run path, no exception descriptor and no handlers, and
// later calls create no Library folder under the temporary home.
TEST_F(NoReportServer, WithoutHomeNothingIsWrittenAndNothingIsCaptured) {
  HomeScope home;
  ::unsetenv("HOME");
  auto* service = svctest::immortalService(ServiceStart::full);
  EXPECT_EQ(service->runFilePath, "");
  EXPECT_LT(svc::exceptionFd.load(), 0);
  EXPECT_FALSE(ourHandlerFor(SIGSEGV));
  service->noteInstanceOpened();
  service->addCrumb("ui open");
  settle(*service);
  struct stat info;
  EXPECT_NE(::stat((home.home() + "/Library").c_str(), &info), 0);
}

// A folder with a file in it sits where the exception file would go; crash handlers then stay
// uninstalled, yet the run file is still written.
TEST_F(NoReportServer, AnExceptionFileThatCannotBeMadeLeavesSignalsAloneButTheRunFileIsWritten) {
  HomeScope home;
  const std::string blocker = home.dataDir() + "exc-" + std::to_string(getpid()) + ".txt";
  ::mkdir((home.home() + "/Library").c_str(), 0700);
  ::mkdir((home.home() + "/Library/Application Support").c_str(), 0700);
  ::mkdir((home.home() + "/Library/Application Support/ZEMBRAKT").c_str(), 0700);
  ::mkdir(home.dataDir().c_str(), 0700);
  ::mkdir(blocker.c_str(), 0700);
  svctest::writeFile(blocker + "/keep", "x");  // a folder that is not empty resists removal
  auto* service = svctest::immortalService(ServiceStart::full);
  EXPECT_LT(svc::exceptionFd.load(), 0);
  EXPECT_FALSE(ourHandlerFor(SIGSEGV));
  EXPECT_TRUE(svctest::fileExists(service->runFilePath));
  settle(*service);
}
