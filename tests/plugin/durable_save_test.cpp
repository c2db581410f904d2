// Saves and the disk. A save that must survive a power cut reaches the disk
// before its new name does, and the folder after; and the host's main thread
// never waits on a disk, neither in a sync of its own nor behind another
// thread's. This program defines fsync, fdatasync and rename itself, so the
// calls of the code it links are seen here (as strace would see them) and can
// be held, as a slow disk holds them, before they are passed to the system.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataFiles.h"
#include "OffscreenEditor.h"
#include "ServiceState.h"
#include "TempHome.h"
#include "VXLEQ.h"

namespace {

struct Call {
  std::string kind, path, to;
};

// The service's own threads (run file, update cache) save files too, until
// the process ends: the log is shared between threads and never destroyed.
std::mutex callsLock;
std::vector<Call>& callLog() {
  static auto* log = new std::vector<Call>;
  return *log;
}

void record(Call call) {
  std::lock_guard<std::mutex> lock(callsLock);
  callLog().push_back(std::move(call));
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> lock(callsLock);
  return callLog();
}

void forgetCalls() {
  std::lock_guard<std::mutex> lock(callsLock);
  callLog().clear();
}

std::string pathOf(int fd) {
  char buffer[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "?";
}

// The slow disk: while it is shut, a sync or a rename on any thread but the
// main one waits until it opens. The main thread is never held: its syncs are
// counted, so a fault fails the test rather than hanging it.
struct SlowDisk {
  std::mutex lock;
  std::condition_variable opened;
  bool shut = false;
  int held = 0;            // threads waiting in it now
  int mainThreadSyncs = 0;

  static bool onMainThread() { return gettid() == getpid(); }
  void pass(bool isSync) {
    std::unique_lock<std::mutex> hold(lock);
    if (onMainThread()) {
      if (isSync) ++mainThreadSyncs;
      return;
    }
    ++held;
    opened.wait(hold, [this] { return !shut; });
    --held;
  }
  void setShut(bool s) {
    {
      std::lock_guard<std::mutex> hold(lock);
      shut = s;
    }
    opened.notify_all();
  }
};

// Never destroyed: the service's threads may sync until the process ends.
SlowDisk& slowDisk() {
  static auto* disk = new SlowDisk;
  return *disk;
}

}  // namespace

extern "C" int fsync(int fd) {
  record({"fsync", pathOf(fd), ""});
  slowDisk().pass(true);
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  record({"fsync", pathOf(fd), ""});
  slowDisk().pass(true);
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  record({"rename", from, to});
  slowDisk().pass(false);
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace {

// The calls that concern one file: its temporary, its name and its folder.
std::vector<std::string> callsFor(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const auto temporary = [&](const std::string& p) { return p.starts_with(path + ".") && p.ends_with(".tmp"); };
  std::vector<std::string> seen;
  for (const Call& call : calls()) {
    if (call.kind == "rename" && temporary(call.path) && call.to == path) seen.push_back("rename temporary to file");
    else if (call.kind == "fsync" && temporary(call.path)) seen.push_back("fsync temporary");
    else if (call.kind == "fsync" && call.path == folder) seen.push_back("fsync folder");
  }
  return seen;
}

}  // namespace

TEST(DurableSaves, SavesAreSyncedBeforeTheirRenameExceptWhereTheMainThreadMustNotWait) {
  const std::string home = vexlotest::tempHome();
  VXLEQ* plug = new VXLEQ(iplug::InstanceInfo{});
  const std::vector<std::string> synced{"fsync temporary", "rename temporary to file", "fsync folder"};
  const std::vector<std::string> unsynced{"rename temporary to file"};
  const std::string runFile = serviceInstance().runFilePath;
  struct Case {
    const char* name;
    std::string path;
    std::function<bool()> save;
    std::vector<std::string> expected;
  } cases[] = {
      {"a service file", home + "/update.txt", [&] { return svc::writeFileAtomically(home + "/update.txt", "x\n"); },
       synced},
      {"a user preset", home + "/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ/Mine.vexlo",
       [&] { return plug->saveUserPreset("Mine"); }, synced},
      // Written on the host's main thread during drags and animations.
      {"the editor settings", home + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt",
       [&] {
         plug->saveUiSettings();
         return std::filesystem::exists(home + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt");
       },
       unsynced},
      // Rewritten at every beat and change; a crash leaves the last one whole.
      {"the run file", runFile,
       [&] {
         serviceInstance().addCrumb("durable test");
         return std::filesystem::exists(runFile);
       },
       unsynced},
  };
  ASSERT_FALSE(runFile.empty());
  for (const Case& c : cases) {
    forgetCalls();
    ASSERT_TRUE(c.save()) << c.name;
    EXPECT_EQ(callsFor(c.path), c.expected) << c.name;
  }
  plug->release();
}

// With every sync and rename of the other threads held (the heartbeat's, an
// update check's), what the host's main thread does still returns, and none of
// it syncs: making the first instance, opening the editor, idle ticks,
// breadcrumbs, the display panel's animation, a scale change, a settings save
// and the update panel's "later".
TEST(MainThread, NeverWaitsOnTheDiskNorBehindAnotherThreadsSync) {
  vexlotest::tempHome();
  SlowDisk& disk = slowDisk();
  disk.setShut(true);
  {
    std::lock_guard<std::mutex> lock(disk.lock);
    disk.mainThreadSyncs = 0;
  }
  // The first instance starts the service: the start-up pass (hello report,
  // first run file) is the main thread's too.
  offscreen::StandInDisplay display;
  offscreen::Editor e(VEXLO_BUNDLE_RESOURCES_DIR);
  ServiceState& service = serviceInstance();

  // Threads that write while the disk is slow: a heartbeat with a change to
  // write, and an update check whose answer is recorded.
  std::thread heartbeat([&service] {
    service.addCrumb("before the beat");
    {
      std::lock_guard<std::mutex> lock(service.runLock);
      service.runDirty = true;
    }
    service.heartbeatOnce();
  });
  std::thread check([&service] {
    service.updateInFlight.store(true);
    service.finishUpdateCheck(200, "{\"ok\":true,\"ver\":\"9.0.0\",\"url\":\"https://x.example/\"}");
  });
  const auto someoneHeld = [&disk] {
    std::lock_guard<std::mutex> lock(disk.lock);
    return disk.held > 0;
  };
  while (!someoneHeld()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the other one reach the disk too

  // A main thread that waits behind the held disk is set free after a while,
  // so the fault fails the test instead of hanging it.
  std::atomic<bool> done{false}, rescued{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done.load()) {
      rescued.store(true);
      disk.setShut(false);
    }
  });

  ASSERT_TRUE(e.open());
  for (int i = 0; i < 5; ++i) e.tick();
  service.lastTick.store(0);  // the throttled pass is due
  e.tick();
  service.addCrumb("preset 3");
  e.plug().setDisplayShown(true);
  e.settle();
  e.graphics().Resize(e.graphics().Width(), e.graphics().Height(), 1.5f);
  e.tick();
  e.plug().saveUiSettings();
  service.statusSnapshot();
  service.snoozeUpdate(1);
  e.close();
  done.store(true);

  EXPECT_FALSE(rescued.load()) << "the main thread waited behind another thread's disk";
  {
    std::lock_guard<std::mutex> lock(disk.lock);
    EXPECT_EQ(disk.mainThreadSyncs, 0);
  }
  // What the main thread left to the others reaches the files once the disk moves again.
  disk.setShut(false);
  watchdog.join();
  heartbeat.join();
  check.join();
  // The service's own threads (a beat, the opening's update check) may be the
  // ones left writing: what they write is looked for until it is there.
  const std::string cachePath = svc::dataDirectory() + "update.txt";
  const auto cacheHolds = [&](const std::string& key, const std::string& start) {
    return svc::findKeyLine(svc::readWholeFile(cachePath, svc::kUpdateCacheLimit), key).rfind(start, 0) == 0;
  };
  const auto runHolds = [&](const std::string& crumb) {
    return svc::readWholeFile(service.runFilePath).find(" " + crumb + "\n") != std::string::npos;
  };
  for (int i = 0; i < 1000 && !(cacheHolds("later", "9.0.0 ") && runHolds("update later")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(cacheHolds("ver", "9.0.0")) << svc::readWholeFile(cachePath, svc::kUpdateCacheLimit);
  EXPECT_TRUE(cacheHolds("later", "9.0.0 "));
  EXPECT_TRUE(runHolds("update later")) << svc::readWholeFile(service.runFilePath);
}
