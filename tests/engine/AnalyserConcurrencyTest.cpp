// The audio thread's block loop filling analyser blocks while the main thread
// drains the ring; run under ThreadSanitizer as well.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

TEST(AnalyserConcurrency, BlocksArriveWholeWhileBothThreadsRun) {
  using namespace tq;
  auto engine = std::make_unique<Engine>();
  auto tap = std::make_unique<AnalyserTap>();
  const tqtest::Models m = tqtest::shippedModels();
  engine->settings = readStereoSettings(tqtest::busyParams(true));
  updateEngine(*engine, m.left, m.right, 48000);
  tap->analyserFeed = true;

  // Input sample j of every block is j / 2048, so a torn copy shows.
  constexpr int kBlocks = 120;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<double> in(256), outL(256), outR(256);
    const double* ins[1] = {in.data()};
    double* outs[2] = {outL.data(), outR.data()};
    long n = 0;
    for (int b = 0; b < kBlocks * kAnalyserBlockSamples / 256; ++b) {
      for (double& x : in) x = double(n++ % kAnalyserBlockSamples) / kAnalyserBlockSamples;
      processBlock(*engine, ins, 1, outs, 2, 256, tap.get());
    }
    done = true;
  });

  int received = 0, damaged = 0;
  auto take = [&](const AnalyserBlock& blk) {
    ++received;
    for (int j = 0; j < kAnalyserBlockSamples; ++j)
      if (blk.inL[j] != float(double(j) / kAnalyserBlockSamples) || blk.inR[j] != blk.inL[j]) {
        ++damaged;
        break;
      }
  };
  while (!done.load()) {
    tap->drain(take);
    std::this_thread::yield();
  }
  audio.join();
  tap->drain(take);
  EXPECT_EQ(damaged, 0);
  EXPECT_GT(received, 0);
  EXPECT_LE(received, kBlocks);
}
