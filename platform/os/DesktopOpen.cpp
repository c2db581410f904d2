#include "DesktopOpen.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace vexlo::os {

bool spawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // glibc reports a program that cannot be executed as the spawn's result.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // Reaped in the background, so that no zombie is left in the host's process.
  try {
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  } catch (...) {
  }
  return true;
}

bool openURL(const std::string& url) {
  if (url.empty() || url[0] == '-') return false;  // never an option of the opener
  return spawnDetached({"xdg-open", url});
}

bool revealPath(const std::string& path, bool select) {
  if (path.empty() || path[0] != '/') return false;
  struct stat st {};
  const bool isDir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (isDir && !select) return spawnDetached({"xdg-open", path});
  // A file, or a folder to be shown in its parent: open the parent.
  const size_t slash = path.find_last_of('/');
  return spawnDetached({"xdg-open", slash == 0 ? std::string(1, '/') : path.substr(0, slash)});
}

}  // namespace vexlo::os
