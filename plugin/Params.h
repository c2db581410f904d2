#pragma once
// The 39 parameters: per channel 18, the right channel 18 above its left twin,
// then the three global ones.
#include <string>
#include <vector>

enum EParam {
  kBassShape = 0,
  kBassFreq,
  kBassGain,
  kBassMult,
  kPresence2Freq,
  kPresence2Gain,
  kPresence2Mult,
  kPresence1Freq,
  kPresence1Gain,
  kPresence1Mult,
  kTrebleShape,
  kTrebleFreq,
  kTrebleGain,
  kTrebleMult,
  kHighPass,
  kLowPass,
  kOutput,
  kIn,
  kParamsPerChannel,
  kLinkChannels = 2 * kParamsPerChannel,
  kMidSide,
  kUnit,
  kNumParams
};

namespace iplug {
class IPlugVST3;
}

// The label a host shows and a user preset file stores: "L Bass Gain", "Unit".
std::string paramLabel(int paramIdx);

// Defines all 39 parameters on the framework, in index order.
void defineParameters(iplug::IPlugVST3& plug);
