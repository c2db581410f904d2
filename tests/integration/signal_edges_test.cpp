// The signal path's edges through the loaded bundle: samples no audio source
// makes, the highest levels processed as they are, and how long the output
// rings after the input stops.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "BundleFixture.h"
#include "EngineTestSupport.h"

using namespace vexlotest;

namespace {

constexpr int kBlock = 256;

void setParam(vexhost::Instance& inst, vst3::ParamID id, double plain) {
  inst.controller()->setParamNormalized(id, inst.controller()->plainParamToNormalized(id, plain));
}

void applyParams(vexhost::Instance& inst, const tqtest::Params& p) {
  for (int i = 0; i < tq::param::kNumParams; ++i) setParam(inst, static_cast<vst3::ParamID>(i), p.v[i]);
}

// Two channels of samples, 32- or 64-bit, through a started instance in
// blocks; the output is widened to double.
struct Stereo {
  std::vector<double> l, r;
};

template <class Sample>
Stereo run(vexhost::Instance& inst, const std::vector<Sample>& inL, const std::vector<Sample>& inR) {
  const size_t n = inL.size();
  std::vector<Sample> outL(n), outR(n);
  for (size_t pos = 0; pos < n; pos += kBlock) {
    const int len = static_cast<int>(std::min<size_t>(kBlock, n - pos));
    bool ok;
    if constexpr (sizeof(Sample) == sizeof(double))
      ok = inst.process64({inL.data() + pos, inR.data() + pos}, {outL.data() + pos, outR.data() + pos}, len);
    else
      ok = inst.process({inL.data() + pos, inR.data() + pos}, {outL.data() + pos, outR.data() + pos}, len);
    EXPECT_TRUE(ok);
  }
  return {std::vector<double>(outL.begin(), outL.end()), std::vector<double>(outR.begin(), outR.end())};
}

std::vector<double> sine(size_t n, double amp, double hz, double rate) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
  return v;
}

// Blocks of samples no audio source makes, one kind at a time: a value big
// enough to overflow would reset the engine and hide what the others do.
enum Spoil { kHuge, kBeyondAnyLevel, kNotANumber, kSubnormal };

template <class Sample>
void spoil(std::vector<Sample>& v, size_t at, Spoil kind) {
  using limits = std::numeric_limits<Sample>;
  const Sample huge[] = {Sample(1e30), Sample(1e30), Sample(1e30), Sample(-1e30)};
  const Sample beyond[] = {limits::max(), Sample(sizeof(Sample) == sizeof(double) ? 1e300 : -1e38)};
  const Sample nan[] = {limits::quiet_NaN(), limits::infinity(), -limits::infinity()};
  const Sample tiny[] = {limits::denorm_min(), -limits::denorm_min(), limits::min() / 2};
  for (size_t i = 0; i < kBlock; ++i) {
    switch (kind) {
      case kHuge: v[at + i] = huge[i % 4]; break;
      case kBeyondAnyLevel: v[at + i] = beyond[i % 2]; break;
      case kNotANumber: v[at + i] = nan[i % 3]; break;
      case kSubnormal: v[at + i] = tiny[i % 3]; break;
    }
  }
}

template <class Sample>
void expectRecovery(double rate, bool character) {
  const tqtest::Params params = tqtest::busyParams(character);
  auto started = [&] {
    auto inst = newInstance();
    applyParams(*inst, params);
    EXPECT_TRUE(inst->start(rate, kBlock, 2, sizeof(Sample) == sizeof(double)));
    return inst;
  };
  // Program with low and middle frequencies, so the level detector has work.
  const size_t n = static_cast<size_t>(1.3 * rate);
  const std::vector<double> low = sine(n, 0.3, 80, rate), mid = sine(n, 0.2, 1000, rate);
  std::vector<Sample> l(n), r(n);
  for (size_t i = 0; i < n; ++i) l[i] = Sample(low[i] + mid[i]), r[i] = Sample(low[i] - mid[i]);
  const Stereo want = run(*started(), l, r);
  const size_t at = 16 * kBlock;
  const size_t settled = at + 2 * kBlock + static_cast<size_t>(rate);
  for (Spoil kind : {kHuge, kBeyondAnyLevel, kNotANumber, kSubnormal}) {
    SCOPED_TRACE(testing::Message() << "spoilt by kind " << kind);
    std::vector<Sample> badL = l, badR = r;
    spoil(badL, at, kind);
    spoil(badR, at + kBlock / 2, kind);  // the right channel's bad block straddles two host blocks
    const Stereo got = run(*started(), badL, badR);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(got.l[i]) && std::isfinite(got.r[i])) << i;
      if (i >= settled) {
        ASSERT_NEAR(got.l[i], want.l[i], 1e-4) << i;
        ASSERT_NEAR(got.r[i], want.r[i], 1e-4) << i;
      }
    }
  }
}

// Frames after the input stops until the output stays below -120 dBFS.
int measuredRingOut(vexhost::Instance& inst, double rate, int tail) {
  const size_t stop = static_cast<size_t>(0.5 * rate);
  const size_t n = stop + static_cast<size_t>(tail) + static_cast<size_t>(0.2 * rate);
  tqtest::Noise noise(17);
  std::vector<float> l(n, 0.0f), r(n, 0.0f);
  for (size_t i = 0; i < stop; ++i) l[i] = float(noise.next(1.0)), r[i] = float(noise.next(1.0));
  const Stereo out = run(inst, l, r);
  size_t last = stop;
  for (size_t i = stop; i < n; ++i)
    if (std::fabs(out.l[i]) >= 1e-6 || std::fabs(out.r[i]) >= 1e-6) last = i;
  return static_cast<int>(last - stop) + 1;
}

}  // namespace

TEST(SignalEdges, ABadBlockLeavesTheOutputFiniteAndIsForgottenWithinASecond) {
  for (double rate : {48000.0, 192000.0})
    for (bool character : {false, true}) {
      SCOPED_TRACE(testing::Message() << rate << (character ? " character" : " clean"));
      {
        SCOPED_TRACE("32-bit");
        expectRecovery<float>(rate, character);
      }
      {
        SCOPED_TRACE("64-bit");
        expectRecovery<double>(rate, character);
      }
    }
}

TEST(SignalEdges, ThirtyTwoBitOutputIsAlwaysAFiniteFloat) {
  // Bypassed, the host's own samples come back delayed; those a float cannot
  // carry honestly come back as silence.
  auto inst = newInstance();
  setParam(*inst, 65536, 1);
  ASSERT_TRUE(inst->start(48000, kBlock, 2));
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> in(kBlock, 0.25f);
  in[0] = std::numeric_limits<float>::quiet_NaN();
  in[1] = inf;
  in[2] = -inf;
  in[3] = FLT_MAX;
  const Stereo out = run(*inst, in, in);
  const int latency = static_cast<int>(inst->processor()->getLatencySamples());
  for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(out.l[i])) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.l[latency + i], 0.0) << i;
  EXPECT_EQ(out.l[latency + 3], FLT_MAX);
  EXPECT_EQ(out.l[latency + 4], 0.25);
}

TEST(SignalEdges, PlusTwentyFourDbfsIsProcessedAsThePlainRoutinesDo) {
  const tqtest::Models models = tqtest::shippedModels();
  ASSERT_NE(models.left.subHpHz, 0.0);  // the shipped table was read
  const double rate = 48000;
  const double amp = std::pow(10.0, 24.0 / 20.0);
  for (bool character : {false, true}) {
    SCOPED_TRACE(character ? "character" : "clean");
    const tqtest::Params params = tqtest::busyParams(character);
    auto inst = newInstance();
    applyParams(*inst, params);
    ASSERT_TRUE(inst->start(rate, kBlock, 2, true));
    const size_t n = static_cast<size_t>(0.5 * rate);
    const std::vector<double> l = sine(n, amp, 997, rate), r = sine(n, amp, 55, rate);
    const Stereo got = run(*inst, l, r);

    tq::Engine plain;
    plain.settings = tq::readStereoSettings(params);
    tq::updateEngine(plain, models.left, models.right, rate);
    std::vector<double> wantL(n), wantR(n);
    const double* in[2] = {l.data(), r.data()};
    double* out[2] = {wantL.data(), wantR.data()};
    tqtest::referenceBlock(plain, in, 2, out, 2, static_cast<int>(n), nullptr);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(got.l[i], wantL[i], 1e-9 * std::max(1.0, std::fabs(wantL[i]))) << i;
      ASSERT_NEAR(got.r[i], wantR[i], 1e-9 * std::max(1.0, std::fabs(wantR[i]))) << i;
    }
  }
}

TEST(SignalEdges, TheTailCoversTheRingOutAndIsNotMuchLonger) {
  for (double rate : {48000.0, 192000.0})
    for (bool character : {false, true})
      for (int preset = 0; preset <= 8; ++preset) {  // 8: every band busy
        SCOPED_TRACE(testing::Message() << rate << (character ? " character" : " clean") << " preset " << preset);
        auto inst = newInstance();
        if (preset < 8) {
          vexhost::Message m("vexlo.selectPreset");
          m.attributes().setInt("index", preset);
          ASSERT_TRUE(inst->notify(m));
          setParam(*inst, tq::param::kUnit, character ? 1 : 0);
        } else {
          applyParams(*inst, tqtest::busyParams(character));
        }
        ASSERT_TRUE(inst->start(rate, kBlock, 2));
        const int tail = static_cast<int>(inst->processor()->getTailSamples());
        const int latency = static_cast<int>(inst->processor()->getLatencySamples());
        EXPECT_GT(tail, latency);
        const int ringOut = measuredRingOut(*inst, rate, tail);
        EXPECT_LE(ringOut, tail);
        EXPECT_LE(tail, 4 * ringOut + static_cast<int>(rate / 100));  // a few times, give or take 10 ms
      }
}

TEST(SignalEdges, ALongerTailReachesTheHostOnTheIdleTickAndAShorterOneWhenItAsks) {
  auto inst = newInstance();
  ASSERT_TRUE(inst->start(48000, kBlock, 2));
  const uint32_t flat = inst->processor()->getTailSamples();
  inst->idle(100);
  EXPECT_TRUE(inst->handler().restarts.empty());

  // Every band busy rings for longer: one restart, whatever the ticks.
  applyParams(*inst, tqtest::busyParams(false));
  inst->idle(100);
  ASSERT_EQ(inst->handler().restarts, std::vector<int32_t>{vst3::kLatencyChanged});
  const uint32_t busy = inst->processor()->getTailSamples();
  EXPECT_GT(busy, flat);
  inst->stop();
  ASSERT_TRUE(inst->start(48000, kBlock, 2));
  EXPECT_EQ(inst->processor()->getTailSamples(), busy);  // as a fresh preparation finds it

  // Back to flat: the longer tail the host knows is safe, so no restart.
  applyParams(*inst, tqtest::Params{});
  inst->idle(100);
  EXPECT_EQ(inst->handler().restarts.size(), 1u);
  EXPECT_EQ(inst->processor()->getTailSamples(), flat);

  // While inactive, the host reads the tail when it activates.
  inst->stop();
  applyParams(*inst, tqtest::busyParams(false));
  inst->idle(100);
  EXPECT_EQ(inst->handler().restarts.size(), 1u);
}
