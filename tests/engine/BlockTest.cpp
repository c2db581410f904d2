/*
 * Tests the engine's oversampling, latency, cross-fade and block loop. preparedEngine builds
 * engines from parameters and a rate. run sends noise through processBlock or the per-sample
 * tqtest::referenceBlock in blocks of random length, and expectSameRun compares two such runs
 * sample by sample.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace tq;
using tqtest::Params;

namespace {

// An exponent of 0 keeps the shipped model's dynExponent. The settings are set before
// updateEngine, so the first preparation designs from them.
std::unique_ptr<Engine> preparedEngine(const Params& p, double fs, double leftExponent = 0, double rightExponent = 0) {
  auto e = std::make_unique<Engine>();
  tqtest::Models m = tqtest::shippedModels();
  if (leftExponent > 0) m.left.dynExponent = leftExponent;
  if (rightExponent > 0) m.right.dynExponent = rightExponent;
  e->settings = readStereoSettings(p);
  updateEngine(*e, m.left, m.right, fs);
  return e;
}

struct RunOutput {
  std::vector<double> left, right;
};

// Runs n frames of two-channel noise through the engine in blocks of varying
// size, with the fast loop or the plain one; changes(frame) may return new
// parameters to apply at the start of a block.
template <typename Changes>
RunOutput run(Engine& e, int n, bool fast, Changes changes, uint64_t seed = 7) {
  // Both runs of a comparison use the same seed, so the fast and the plain loop see the same input
  // and the same block boundaries.
  tqtest::Noise noise(seed), sizes(seed + 99);
  RunOutput r{std::vector<double>(n), std::vector<double>(n)};
  std::vector<double> inL(n), inR(n);
  for (int i = 0; i < n; ++i) {
    inL[i] = noise.next(0.8);
    inR[i] = noise.next(0.8);
  }
  int done = 0;
  while (done < n) {
    // Block lengths come from the second noise stream; each is at least 1 and is cut to the frames
    // left.
    const int len = std::min(n - done, 1 + int(std::abs(sizes.next(1.0)) * 600));
    Params p;
    // Each block gets a fresh Params, and refreshDesigns runs only when changes fills it and
    // returns true, at the block's first frame.
    if (changes(done, p)) refreshDesigns(e, readStereoSettings(p));
    const double* in[2] = {inL.data() + done, inR.data() + done};
    double* out[2] = {r.left.data() + done, r.right.data() + done};
    if (fast)
      processBlock(e, in, 2, out, 2, len, nullptr);
    else
      tqtest::referenceBlock(e, in, 2, out, 2, len, nullptr);
    done += len;
  }
  return r;
}

void expectSameRun(const RunOutput& fast, const RunOutput& ref, const char* what) {
  double worst = 0.0;
  int worstAt = -1;
  for (std::size_t i = 0; i < ref.left.size(); ++i)
    for (int c = 0; c < 2; ++c) {
      const double a = c ? fast.right[i] : fast.left[i];
      const double b = c ? ref.right[i] : ref.left[i];
      // A failing ASSERT in this helper ends only the helper, not the calling test.
      ASSERT_TRUE(std::isfinite(a)) << what << " frame " << i;
      // Relative error with the denominator held at 1 or more, so the error is absolute for |b|
      // below 1: a = 0.2000000005 against b = 0.2 gives 5e-10.
      const double err = std::abs(a - b) / std::max(std::abs(b), 1.0);
      if (err > worst) worst = err, worstAt = int(i);
    }
  EXPECT_LE(worst, 1e-9) << what << " worst at frame " << worstAt;
}

}  // namespace

TEST(Oversampling, FilterLengthsLatencyAndFadeByRate) {
  // In the table, factor is 4 below 88.2 kHz, 2 at 88.2 and 96 kHz, and 1 from 176.4 kHz. fade is
  // 2% of the design rate in samples: 4 × 48000 = 192000 gives 3840, and 2 × 88200 = 176400 gives
  // 3528.
  struct Row {
    double fs;
    int factor, taps, latency, fade;
  } rows[] = {
      {32000, 4, 255, 133, 2560}, {41000, 4, 255, 133, 3280}, {44100, 4, 99, 55, 3528}, {48000, 4, 55, 33, 3840},
      {88200, 2, 47, 23, 3528},   {96000, 2, 47, 23, 3840},   {176400, 1, 47, 0, 3528}, {192000, 1, 47, 0, 3840},
  };
  Engine e;
  // The same engine is re-prepared for each row, so every preparation must clear any fade and go
  // back to bank 0.
  for (const Row& r : rows) {
    updateEngine(e, defaultChannel(), defaultChannel(), r.fs);
    EXPECT_EQ(e.stages[0].factor, r.factor) << r.fs;
    EXPECT_EQ(e.stages[1].factor, r.factor) << r.fs;
    EXPECT_EQ(e.stages[0].fir1.length, r.taps) << r.fs;
    EXPECT_EQ(e.stages[0].fir2.length, 25) << r.fs;
    EXPECT_EQ(latencySamples(e), r.latency) << r.fs;
    EXPECT_EQ(e.fadeLength, r.fade) << r.fs;
    EXPECT_EQ(e.designRate, r.factor * r.fs);
    EXPECT_EQ(e.fadeRemaining, 0);
    EXPECT_EQ(e.activeBank, 0);
  }
}

TEST(Oversampling, HalfbandTapsAreSymmetricWithHalfGainAtTheCentre) {
  HalfbandFir f;
  // With 55 taps the centre falls at index 27.
  buildHalfbandTaps(f, 55, 7.0);
  ASSERT_EQ(f.taps.size(), 55u);
  EXPECT_DOUBLE_EQ(f.taps[27], 0.5);
  double sum = 0.0;
  for (int i = 0; i < 55; ++i) {
    EXPECT_NEAR(f.taps[i], f.taps[54 - i], 1e-15);
    sum += f.taps[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-3);  // unity gain at DC once doubled by the interpolator
}

TEST(Latency, ImpulseThroughUpAndDownSamplingPeaksAtTheReportedLatency) {
  for (double fs : {32000.0, 48000.0, 96000.0, 192000.0})
    for (bool fast : {true, false}) {
      Params p = tqtest::busyParams(true);
      // kIn is cleared for both channels: the left at kIn and the right at kParamsPerChannel +
      // kIn.
      p.v[param::kIn] = 0;
      p.v[param::kParamsPerChannel + param::kIn] = 0;
      auto e = preparedEngine(p, fs);
      const int n = 400;
      std::vector<double> in(n, 0.0), outL(n), outR(n);
      in[0] = 1.0;
      const double* ins[1] = {in.data()};
      double* outs[2] = {outL.data(), outR.data()};
      if (fast)
        processBlock(*e, ins, 1, outs, 2, n, nullptr);
      else
        tqtest::referenceBlock(*e, ins, 1, outs, 2, n, nullptr);
      const auto peak = std::max_element(outL.begin(), outL.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
      EXPECT_EQ(peak - outL.begin(), latencySamples(*e)) << fs << (fast ? " fast" : " plain");
      EXPECT_GT(*peak, 0.5) << fs;
      EXPECT_EQ(outL, outR);
    }
}

TEST(CrossFade, MovesLinearlyAndASecondChangeKeepsTheCount) {
  // Clean model, bands out: each bank is a pure gain, so a constant input shows the fade.
  Params p;
  p.v[param::kUnit] = 0;
  auto e = preparedEngine(p, 48000);
  // Reads each channel's output gain from a bank; with the bands out, that gain is the whole
  // response.
  auto gains = [&](int bank) { return std::array<double, 2>{e->designs[bank][0].outputGain, e->designs[bank][1].outputGain}; };
  const auto g0 = gains(0);
  const int F = e->fadeLength;
  p.both(param::kOutput, 6);
  refreshDesigns(*e, readStereoSettings(p));
  // The new design goes into bank 1, and the fade starts at its full length.
  ASSERT_EQ(e->fadeRemaining, F);
  const auto g1 = gains(1);
  auto g2 = g1;
  for (int k = 0; k < F; ++k) {
    if (k == F / 4) {
      p.both(param::kOutput, -4);
      refreshDesigns(*e, readStereoSettings(p));
      EXPECT_EQ(e->fadeRemaining, F - k);  // not restarted
      g2 = gains(1);
    }
    double y[2] = {1.0, 1.0};
    // w is the old bank's weight, falling from 1: with F = 3840 at 48 kHz, k = 960 gives 0.75.
    const double w = double(F - k) / F;
    processSubSample(*e, y[0], y[1]);
    for (int c = 0; c < 2; ++c)
      ASSERT_NEAR(y[c], g0[c] * w + (k < F / 4 ? g1[c] : g2[c]) * (1 - w), 1e-12) << k;
  }
  EXPECT_EQ(e->fadeRemaining, 0);
  EXPECT_EQ(e->activeBank, 1);
  // Once the fade is over, one more sub-sample gives bank 1's gain alone.
  double L = 1.0, R = 1.0;
  processSubSample(*e, L, R);
  EXPECT_NEAR(L, g2[0], 1e-12);
  EXPECT_NEAR(R, g2[1], 1e-12);
}

TEST(BlockLoop, ChannelCounts) {
  struct Case {
    const char* what;
    int nIn, nOut;
    bool midSide;
  } cases[] = {
      {"mono in, stereo out", 1, 2, false},
      {"mono in, mid/side: side is silent", 1, 2, true},
      {"one output", 2, 1, false},
      {"three outputs", 2, 3, false},
      {"four outputs", 2, 4, true},
  };
  for (const Case& c : cases) {
    auto e = preparedEngine(tqtest::busyParams(true, c.midSide, true), 48000);
    const int n = 777;
    tqtest::Noise noise(3);
    std::vector<double> a(n), b(n);
    for (int i = 0; i < n; ++i) a[i] = noise.next(0.5), b[i] = noise.next(0.5);
    // Every output, used or not, starts at 123, so any buffer the engine leaves alone shows it.
    std::vector<std::vector<double>> out(5, std::vector<double>(n, 123.0));
    const double* ins[2] = {a.data(), b.data()};
    double* outs[5] = {out[0].data(), out[1].data(), out[2].data(), out[3].data(), out[4].data()};
    processBlock(*e, ins, c.nIn, outs, c.nOut, n, nullptr);
    if (c.nIn == 1) {
      // Both channels see input 0.
      auto twin = preparedEngine(tqtest::busyParams(true, c.midSide, true), 48000);
      std::vector<double> l(n), r(n);
      const double* same[2] = {a.data(), a.data()};
      double* twinOut[2] = {l.data(), r.data()};
      processBlock(*twin, same, 2, twinOut, 2, n, nullptr);
      EXPECT_EQ(out[0], l) << c.what;
      EXPECT_EQ(out[1], r) << c.what;
    }
    if (c.nOut == 1) {
      EXPECT_EQ(out[1], std::vector<double>(n, 123.0)) << c.what;
    }
    // Outputs past the second copy output 0.
    for (int o = 2; o < c.nOut; ++o) EXPECT_EQ(out[o], out[0]) << c.what << " output " << o;
    // The first buffer beyond nOut must stay untouched.
    EXPECT_EQ(out[c.nOut], std::vector<double>(n, 123.0)) << c.what;
    EXPECT_NE(out[0], a) << c.what;
  }
}

TEST(BlockLoop, MidSideUsesTheLeftModelForMidAndTheRightForSide) {
  auto e = preparedEngine(tqtest::busyParams(true, true, true), 48000);
  // The third busyParams argument links the channels, so their settings are equal.
  EXPECT_TRUE(sameSettings(e->settings.left, e->settings.right));
  EXPECT_TRUE(e->bankMidSide[0]);
  // Same settings, different models: the two designs differ.
  EXPECT_NE(e->designs[0][0].sections[3].b0, e->designs[0][1].sections[3].b0);
}

TEST(BlockLoop, InputOutsideTheSaneRangeIsProcessedAsSilence) {
  // Each dirty sample against a clean run holding what the engine should take
  // in its place: silence beyond the ceiling, the sample itself up to it.
  const double inf = std::numeric_limits<double>::infinity();
  struct Sample {
    double dirty, taken;
  } samples[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0.0},
      {inf, 0.0},
      {-inf, 0.0},
      {1e30, 0.0},
      {-1e30, 0.0},
      {1e300, 0.0},
      {-std::numeric_limits<double>::max(), 0.0},
      {std::nextafter(kInputCeiling, inf), 0.0},
      {kInputCeiling, kInputCeiling},
      {-kInputCeiling, -kInputCeiling},
      {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()},
  };
  const int n = 4000;
  tqtest::Noise noise(5);
  std::vector<double> clean(n), dirty(n);
  for (int i = 0; i < n; ++i) clean[i] = dirty[i] = noise.next(0.7);
  int k = 0;
  // Placements at 100, 431 and so on up to 3741 make 12, so each of the 11 kinds is used at least
  // once, which the assert checks.
  for (int i = 100; i < n; i += 331, ++k) {
    const Sample& s = samples[k % std::size(samples)];
    dirty[i] = s.dirty;
    clean[i] = s.taken;
  }
  ASSERT_GE(k, int(std::size(samples)));
  std::vector<double> a(n), b(n), c(n), d(n);
  for (bool fast : {true, false}) {
    // Fresh engines for each loop, so the dirty and the clean run start from the same state.
    auto e1 = preparedEngine(tqtest::busyParams(true), 44100);
    auto e2 = preparedEngine(tqtest::busyParams(true), 44100);
    const double* in1[2] = {dirty.data(), dirty.data()};
    const double* in2[2] = {clean.data(), clean.data()};
    double* out1[2] = {a.data(), b.data()};
    double* out2[2] = {c.data(), d.data()};
    if (fast) {
      processBlock(*e1, in1, 2, out1, 2, n, nullptr);
      processBlock(*e2, in2, 2, out2, 2, n, nullptr);
    } else {
      tqtest::referenceBlock(*e1, in1, 2, out1, 2, n, nullptr);
      tqtest::referenceBlock(*e2, in2, 2, out2, 2, n, nullptr);
    }
    EXPECT_EQ(a, c) << (fast ? "fast" : "plain");
    EXPECT_EQ(b, d) << (fast ? "fast" : "plain");
    for (double y : a) ASSERT_TRUE(std::isfinite(y));
  }
}

TEST(BlockLoop, OddHostRatesGiveFiniteOutput) {
  // Rates down to 1 Hz put the design frequencies at or above Nyquist; here the output need only
  // stay finite.
  for (double fs : {1234.5678, 100.0, 7.0, 1.0}) {
    auto e = preparedEngine(tqtest::busyParams(true), fs);
    const RunOutput r = run(*e, 4000, true, [](int, Params&) { return false; });
    for (double y : r.left) ASSERT_TRUE(std::isfinite(y)) << fs;
    for (double y : r.right) ASSERT_TRUE(std::isfinite(y)) << fs;
  }
}

TEST(BlockLoop, RePreparingForANewRateChangesTheLatency) {
  Engine e;
  for (double unusable : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    updateEngine(e, defaultChannel(), defaultChannel(), unusable);
    // 0, -1 and NaN are not usable rates, and the engine then prepares as for 48 kHz: a design
    // rate of 4 × 48000 and 55 taps, as in the 48000 row.
    EXPECT_EQ(e.designRate, 4 * 48000.0);
    EXPECT_EQ(e.stages[0].fir1.length, 55);
  }
  updateEngine(e, defaultChannel(), defaultChannel(), 48000);
  // These match the 48000 and 96000 rows of the rate table.
  EXPECT_EQ(latencySamples(e), 33);
  updateEngine(e, defaultChannel(), defaultChannel(), 96000);
  EXPECT_EQ(latencySamples(e), 23);
  EXPECT_EQ(e.fadeLength, 3840);
}

// The fast block loop against the plain per-sample routines on a long noise
// run, in every configuration: within 1e-9 relative (absolute below 1).
TEST(BlockLoop, MatchesThePlainRoutines) {
  struct Config {
    const char* what;
    double fs;
    Params params;
    bool changes;  // settings change every so often (cross-fades, some overlapping)
    double exponents[2] = {0, 0};  // level-law exponents other than the shipped ones
  };
  Params inOff = tqtest::busyParams(true);
  inOff.v[param::kIn] = 0;
  const Config configs[] = {
      {"character 48k", 48000, tqtest::busyParams(true), false},
      {"clean 48k", 48000, tqtest::busyParams(false), false},
      {"character mid/side 44.1k", 44100, tqtest::busyParams(true, true), false},
      {"linked mid/side clean 96k", 96000, tqtest::busyParams(false, true, true), false},
      {"left in off 48k", 48000, inOff, false},
      {"character 32k with fades", 32000, tqtest::busyParams(true), true},
      {"character 192k with fades", 192000, tqtest::busyParams(true), true},
      {"clean 88.2k with fades", 88200, tqtest::busyParams(false), true},
      {"level law linear", 48000, tqtest::busyParams(true), false, {1.0, 1.0}},
      {"level law of two exponents", 96000, tqtest::busyParams(true, true), true, {1.5, 2.0}},
  };
  for (const Config& c : configs) {
    // Both engines get the same parameters and exponents, so only the loop differs between them.
    auto fastEngine = preparedEngine(c.params, c.fs, c.exponents[0], c.exponents[1]);
    auto plainEngine = preparedEngine(c.params, c.fs, c.exponents[0], c.exponents[1]);
    const int n = 60000;
    auto changes = [&](int frame, Params& p) {
      if (!c.changes) return false;
      // Changes are offered only at block starts within the first 600 frames of each 1500, so
      // several short blocks in one window give back-to-back changes. At frame 3200: phase 2 and
      // 3200 % 1500 = 200, so busyParams(true, true, false), bass gain 14 % 21 - 10 = 4, treble
      // shape 0 and kIn 1.
      const int phase = frame / 1500;
      if (frame % 1500 > 600) return false;
      p = tqtest::busyParams(phase % 3 != 1, phase % 4 == 2, phase % 5 == 3);
      p.both(param::kBassGain, (phase * 7) % 21 - 10);
      p.both(param::kTrebleShape, phase % 2);
      p.v[param::kIn] = phase % 6 == 5 ? 0 : 1;
      return true;
    };
    const RunOutput fast = run(*fastEngine, n, true, changes);
    const RunOutput plain = run(*plainEngine, n, false, changes);
    expectSameRun(fast, plain, c.what);
  }
}
