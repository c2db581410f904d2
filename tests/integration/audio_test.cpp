// Audio through the loaded bundle: the reported latency is the real delay,
// and a preset shapes the spectrum as it says.
#include <cmath>
#include <vector>

#include "BundleFixture.h"

using namespace vexlotest;

namespace {

// Runs a mono-per-channel signal through a started instance, block by block.
std::vector<float> run(vexhost::Instance& inst, const std::vector<float>& in, int block = 256) {
  std::vector<float> outL(in.size()), outR(in.size());
  for (size_t pos = 0; pos < in.size(); pos += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), in.size() - pos));
    EXPECT_TRUE(inst.process({in.data() + pos, in.data() + pos}, {outL.data() + pos, outR.data() + pos}, n));
  }
  return outL;
}

void setParam(vexhost::Instance& inst, vst3::ParamID id, double plain) {
  inst.controller()->setParamNormalized(id, inst.controller()->plainParamToNormalized(id, plain));
}

double gainDb(vexhost::Instance& inst, double rate, double hz) {
  const size_t n = static_cast<size_t>(rate);  // one second; the second half is measured
  std::vector<float> in(n);
  for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  const std::vector<float> out = run(inst, in);
  double si = 0, so = 0;
  for (size_t i = n / 2; i < n; ++i) {
    si += double(in[i]) * in[i];
    so += double(out[i]) * out[i];
  }
  return 10 * std::log10(so / si);
}

}  // namespace

TEST(BundleAudio, AnImpulseComesOutExactlyAtTheReportedLatency) {
  for (double rate : {48000.0, 96000.0, 192000.0}) {  // oversampling by 4, 2 and 1
    SCOPED_TRACE(rate);
    auto inst = newInstance();
    setParam(*inst, 17, 0);  // L In off: only the resampling filters remain
    setParam(*inst, 35, 0);
    ASSERT_TRUE(inst->start(rate, 256, 2));
    const int latency = static_cast<int>(inst->processor()->getLatencySamples());
    std::vector<float> in(4096, 0.0f);
    in[1000] = 1.0f;
    const std::vector<float> out = run(*inst, in);
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); ++i)
      if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    EXPECT_EQ(static_cast<int>(peak) - 1000, latency);
    EXPECT_GT(out[peak], 0.9f);
  }
}

TEST(BundleAudio, BypassKeepsTheReportedDelayAndLatencyIsKnownBeforeActivation) {
  auto inst = newInstance();
  vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 256, 44100};
  ASSERT_EQ(inst->processor()->setupProcessing(&setup), vst3::kResultOk);
  EXPECT_EQ(inst->processor()->getLatencySamples(), 55u);
  setParam(*inst, 65536, 1);  // bypass
  ASSERT_TRUE(inst->start(44100, 256, 2));
  // Set-up is refused while processing runs.
  EXPECT_EQ(inst->processor()->setupProcessing(&setup), vst3::kResultFalse);
  vexhost::ParamChanges bypass;
  bypass.add(65536, 1.0);
  std::vector<float> in(1024, 0.0f), outL(1024), outR(1024);
  in[100] = 1.0f;
  ASSERT_TRUE(inst->process({in.data(), in.data()}, {outL.data(), outR.data()}, 1024, &bypass));
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(outR[i], i == 155 ? 1.0f : 0.0f) << i;
}

TEST(BundleAudio, GoldenLacquerLiftsBassAndTrebleAgainstTheMids) {
  auto inst = newInstance();
  vexhost::Message m("vexlo.selectPreset");
  m.attributes().setInt("index", 1);
  ASSERT_TRUE(inst->notify(m));
  ASSERT_TRUE(inst->start(48000, 256, 2));
  // Shelves at 70 Hz and 10 kHz, +8 steps each, the mids 4 steps down.
  const double mid = gainDb(*inst, 48000, 1000);
  EXPECT_NEAR(mid, -4.0, 1.0);
  EXPECT_GT(gainDb(*inst, 48000, 70) - mid, 3.0);
  EXPECT_GT(gainDb(*inst, 48000, 30) - mid, 5.0);
  EXPECT_GT(gainDb(*inst, 48000, 10000) - mid, 3.0);
  EXPECT_GT(gainDb(*inst, 48000, 15000) - mid, 5.0);

  // The first preset leaves the response flat.
  auto flat = newInstance();
  ASSERT_TRUE(flat->start(48000, 256, 2));
  for (double hz : {70.0, 1000.0, 10000.0}) EXPECT_NEAR(gainDb(*flat, 48000, hz), 0.0, 1.5) << hz;
}
