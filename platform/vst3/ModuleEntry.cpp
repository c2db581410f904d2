// The two Linux module entry points a host calls around GetPluginFactory.
#include <dlfcn.h>

#include <atomic>

#include "PluginFactory.h"

namespace {
std::atomic<int> moduleUsers{0};

// pixman (under cairo) builds its tables when it is loaded and never frees
// them. Once this module has pulled it in it stays loaded, so that a host that
// loads and unloads the bundle again and again (a plug-in scan) does not have
// them made anew, and lost, each time. A host that uses cairo itself keeps it
// anyway.
void keepPixmanLoaded() {
  if (void* pixman = dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pixman);
}
}  // namespace

extern "C" {
VST3_EXPORT bool ModuleEntry(void*) {
  if (moduleUsers++ == 0) keepPixmanLoaded();
  return true;
}

VST3_EXPORT bool ModuleExit() {
  return moduleUsers.fetch_sub(1) > 0;
}
}
