// The audio thread against the main thread: reset and model installation
// (each with the tail they work out), parameter edits and the analyser drain,
// run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ModelFixture.h"
#include "VXLEQ.h"

using namespace vexlotest;

TEST(AudioConcurrency, AudioLoopAgainstResetInstallationAndDrain) {
  useModelTable("absent", "");
  VXLEQ* plug = new VXLEQ(iplug::InstanceInfo{});
  ASSERT_FALSE(plug->modelsInstalled());
  plug->SetSampleRate(48000);
  plug->SetChannelConnections(2, 2);
  plug->OnReset();
  plug->analyserTap().analyserFeed = true;

  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::thread audio([&] {
    std::vector<double> buf(4 * 256, 0.1);
    double* ins[2] = {buf.data(), buf.data() + 256};
    double* outs[2] = {buf.data() + 512, buf.data() + 768};
    while (!stop.load()) {
      plug->ProcessBlock(ins, outs, 256);
      ++blocks;
    }
  });

  useShippedModels();
  int drained = 0;
  for (int tick = 0; tick < 200; ++tick) {
    if (tick == 20) plug->OnIdle();  // installs the models while audio runs
    if (tick % 40 == 10) plug->OnReset();
    plug->GetParam(kTrebleGain)->Set(tick % 21 - 10);
    drained += plug->analyserTap().drain([](const tq::AnalyserBlock&) {});
    plug->diagnosticsContext();
    std::this_thread::yield();
  }
  while (blocks.load() < 400) std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_TRUE(plug->modelsInstalled());
  plug->release();
}
