// The two Linux module entry points a host calls around GetPluginFactory.
#include <atomic>

#include "PluginFactory.h"

namespace {
std::atomic<int> moduleUsers{0};
}

extern "C" {
VST3_EXPORT bool ModuleEntry(void*) {
  ++moduleUsers;
  return true;
}

VST3_EXPORT bool ModuleExit() {
  return moduleUsers.fetch_sub(1) > 0;
}
}
