// A host's plug-in scan: the bundle loaded, its factory read, and unloaded
// again without an instance. The module must really go, and leave nothing
// behind, so that a host that rescans does not grow.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "vst3_abi.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const std::string kModule = std::string(VEXLO_BUNDLE_PATH) + "/Contents/x86_64-linux/VEXLO-EQ.so";

void scanOnce() {
  void* module = dlopen(kModule.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
  auto exit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
  auto getFactory = reinterpret_cast<vst3::IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
  ASSERT_TRUE(entry && exit && getFactory);
  ASSERT_TRUE(entry(module));
  vst3::IPluginFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  vst3::PFactoryInfo info{};
  EXPECT_EQ(factory->getFactoryInfo(&info), vst3::kResultOk);
  void* third = nullptr;
  ASSERT_EQ(factory->queryInterface(vst3::IPluginFactory3::iid.data(), &third), vst3::kResultOk);
  vst3::PClassInfoW classInfo{};
  EXPECT_EQ(static_cast<vst3::IPluginFactory3*>(third)->getClassInfoUnicode(0, &classInfo), vst3::kResultOk);
  static_cast<vst3::IPluginFactory3*>(third)->release();
  vst3::IPluginFactory* again = getFactory();
  EXPECT_EQ(again, factory);
  again->release();
  factory->release();
  EXPECT_TRUE(exit());
  ASSERT_EQ(dlclose(module), 0);
}

}  // namespace

TEST(ModuleUnload, AScanWithoutAnInstanceUnloadsTheModuleAndLeavesNothingBehind) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(scanOnce());
    // Nothing of the module kept it loaded (no service was started).
    void* still = dlopen(kModule.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "round " << round;
    if (still) dlclose(still);
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see the leak report above";
#endif
}
