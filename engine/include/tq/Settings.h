#pragma once
// One channel's parameters reduced to integers and flags, cheap to copy and
// compare, so that filters are redesigned only when something really changed.
#include <cstdint>

namespace tq {

// Parameter indices as the plug-in defines them: per channel 18, the right
// channel 18 above the left, then the three unit-wide switches.
namespace param {
inline constexpr int kBassShape = 0, kBassFreq = 1, kBassGain = 2, kBassMult = 3;
inline constexpr int kPresence2Freq = 4, kPresence2Gain = 5, kPresence2Mult = 6;
inline constexpr int kPresence1Freq = 7, kPresence1Gain = 8, kPresence1Mult = 9;
inline constexpr int kTrebleShape = 10, kTrebleFreq = 11, kTrebleGain = 12, kTrebleMult = 13;
inline constexpr int kHighPass = 14, kLowPass = 15, kOutput = 16, kIn = 17;
inline constexpr int kParamsPerChannel = 18;
inline constexpr int kLinkChannels = 36, kMidSide = 37, kUnit = 38;
inline constexpr int kNumParams = 39;
// Default plain value of every parameter, by index.
double defaultValue(int index);
}  // namespace param

// Lets the engine read plain parameter values without knowing the framework.
class ParamReader {
 public:
  virtual ~ParamReader() = default;
  virtual double paramValue(int index) const = 0;
};

struct BandSetting {
  int32_t freqIndex = 0;  // 0 = band out
  int32_t gain = 0;       // -10..10
  int32_t mult = 1;       // 0 "x1", 1 "Out", 2 "x1.5"
  bool bell = false;
};

struct ChannelSettings {
  BandSetting bands[4];  // bass, presence 2, presence 1, treble
  int32_t highPassIndex = 0;
  int32_t lowPassIndex = 0;  // reversed: 1 is the highest cutoff
  int32_t outputStep = 0;
  bool in = true;
};

struct StereoSettings {
  ChannelSettings left;
  ChannelSettings right;
  bool midSide = false;
  bool clean = false;
};

// Parameter value -> nearest whole step, clamped to lo..hi. A NaN or an
// infinity falls back to the parameter's default, rounded and not clamped,
// so nothing non-finite is ever converted to an integer.
int32_t readStep(const ParamReader& params, int index, int32_t lo, int32_t hi);

// shapeOffset < 0: the band has no shape switch and is always a bell.
BandSetting readBandSetting(const ParamReader& params, int channel, int freqOffset, int gainOffset,
                            int multOffset, int shapeOffset, int32_t maxFreqIndex);
ChannelSettings readChannelSettings(const ParamReader& params, int channel);
// Left, right (the left again while linked), mid/side and clean.
StereoSettings readStereoSettings(const ParamReader& params);

bool sameSettings(const ChannelSettings& a, const ChannelSettings& b);
bool sameSettings(const StereoSettings& a, const StereoSettings& b);

}  // namespace tq
