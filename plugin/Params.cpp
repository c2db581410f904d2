#include "Params.h"

#include "FreqLists.h"
#include "IPlugVST3.h"

namespace {

const char* const kChannelNames[kParamsPerChannel] = {
    "Bass Shape",      "Bass Freq",  "Bass Gain",       "Bass Mult",       "Presence 2 Freq", "Presence 2 Gain",
    "Presence 2 Mult", "Presence 1 Freq", "Presence 1 Gain", "Presence 1 Mult", "Treble Shape", "Treble Freq",
    "Treble Gain",     "Treble Mult", "High Pass",       "Low Pass",        "Output",          "In"};

const std::vector<std::string> kShapeTexts = {"Shelf", "Bell"};
const std::vector<std::string> kMultTexts = {"x1", "Out", "x1.5"};

}  // namespace

std::string paramLabel(int paramIdx) {
  if (paramIdx >= 0 && paramIdx < kLinkChannels)
    return std::string(paramIdx < kParamsPerChannel ? "L " : "R ") + kChannelNames[paramIdx % kParamsPerChannel];
  switch (paramIdx) {
    case kLinkChannels: return "Link Channels";
    case kMidSide: return "Mid/Side";
    case kUnit: return "Unit";
    default: return "";
  }
}

void defineParameters(iplug::IPlugVST3& plug) {
  for (int ch = 0; ch < 2; ++ch) {
    const int base = ch * kParamsPerChannel;
    auto def = [&](int idx) { return plug.GetParam(base + idx); };
    auto label = [&](int idx) { return paramLabel(base + idx); };
    def(kBassShape)->InitEnum(label(kBassShape).c_str(), 0, kShapeTexts);
    def(kBassFreq)->InitEnum(label(kBassFreq).c_str(), 0, bassFreqTexts);
    def(kBassGain)->InitInt(label(kBassGain).c_str(), 0, -10, 10);
    def(kBassMult)->InitEnum(label(kBassMult).c_str(), 1, kMultTexts);
    def(kPresence2Freq)->InitEnum(label(kPresence2Freq).c_str(), 0, presence2FreqTexts);
    def(kPresence2Gain)->InitInt(label(kPresence2Gain).c_str(), 0, -10, 10);
    def(kPresence2Mult)->InitEnum(label(kPresence2Mult).c_str(), 1, kMultTexts);
    def(kPresence1Freq)->InitEnum(label(kPresence1Freq).c_str(), 0, presence1FreqTexts);
    def(kPresence1Gain)->InitInt(label(kPresence1Gain).c_str(), 0, -10, 10);
    def(kPresence1Mult)->InitEnum(label(kPresence1Mult).c_str(), 1, kMultTexts);
    def(kTrebleShape)->InitEnum(label(kTrebleShape).c_str(), 0, kShapeTexts);
    def(kTrebleFreq)->InitEnum(label(kTrebleFreq).c_str(), 0, trebleFreqTexts);
    def(kTrebleGain)->InitInt(label(kTrebleGain).c_str(), 0, -10, 10);
    def(kTrebleMult)->InitEnum(label(kTrebleMult).c_str(), 1, kMultTexts);
    def(kHighPass)->InitEnum(label(kHighPass).c_str(), 0, highPassTexts);
    def(kLowPass)->InitEnum(label(kLowPass).c_str(), 10, lowPassTexts);
    def(kOutput)->InitInt(label(kOutput).c_str(), 0, -10, 10);
    def(kIn)->InitBool(label(kIn).c_str(), true);
  }
  plug.GetParam(kLinkChannels)->InitBool("Link Channels", true);
  plug.GetParam(kMidSide)->InitBool("Mid/Side", false);
  plug.GetParam(kUnit)->InitEnum("Unit", 0, {"Clean", "Character"});
}
