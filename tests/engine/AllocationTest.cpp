// Counts every allocation of the program, to show that the block loop, a
// settings change and a re-preparation for a new rate allocate nothing.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include "AllocationCounter.h"

TEST(AudioPath, AllocatesNothing) {
  using namespace tq;
  auto engine = std::make_unique<Engine>();
  auto tap = std::make_unique<AnalyserTap>();
  tap->analyserFeed = true;
  const tqtest::Models m = tqtest::shippedModels();
  const tqtest::Params busy = tqtest::busyParams(true);
  const tqtest::Params other = tqtest::busyParams(false, true);
  const int n = 512;
  std::vector<double> in(n), outL(n), outR(n), out3(n);
  tqtest::Noise noise(9);
  for (double& x : in) x = noise.next(0.5);
  const double* ins[2] = {in.data(), in.data()};
  double* outs[3] = {outL.data(), outR.data(), out3.data()};
  engine->settings = readStereoSettings(busy);
  // The engine's first preparation, as the plug-in's reset does it.
  updateEngine(*engine, m.left, m.right, 48000);

  const long before = vexlotest::allocationCount();
  for (int block = 0; block < 1000; ++block) {
    if (block == 300) updateEngine(*engine, m.left, m.right, 32000);   // longest filters
    if (block == 600) updateEngine(*engine, m.left, m.right, 192000);  // factor 1
    if (block == 700) updateEngine(*engine, m.left, m.right, 44100);
    refreshDesigns(*engine, readStereoSettings(block % 50 < 25 ? busy : other));
    processBlock(*engine, ins, 2, outs, 3, 1 + block % n, tap.get());
    if (block % 40 == 0) tap->drain(nullptr);
  }
  EXPECT_EQ(vexlotest::allocationCount() - before, 0);
}
