/*
 * Drives the service's crumb, state, heartbeat, update-check and report-upload paths from several
 * threads at once, then reads the shared run state under runLock. Each test uses the bare service
 * fixture with its run file in the test's data folder, the last update check set to now, and
 * reports aimed at a host that refuses connections. eventually polls a condition for about two
 * seconds, so that work the service runs on its own threads can finish before the final check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "CrashCapture.h"
#include "DataFiles.h"
#include "ReportSpool.h"
#include "ServiceState.h"
#include "ServiceTestSeams.h"
#include "ServiceTestSupport.h"

namespace {

struct ConcurrentRun : svctest::BareServiceTest {
  std::string runPath;
  void SetUp() override {
    runPath = home.dataDir() + "run-test.txt";
    service->runFilePath = runPath;
    service->lastCheck = clock.now();  // no update check during these tests
    svc::testing::setReportHost(svctest::refusedHost());
  }
  void TearDown() override { svc::testing::setReportHost(""); }
};

// Polls up to 2000 times with a 1 ms sleep between tries, then checks once more.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace

TEST_F(ConcurrentRun, CrumbsStateAndHeartbeatFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        // Crumb texts look like "t2 17", so each is unique per thread and step.
        service->addCrumb(std::string(1, 't').append(std::to_string(t)).append(" ").append(std::to_string(i)));
        service->setState(std::string(1, 'k').append(std::to_string(i % 20)), std::to_string(t));
        // Opens happen at i = 0, 50, 100 and 150: four per thread, 16 in all.
        if (i % 50 == 0) service->noteInstanceOpened();
      }
    });
  }
  threads.emplace_back([this] {
    for (int i = 0; i < 200; ++i) {
      clock.advance(1);
      service->heartbeatOnce();
      service->statusSnapshot();
    }
  });
  for (std::thread& t : threads) t.join();

  // The fields are read while holding runLock.
  std::lock_guard<std::mutex> lock(service->runLock);
  // 800 crumbs go in but 10 are kept. Twenty keys, k0 to k19, are set but 12 entries are kept.
  EXPECT_EQ(service->crumbs.size(), 10u);
  EXPECT_EQ(service->stateEntries.size(), 12u);
  EXPECT_EQ(service->instanceCount, 16);
  const std::string file = svctest::readFile(runPath);
  EXPECT_EQ(svc::findKeyLine(file, "n"), "16");
  EXPECT_EQ(file.substr(0, 6), "run 2\n");
}

TEST_F(ConcurrentRun, UpdateChecksFromSeveralThreadsRunOneAtATime) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 50; ++i) {
        // Each step moves the clock ten minutes, so update checks fall due on four threads at
        // once.
        clock.advance(600);
        service->serviceTick();
        service->statusSnapshot();
        if (i % 10 == 0) service->snoozeUpdate(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(eventually([this] { return !service->updateInFlight.load(); }));
}

TEST_F(ConcurrentRun, UploadNotesMeetCrumbsAndHeartbeats) {
  const std::string dir = home.dataDir();
  // Twenty report files with unreadable contents, so each upload ends by dropping its report.
  for (int i = 0; i < 20; ++i) svctest::writeFile(dir + "rep-" + std::to_string(100 + i) + "-1.json", "damaged");
  ASSERT_TRUE(svc::startReportUpload(dir, *service));
  // Loops until every rep- file is gone, capped at 100000 steps, adding crumbs and heartbeats all
  // the while.
  for (int i = 0; i < 100000 && !svctest::filesWithPrefix(dir, "rep-").empty(); ++i) {
    service->addCrumb(std::string(1, 'c').append(std::to_string(i)));
    clock.advance(1);
    service->heartbeatOnce();
  }
  EXPECT_TRUE(eventually([this] {
    std::lock_guard<std::mutex> lock(service->runLock);
    return std::any_of(service->crumbs.begin(), service->crumbs.end(),
                       [](const Crumb& crumb) { return crumb.text == "report dropped"; });
  }));
}

// Last in this program: the exit flag stays set for the rest of the process.
TEST_F(ConcurrentRun, ExitCleanupIsNotUndoneByARunningHeartbeat) {
  svc::testing::setHeartbeatInterval(std::chrono::milliseconds(1));
  svc::runFileCopyPath = runPath;
  // Gives atExitCleanup the run file writer's lock.
  svc::exitRunLock.store(&service->runFileWriter.turn());
  service->startHeartbeat();
  std::thread crumbs([this] {
    for (int i = 0; i < 300; ++i) {
      service->setState("i", std::to_string(i));
      service->addCrumb(std::string(1, 'c').append(std::to_string(i)));
    }
  });
  ASSERT_TRUE(eventually([this] { return svctest::fileExists(runPath); }));
  // Removes the run file while the heartbeat thread is still beating. The checks after the join
  // and the 20 ms wait show no later beat writes it back.
  svc::atExitCleanup();
  EXPECT_FALSE(svctest::fileExists(runPath));
  crumbs.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // several heartbeat wakes
  EXPECT_FALSE(svctest::fileExists(runPath));
}
