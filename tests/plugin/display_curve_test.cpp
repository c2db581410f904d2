// The drawn curve is the sound: the display's response curves against the
// magnitude response measured through the plug-in's own audio path.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "ModelFixture.h"
#include "VXLEQ.h"

using namespace vexlotest;

namespace {

struct Setting {
  int param;
  double value;
};

// Band settings that use every band kind: shelves and bells, cuts and boosts,
// x1 and x1.5, a treble bell at 20 kHz, both filters in.
const std::vector<Setting> kShelves = {{kBassFreq, 3},  {kBassGain, 8},     {kBassMult, 0},  {kTrebleFreq, 5},
                                       {kTrebleGain, 8}, {kTrebleMult, 0},  {kOutput, -4},   {kHighPass, 2},
                                       {kLowPass, 3}};
const std::vector<Setting> kBells = {
    {kBassShape, 1},     {kBassFreq, 5},       {kBassGain, -6},      {kBassMult, 2},      {kPresence2Freq, 4},
    {kPresence2Gain, 7}, {kPresence2Mult, 0},  {kPresence1Freq, 6},  {kPresence1Gain, -9}, {kPresence1Mult, 2},
    {kTrebleShape, 1},   {kTrebleFreq, 8},     {kTrebleGain, 10},    {kTrebleMult, 2},    {kHighPass, 7},
    {kLowPass, 8},       {kOutput, 3}};

// Unlinked: bells on the left, shelves on the right.
std::vector<Setting> unlinked() {
  std::vector<Setting> s = kBells;
  for (const Setting& r : kShelves) s.push_back({r.param + kParamsPerChannel, r.value});
  s.push_back({kLinkChannels, 0});
  return s;
}
const std::vector<Setting> kUnlinked = unlinked();

struct Measured {
  std::vector<float> hz;
  std::vector<double> left, right;  // dB
};

// The impulse response of both outputs, the impulse placed after a lead-in
// longer than the latency so the oversampling filters' pre-ringing is kept,
// read at each frequency by a direct Fourier sum.
Measured measure(VXLEQ& plug, double rate, const std::vector<float>& hz) {
  constexpr double kLevel = 1e-3;  // low enough to leave the level-dependent stages at rest
  const int lead = 1024;
  EXPECT_LT(plug.GetLatency(), lead);
  const int n = lead + static_cast<int>(3 * rate);
  std::vector<double> in(static_cast<size_t>(n), 0.0), outL(static_cast<size_t>(n)), outR(static_cast<size_t>(n));
  in[lead] = kLevel;
  const int block = 512;
  for (int pos = 0; pos < n; pos += block) {
    const int m = std::min(block, n - pos);
    double* ins[2] = {in.data() + pos, in.data() + pos};
    double* outs[2] = {outL.data() + pos, outR.data() + pos};
    plug.ProcessBlock(ins, outs, m);
  }
  Measured r{hz, {}, {}};
  for (float f : hz) {
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    std::complex<double> z = 1.0, sumL = 0.0, sumR = 0.0;
    for (int i = lead; i < n; ++i) {
      sumL += outL[static_cast<size_t>(i)] * z;
      sumR += outR[static_cast<size_t>(i)] * z;
      z *= step;
      if ((i & 1023) == 0) z /= std::abs(z);  // keep the phasor on the unit circle
    }
    r.left.push_back(20 * std::log10(std::abs(sumL) / kLevel));
    r.right.push_back(20 * std::log10(std::abs(sumR) / kLevel));
  }
  return r;
}

std::vector<float> logSpaced(float lo, float hi, int count) {
  std::vector<float> hz;
  for (int i = 0; i < count; ++i)
    hz.push_back(static_cast<float>(lo * std::pow(hi / lo, static_cast<double>(i) / (count - 1))));
  return hz;
}

}  // namespace

TEST(DisplayCurve, TheDrawnCurveIsTheSound) {
  useShippedModels();
  struct Case {
    const char* name;
    int unit;          // 0 Clean, 1 Character
    float fromHz;      // Character's level-dependent high-pass is not drawn
    double tolerance;  // dB
  };
  const Case cases[] = {{"clean", 0, 20.f, 0.01}, {"character", 1, 100.f, 0.02}};
  for (const Case& c : cases) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
      for (const auto& [what, settings] : {std::pair{"shelves", &kShelves}, std::pair{"bells", &kBells},
                                           std::pair{"unlinked", &kUnlinked}}) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " " << what);
        VXLEQ* plug = new VXLEQ(iplug::InstanceInfo{});
        ASSERT_TRUE(plug->modelsInstalled());
        plug->SetSampleRate(rate);
        plug->SetChannelConnections(2, 2);
        for (const Setting& s : *settings) plug->GetParam(s.param)->Set(s.value);
        plug->GetParam(kUnit)->Set(c.unit);
        plug->OnReset();

        const std::vector<float> hz = logSpaced(c.fromHz, 20000.f, 48);
        const DisplayConfig config = plug->makeDisplayConfig();
        std::vector<float> curveL, curveR;
        config.curveA(0, hz, curveL);
        config.curveA(1, hz, curveR);  // linked: the left settings through the right model
        const Measured m = measure(*plug, rate, hz);
        double worst = 0;
        for (size_t i = 0; i < hz.size(); ++i) {
          EXPECT_NEAR(curveL[i], m.left[i], c.tolerance) << hz[i] << " Hz, left";
          EXPECT_NEAR(curveR[i], m.right[i], c.tolerance) << hz[i] << " Hz, right";
          worst = std::max({worst, std::fabs(curveL[i] - m.left[i]), std::fabs(curveR[i] - m.right[i])});
        }
        // The settings shape the response by many dB, so agreement is not a flat-line accident.
        EXPECT_GT(*std::max_element(curveL.begin(), curveL.end()) - *std::min_element(curveL.begin(), curveL.end()),
                  3.f);
        RecordProperty(std::string(c.name) + "_" + std::to_string(static_cast<int>(rate)) + "_" + what,
                       std::to_string(worst));
        plug->release();
      }
    }
  }
}
