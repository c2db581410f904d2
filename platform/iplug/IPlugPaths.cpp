/*
 * Finds the bundle's resources folder by walking up from the file path of the loaded module. A
 * path set by a test takes precedence, and the mutex guards only that override.
 */
#include "IPlugPaths.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

namespace iplug {

namespace {
std::mutex pathLock;
std::string testPath;

bool isFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string BundleResourcePath() {
  {
    std::lock_guard<std::mutex> lock(pathLock);
    if (!testPath.empty()) return testPath;
  }
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&BundleResourcePath), &info) || !info.dli_fname) return {};
  // <bundle>/Contents/<arch>-linux/<name>.so -> <bundle>/Contents/Resources
  std::string path = info.dli_fname;
  // Strips two components, the module's file name and its architecture folder, to reach Contents.
  for (int up = 0; up < 2; ++up) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
  }
  path += "/Resources";
  return isFolder(path) ? path : std::string();
}

void SetBundleResourcePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathLock);
  testPath = path;
}

}  // namespace iplug
