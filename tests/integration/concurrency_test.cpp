// Hosts may create instances from several threads at once.
#include <thread>
#include <vector>

#include "BundleFixture.h"

using namespace vexlotest;

TEST(BundleConcurrency, InstancesCreatedFromManyThreadsAreComplete) {
  vst3::IPluginFactory* factory = bundle().factory();
  vst3::PClassInfo info{};
  ASSERT_EQ(factory->getClassInfo(0, &info), vst3::kResultOk);
  // Eight threads making three instances each, 24 in all.
  constexpr int kThreads = 8, kEach = 3;
  std::vector<std::vector<vst3::IComponent*>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        void* obj = nullptr;
        // Each thread pushes only into its own made[t], so no two threads write the same vector.
        if (factory->createInstance(info.cid, vst3::IComponent::iid.data(), &obj) == vst3::kResultOk)
          made[static_cast<size_t>(t)].push_back(static_cast<vst3::IComponent*>(obj));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& list : made) {
    // A thread whose createInstance failed has fewer than three entries here.
    ASSERT_EQ(list.size(), static_cast<size_t>(kEach));
    for (vst3::IComponent* c : list) {
      void* p = nullptr;
      ASSERT_EQ(c->queryInterface(vst3::IEditController::iid.data(), &p), vst3::kResultOk);
      auto* ctrl = static_cast<vst3::IEditController*>(p);
      // A complete instance lists all 40 parameters.
      EXPECT_EQ(ctrl->getParameterCount(), 40);
      // Low pass (id 15) opens at its default of 1.0.
      EXPECT_DOUBLE_EQ(ctrl->getParamNormalized(15), 1.0);
      ctrl->release();
      c->release();
    }
  }
}
