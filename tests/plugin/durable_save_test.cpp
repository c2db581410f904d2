// Saves that survive a power cut: every file the plug-in replaces reaches the
// disk before its new name does, and the folder after. This program defines
// fsync and rename itself, so the calls of the code it links are seen here
// (as strace would see them) and then passed on to the system.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DataFiles.h"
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

}  // namespace

extern "C" int fsync(int fd) {
  record({"fsync", pathOf(fd), ""});
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  record({"rename", from, to});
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

TEST(DurableSaves, EverySavedFileIsSyncedBeforeItsRenameAndTheFolderAfter) {
  const std::string home = vexlotest::tempHome();
  VXLEQ* plug = new VXLEQ(iplug::InstanceInfo{});
  struct Case {
    const char* name;
    std::string path;
    std::function<bool()> save;
  } cases[] = {
      {"a service file", home + "/update.txt", [&] { return svc::writeFileAtomically(home + "/update.txt", "x\n"); }},
      {"a user preset", home + "/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ/Mine.vexlo",
       [&] { return plug->saveUserPreset("Mine"); }},
      {"the editor settings", home + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt", [&] {
         plug->saveUiSettings();
         return std::filesystem::exists(home + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt");
       }},
  };
  for (const Case& c : cases) {
    forgetCalls();
    ASSERT_TRUE(c.save()) << c.name;
    EXPECT_EQ(callsFor(c.path),
              (std::vector<std::string>{"fsync temporary", "rename temporary to file", "fsync folder"}))
        << c.name;
  }
  plug->release();
}
