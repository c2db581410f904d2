/*
 * Tests the run file that the service keeps rewriting while it lives: its exact line layout, how
 * crumbs and state entries are trimmed and capped, when a heartbeat rewrites it, and when exit
 * cleanup removes it. Each test gets a fresh HOME, a fake clock starting at 1000 and a never-freed
 * service whose run path points into the data folder. Tests drive the service's public calls, then
 * read the file back whole or one key line at a time through svc::findKeyLine. Tests that set
 * process-wide hooks (thread-start failure, exit lock, copy path) restore them before returning.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CrashCapture.h"
#include "DataFiles.h"
#include "ServiceState.h"
#include "ServiceTestSeams.h"
#include "ServiceTestSupport.h"

using svctest::FakeClock;
using svctest::HomeScope;

namespace {

// A service with a run file but no threads, scan or signal handlers.
struct RunFixture : ::testing::Test {
  HomeScope home;
  // The clock starts at 1000, ten seconds after the startTime of 990 set below, so the "start" and
  // "beat" lines carry different numbers.
  FakeClock clock{1000};
  ServiceState* service = svctest::immortalService();
  std::string runPath;

  void SetUp() override {
    // A fixed name rather than one carrying the pid, so every test reads a known path.
    runPath = home.dataDir() + "run-test.txt";
    service->runFilePath = runPath;
    service->startTime = 990;
    service->deviceDescription = "me@box | Linux 6.1.0 x64 | host";
  }
  std::string runFile() const { return svctest::readFile(runPath); }
  // Crumb texts in stored order, which is oldest first.
  std::vector<std::string> crumbTexts() const {
    std::vector<std::string> texts;
    for (const Crumb& c : service->crumbs) texts.push_back(c.text);
    return texts;
  }
};

}  // namespace

// setState only stores its entry; noteInstanceOpened and the new crumb at 1001 each write, so the
// file ends with "beat 1001", "n 1", the state line "s <name> <value>" and the crumb line "c
// <time> <text>".
TEST_F(RunFixture, RunFileLayout) {
  service->setState("preset", "Even Keel");
  service->noteInstanceOpened();
  clock.set(1001);
  service->addCrumb("ui open");
  EXPECT_EQ(runFile(), "run 2\npid " + std::to_string(getpid()) +
                           "\nstart 990\nbeat 1001\nn 1\nnf 0\nver 1.1.8\n"
                           "dev me@box | Linux 6.1.0 x64 | host\ns preset Even Keel\nc 1001 ui open\n");
}

// A crumb equal to the newest one only moves that crumb's time and marks the run dirty, so the
// file keeps the text written at 1000 until a later write.
TEST_F(RunFixture, RepeatedCrumbOnlyMovesItsTime) {
  service->addCrumb("ui open");
  const std::string written = runFile();
  clock.set(1005);
  service->addCrumb("ui open");
  ASSERT_EQ(service->crumbs.size(), 1u);
  EXPECT_EQ(service->crumbs[0].time, 1005);
  EXPECT_TRUE(service->runDirty);
  EXPECT_EQ(runFile(), written);
}

// Here "ui 1.50x" replaces the "ui 1.25x" just before it, while "ui open" stays, giving two crumbs
// instead of three.
TEST_F(RunFixture, ScaleCrumbsFoldButOthersDoNot) {
  service->addCrumb("ui open");
  service->addCrumb("ui 1.25x");
  service->addCrumb("ui 1.50x");
  EXPECT_EQ(crumbTexts(), (std::vector<std::string>{"ui open", "ui 1.50x"}));
}

// Traced: 81 'a' are cut to 80; CR and LF each become a space; a two-byte character that would
// cross the 80-byte limit is dropped whole, leaving 79 'b'; an empty crumb adds nothing.
TEST_F(RunFixture, CrumbIsCutAndFlattened) {
  service->addCrumb(std::string(81, 'a'));
  service->addCrumb("two\nlines\rhere");
  service->addCrumb(std::string(79, 'b') + "\xC3\xA9");  // 81 bytes, the last character would split
  service->addCrumb("");
  EXPECT_EQ(crumbTexts(), (std::vector<std::string>{std::string(80, 'a'), "two lines here", std::string(79, 'b')}));
}

// The eleventh crumb pushes out "preset 0"; the file lists the crumbs in the same oldest-first
// order.
TEST_F(RunFixture, ElevenCrumbsKeepTheNewestTenOldestFirst) {
  for (int i = 0; i < 11; ++i) service->addCrumb("preset " + std::to_string(i));
  ASSERT_EQ(service->crumbs.size(), 10u);
  EXPECT_EQ(service->crumbs.front().text, "preset 1");
  EXPECT_EQ(service->crumbs.back().text, "preset 10");
  const std::string file = runFile();
  EXPECT_EQ(file.find("preset 0\n"), std::string::npos);
  // The trailing newline keeps "preset 1" from matching the start of "preset 10".
  EXPECT_LT(file.find("preset 1\n"), file.find("preset 10\n"));
}

// Twelve names is the cap: the thirteenth, k12, is refused rather than evicting one, so the last
// entry stays k11.
TEST_F(RunFixture, StateEntriesLimitsAndDirtyFlag) {
  for (int i = 0; i < 13; ++i) service->setState(std::string(1, 'k').append(std::to_string(i)), "v");
  EXPECT_EQ(service->stateEntries.size(), 12u);
  EXPECT_EQ(service->stateEntries.back().name, "k11");
  EXPECT_FALSE(svctest::fileExists(runPath)) << "setState never writes";

  // With the flag cleared, an unchanged value leaves it clear, while a changed one (301 'x' and a
  // newline, cut to 300 bytes) sets it.
  service->runDirty = false;
  service->setState("k0", "v");
  EXPECT_FALSE(service->runDirty);
  service->setState("k0", std::string(301, 'x') + "\n");
  EXPECT_TRUE(service->runDirty);
  EXPECT_EQ(service->stateEntries[0].value, std::string(300, 'x'));
  // CR and LF each become one space, so "a\r\nb" turns into "a  b".
  service->setState("k1", "a\r\nb");
  EXPECT_EQ(service->stateEntries[1].value, "a  b");
  // An empty name is ignored, so the count stays at twelve.
  service->setState("", "ignored");
  EXPECT_EQ(service->stateEntries.size(), 12u);
}

// A close with no instance open leaves the count at 0, so two opens and one close give "n 1"
// rather than 0.
TEST_F(RunFixture, InstanceCountNeverBelowZero) {
  service->noteInstanceClosed();
  EXPECT_EQ(service->instanceCount, 0);
  service->noteInstanceOpened();
  service->noteInstanceOpened();
  service->noteInstanceClosed();
  EXPECT_EQ(svc::findKeyLine(runFile(), "n"), "1");
}

TEST_F(RunFixture, HeartbeatWritesWhenDirtyAfterThirtySecondsOrWhenTheClockWentBack) {
  // Keep the update check out of the way: checked just now.
  service->lastCheck = 1000;
  service->noteInstanceOpened();  // beat 1000
  struct Step {
    std::int64_t now;
    bool dirty;
    std::string expectedBeat;
  } steps[] = {
      {1010, false, "1000"},  // clean and recent: no write
      {1020, true, "1020"},   // dirty: write
      {1049, false, "1020"},  // 29 s: no write
      {1050, false, "1050"},  // 30 s: write
      {1040, false, "1040"},  // clock set back: write
  };
  // Each step sets the time and the dirty flag, runs a single heartbeat pass, then checks which
  // beat time the file holds.
  for (const Step& step : steps) {
    clock.set(step.now);
    service->runDirty = step.dirty;
    service->heartbeatOnce();
    EXPECT_EQ(svc::findKeyLine(runFile(), "beat"), step.expectedBeat) << "at " << step.now;
  }
}

// An empty run path means no file is made at all; once exit cleanup has run, the file is removed
// and neither a new crumb nor a dirty heartbeat brings it back.
TEST_F(RunFixture, NoRunFileWithoutPathAndAfterExit) {
  service->runFilePath.clear();
  service->noteInstanceOpened();
  EXPECT_TRUE(svctest::filesWithPrefix(home.dataDir(), "run-").empty());

  service->runFilePath = runPath;
  svc::runFileCopyPath = runPath;
  svc::exitRunLock.store(&service->runFileWriter.turn());
  service->noteInstanceOpened();
  ASSERT_TRUE(svctest::fileExists(runPath));
  svc::atExitCleanup();
  EXPECT_FALSE(svctest::fileExists(runPath));
  service->addCrumb("late");
  service->runDirty = true;
  service->heartbeatOnce();
  EXPECT_FALSE(svctest::fileExists(runPath));
  // Resets the exit state and both globals so later tests in this process can write run files
  // again.
  svc::testing::resetProcessExit();
  svc::runFileCopyPath.clear();
  svc::exitRunLock.store(nullptr);
}

// The child runs the cleanup its exit would run; the parent's run file must still exist
// afterwards.
TEST_F(RunFixture, AForkedChildsExitLeavesTheParentsRunFile) {
  service->runFilePath = runPath;
  svc::runFileCopyPath = runPath;
  service->noteInstanceOpened();
  ASSERT_TRUE(svctest::fileExists(runPath));
  svc::registerExitCleanupOnce();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    svc::atExitCleanup();  // what the child's exit() runs
    _exit(0);
  }
  int status = 0;
  // Waiting for the child ensures the check follows its cleanup.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(svctest::fileExists(runPath));
  svc::runFileCopyPath.clear();
}

// The tick passes only when 30 s have gone by since lastTick or the clock went back: 1029 is 29 s
// after 1000 and is skipped, 1030 passes, and an hour earlier passes at once.
TEST_F(RunFixture, ServiceTickPassesAtMostEveryThirtySecondsAndAfterClockGoesBack) {
  svctest::HttpScope http(svctest::refusedHost(), "");
  svc::testing::setThreadStartFailure(true);  // a due check cannot start: it leaves a crumb instead
  service->serviceTick();                      // first pass: lastTick 0
  EXPECT_EQ(service->lastTick.load(), 1000);
  clock.set(1029);
  service->serviceTick();
  EXPECT_EQ(service->lastTick.load(), 1000);
  clock.set(1030);
  service->serviceTick();
  EXPECT_EQ(service->lastTick.load(), 1030);
  clock.set(1030 - 3600);
  service->serviceTick();
  EXPECT_EQ(service->lastTick.load(), 1030 - 3600);
  svc::testing::setThreadStartFailure(false);
  EXPECT_FALSE(service->updateInFlight.load()) << "a refused start must not block later checks";
  EXPECT_EQ(service->crumbs.back().text, "update thread failed");
}

// A heartbeat thread that cannot start is recorded as a crumb.
TEST_F(RunFixture, RefusedHeartbeatThreadLeavesACrumbAndNoThread) {
  svc::testing::setThreadStartFailure(true);
  service->startHeartbeat();
  svc::testing::setThreadStartFailure(false);
  ASSERT_FALSE(service->crumbs.empty());
  EXPECT_EQ(service->crumbs.back().text, "heartbeat thread failed");
}
