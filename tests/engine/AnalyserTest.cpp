/*
 * Checks the analyser tap's staging and ring directly through push, waiting and drain, and then
 * through the engine's block loop. pushSamples feeds a ramp v = 0..2047, repeating, pushed as (v,
 * -v, 2v, -2v), so each field of a drained block shows which samples it got.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tq;

namespace {
void pushSamples(AnalyserTap& tap, int n, int start = 0) {
  for (int i = 0; i < n; ++i) {
    const double v = (start + i) % kAnalyserBlockSamples;
    tap.push(v, -v, 2 * v, -2 * v);
  }
}
}  // namespace

TEST(AnalyserTap, QueuesABlockEvery2048Samples) {
  auto tap = std::make_unique<AnalyserTap>();
  pushSamples(*tap, 2047);
  EXPECT_EQ(tap->waiting(), 0);
  EXPECT_EQ(tap->analyserStagingCount.load(), 2047);
  pushSamples(*tap, 1, 2047);
  EXPECT_EQ(tap->waiting(), 1);
  EXPECT_EQ(tap->analyserStagingCount.load(), 0);
  // One completed block moves a fresh tap's write index from 0 to 1.
  EXPECT_EQ(tap->fifoWrite.load(), 1u);

  tap->analyserFeed = true;
  int got = 0;
  EXPECT_EQ(tap->drain([&](const AnalyserBlock& b) {
    ++got;
    EXPECT_EQ(b.header, 2);
    EXPECT_EQ(b.inL[5], 5.0f);
    EXPECT_EQ(b.inR[5], -5.0f);
    // outL holds 2v, so sample 2047 gives 4094.
    EXPECT_EQ(b.outL[2047], 4094.0f);
    EXPECT_EQ(b.outR[0], 0.0f);
  }), 1);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(tap->fifoRead.load(), tap->fifoWrite.load());
  // An empty ring gives nothing.
  EXPECT_EQ(tap->drain([&](const AnalyserBlock&) { ++got; }), 0);
  EXPECT_EQ(got, 1);
}

TEST(AnalyserTap, AFullRingDropsTheBlockAndStillResetsTheCount) {
  auto tap = std::make_unique<AnalyserTap>();
  pushSamples(*tap, 8 * kAnalyserBlockSamples);
  EXPECT_EQ(tap->waiting(), 8);
  const uint64_t write = tap->fifoWrite.load();
  pushSamples(*tap, kAnalyserBlockSamples);
  EXPECT_EQ(tap->waiting(), 8);
  EXPECT_EQ(tap->fifoWrite.load(), write);
  EXPECT_EQ(tap->analyserStagingCount.load(), 0);
  // Indices wrap around the nine slots.
  tap->analyserFeed = true;
  EXPECT_EQ(tap->drain(nullptr), 8);
  pushSamples(*tap, 3 * kAnalyserBlockSamples);
  EXPECT_EQ(tap->waiting(), 3);
  // After eight blocks from a fresh tap the write index stood at 8; with nine slots, three more
  // give (8 + 3) % 9 = 2.
  EXPECT_EQ(tap->fifoWrite.load(), (write + 3) % kAnalyserSlots);
}

TEST(AnalyserTap, FeedOffDrainDropsBlocksAndRestartsStaging) {
  auto tap = std::make_unique<AnalyserTap>();
  pushSamples(*tap, 2 * kAnalyserBlockSamples + 100);
  tap->analyserFeed = false;
  int sent = 0;
  // With the feed off, drain counts the two discarded blocks but never calls back, and the 100
  // staged samples are thrown away too.
  EXPECT_EQ(tap->drain([&](const AnalyserBlock&) { ++sent; }), 2);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(tap->analyserStagingCount.load(), 0);
  EXPECT_EQ(tap->waiting(), 0);
}

TEST(AnalyserTap, BlockLoopFeedsOnlyWhileTheFlagIsSet) {
  Engine e;
  const tqtest::Models m = tqtest::shippedModels();
  updateEngine(e, m.left, m.right, 48000);
  auto tap = std::make_unique<AnalyserTap>();
  std::vector<double> in(kAnalyserBlockSamples), outL(in.size()), outR(in.size());
  tqtest::Noise noise(1);
  for (double& x : in) x = noise.next(0.5);
  const double* ins[1] = {in.data()};
  double* outs[2] = {outL.data(), outR.data()};

  processBlock(e, ins, 1, outs, 2, 1000, tap.get());  // feed off
  EXPECT_EQ(tap->analyserStagingCount.load(), 0);
  processBlock(e, ins, 1, outs, 2, 1000, nullptr);  // no tap at all
  tap->analyserFeed = true;
  // Exactly one block's worth of frames with the feed on completes one block. Its fields are that
  // call's input and output, stored as float.
  processBlock(e, ins, 1, outs, 2, kAnalyserBlockSamples, tap.get());
  ASSERT_EQ(tap->waiting(), 1);
  tap->drain([&](const AnalyserBlock& b) {
    for (int i = 0; i < kAnalyserBlockSamples; ++i) {
      ASSERT_EQ(b.inL[i], float(in[i]));
      ASSERT_EQ(b.inR[i], b.inL[i]);  // mono input
      ASSERT_EQ(b.outL[i], float(outL[i]));
      ASSERT_EQ(b.outR[i], float(outR[i]));
    }
  });
}
