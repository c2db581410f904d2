/*
 * Turns the host's plain parameter values into the integer steps and flags of StereoSettings, and
 * compares two such settings field by field. Every read goes through readNearest, which rounds a
 * finite value and otherwise substitutes the parameter's rounded default. So readStep, readFlag
 * and the band and channel readers never convert NaN or infinity; readStereoSettings builds on
 * readChannelSettings, which builds on readBandSetting.
 */
#include "tq/Settings.h"

#include <algorithm>
#include <cmath>

namespace tq {

namespace param {
// Indices 36 to 38 are the unit-wide switches, with linking on by default; any index below 0 or
// above 38 gives 0. The rest map onto one channel's layout by index % 18, so the right channel (18
// to 35) shares the left's defaults.
double defaultValue(int index) {
  if (index == kLinkChannels) return 1.0;
  if (index == kMidSide || index == kUnit) return 0.0;
  if (index < 0 || index >= kLinkChannels) return 0.0;
  switch (index % kParamsPerChannel) {
    case kBassMult:
    case kPresence2Mult:
    case kPresence1Mult:
    case kTrebleMult:
    case kIn:
      return 1.0;
    case kLowPass:
      return 10.0;
    default:
      return 0.0;
  }
}
}  // namespace param

namespace {

struct Read {
  bool finite;
  double nearest;  // rounded value, or the rounded default when not finite
};

Read readNearest(const ParamReader& params, int index) {
  const double v = params.paramValue(index);
  if (std::isfinite(v)) return {true, std::round(v)};
  return {false, std::round(param::defaultValue(index))};
}

// Rounds before testing, so 0.4 reads false, 0.6 reads true and any negative value reads false.
bool readFlag(const ParamReader& params, int index) {
  const Read r = readNearest(params, index);
  return r.nearest > 0.0;
}

}  // namespace

int32_t readStep(const ParamReader& params, int index, int32_t lo, int32_t hi) {
  const Read r = readNearest(params, index);
  // The fallback default is returned unclamped, so keeping it within lo..hi is defaultValue's job.
  if (!r.finite) return static_cast<int32_t>(r.nearest);
  return static_cast<int32_t>(std::clamp(r.nearest, double(lo), double(hi)));
}

BandSetting readBandSetting(const ParamReader& params, int channel, int freqOffset, int gainOffset,
                            int multOffset, int shapeOffset, int32_t maxFreqIndex) {
  const int base = channel * param::kParamsPerChannel;
  BandSetting b;
  b.bell = shapeOffset < 0 ? true : readFlag(params, base + shapeOffset);
  b.freqIndex = readStep(params, base + freqOffset, 0, maxFreqIndex);
  b.gain = readStep(params, base + gainOffset, -10, 10);
  b.mult = readStep(params, base + multOffset, 0, 2);
  return b;
}

ChannelSettings readChannelSettings(const ParamReader& params, int channel) {
  using namespace param;
  const int base = channel * kParamsPerChannel;
  ChannelSettings c;
  c.bands[0] = readBandSetting(params, channel, kBassFreq, kBassGain, kBassMult, kBassShape, 7);
  c.bands[1] = readBandSetting(params, channel, kPresence2Freq, kPresence2Gain, kPresence2Mult, -1, 8);
  c.bands[2] = readBandSetting(params, channel, kPresence1Freq, kPresence1Gain, kPresence1Mult, -1, 8);
  c.bands[3] = readBandSetting(params, channel, kTrebleFreq, kTrebleGain, kTrebleMult, kTrebleShape, 8);
  c.highPassIndex = readStep(params, base + kHighPass, 0, 10);
  const int32_t lp = readStep(params, base + kLowPass, 0, 10);
  // The step is reversed: 9 gives index 1 (the highest cutoff), 3 gives 7, and 10 (the default)
  // gives 0.
  c.lowPassIndex = lp < 10 ? 10 - lp : 0;
  c.outputStep = readStep(params, base + kOutput, -10, 10);
  const Read in = readNearest(params, base + kIn);
  // A non-finite value falls back to the default of 1.0, which reads as in.
  c.in = in.finite ? in.nearest > 0.0 : in.nearest == 1.0;
  return c;
}

StereoSettings readStereoSettings(const ParamReader& params) {
  StereoSettings s;
  s.left = readChannelSettings(params, 0);
  // While linked, the right channel's parameters are not read at all. A NaN fails both >= 0.5
  // tests, so it leaves the channels unlinked and mid/side off.
  s.right = params.paramValue(param::kLinkChannels) >= 0.5 ? s.left : readChannelSettings(params, 1);
  s.midSide = params.paramValue(param::kMidSide) >= 0.5;
  // Truncated toward zero; a non-finite value takes the default ("Clean").
  double unit = params.paramValue(param::kUnit);
  if (!std::isfinite(unit)) unit = param::defaultValue(param::kUnit);
  // Truncation maps anything strictly between -1 and 1 to clean: 0.9 and -0.5 are clean, 1.2 is
  // not.
  s.clean = std::trunc(unit) == 0.0;
  return s;
}

namespace {
bool sameBand(const BandSetting& a, const BandSetting& b) {
  return a.freqIndex == b.freqIndex && a.gain == b.gain && a.mult == b.mult && a.bell == b.bell;
}
}  // namespace

bool sameSettings(const ChannelSettings& a, const ChannelSettings& b) {
  for (int k = 0; k < 4; ++k)
    if (!sameBand(a.bands[k], b.bands[k])) return false;
  return a.highPassIndex == b.highPassIndex && a.lowPassIndex == b.lowPassIndex &&
         a.outputStep == b.outputStep && a.in == b.in;
}

bool sameSettings(const StereoSettings& a, const StereoSettings& b) {
  return sameSettings(a.left, b.left) && sameSettings(a.right, b.right) && a.midSide == b.midSide &&
         a.clean == b.clean;
}

}  // namespace tq
