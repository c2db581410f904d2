#pragma once
// The module's class factory: one audio-effect class, created through a
// creation function that returns the new object with one reference. It holds
// nothing on the heap and has nothing to destroy, so the module can keep it
// as a static: unloading the module frees it, and a host that still calls it
// during its own exit finds it intact.
#include <array>
#include <atomic>
#include <cstddef>

#include "vst3_abi.h"

#define VST3_EXPORT __attribute__((visibility("default")))

namespace vst3 {

using CreateFunction = FUnknown* (*)(void* context);

class PluginFactory final : public IPluginFactory3 {
 public:
  explicit PluginFactory(const PFactoryInfo& info) : mInfo(info) {}

  // False when the factory holds as many classes as it can.
  bool registerClass(const PClassInfo2& info, CreateFunction create, void* context);

  tresult queryInterface(const TUID iid, void** obj) override;
  uint32_t addRef() override { return ++mRefs; }
  // The factory lives for the whole process; a count of 0 only means that
  // no host holds it right now.
  uint32_t release() override { return --mRefs; }

  tresult getFactoryInfo(PFactoryInfo* info) override;
  int32_t countClasses() override { return static_cast<int32_t>(mCount); }
  tresult getClassInfo(int32_t index, PClassInfo* info) override;
  tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
  tresult getClassInfo2(int32_t index, PClassInfo2* info) override;
  tresult getClassInfoUnicode(int32_t index, PClassInfoW* info) override;
  tresult setHostContext(FUnknown* context) override;

 private:
  struct ClassEntry {
    PClassInfo2 info;
    CreateFunction create;
    void* context;
  };
  static constexpr std::size_t kMaxClasses = 4;
  PFactoryInfo mInfo;
  std::array<ClassEntry, kMaxClasses> mClasses{};
  std::size_t mCount = 0;
  std::atomic<uint32_t> mRefs{1};
};

}  // namespace vst3
