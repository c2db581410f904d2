#include "Params.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "FreqLists.h"
#include "IPlugVST3.h"
#include "SkinTable.h"

namespace {

const char* const kChannelNames[kParamsPerChannel] = {
    "Bass Shape",      "Bass Freq",  "Bass Gain",       "Bass Mult",       "Presence 2 Freq", "Presence 2 Gain",
    "Presence 2 Mult", "Presence 1 Freq", "Presence 1 Gain", "Presence 1 Mult", "Treble Shape", "Treble Freq",
    "Treble Gain",     "Treble Mult", "High Pass",       "Low Pass",        "Output",          "In"};

const std::vector<std::string> kShapeTexts = {"Shelf", "Bell"};
const std::vector<std::string> kMultTexts = {"x1", "Out", "x1.5"};

// The hertz a typed frequency stands for: a number with an optional sign and
// unit (Hz, kHz or k). A bare number is in the list's own unit; on a list
// shown in kilohertz a bare 100 or more can only mean hertz. NaN when it is none.
double typedHz(const std::string& text, bool listInKilohertz) {
  double value = 0.0;
  std::string_view unit;
  if (!iplug::ReadTypedNumber(text, value, unit, std::chars_format::general) || !(value > 0.0)) return std::nan("");
  if (unit.empty()) return listInKilohertz && value < 100.0 ? value * 1000.0 : value;
  if (iplug::SameIgnoringCase(unit, "hz")) return value;
  if (iplug::SameIgnoringCase(unit, "khz") || iplug::SameIgnoringCase(unit, "k")) return value * 1000.0;
  return std::nan("");
}

// Reads a typed frequency as the choice whose nominal frequency is nearest on
// the frequency scale; "OUT" is chosen by its text alone. choiceHz holds each
// choice's hertz, NaN for "OUT".
iplug::IParam::ChoiceReader frequencyReader(std::vector<double> choiceHz, bool listInKilohertz) {
  return [choiceHz = std::move(choiceHz), listInKilohertz](const std::string& text) {
    const double hz = typedHz(text, listInKilohertz);
    if (std::isnan(hz)) return -1;
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < choiceHz.size(); ++i) {
      if (std::isnan(choiceHz[i])) continue;
      const double distance = std::fabs(std::log(hz / choiceHz[i]));
      if (distance < bestDistance) {
        bestDistance = distance;
        best = static_cast<int>(i);
      }
    }
    return best;
  };
}

// Each choice's nominal hertz from a list of them, NaN where the text is "OUT".
// The band lists have no entry for their "OUT" choice, hence the offset.
std::vector<double> choiceHz(const std::vector<std::string>& texts, const std::vector<float>& hz, size_t offset) {
  std::vector<double> out(texts.size(), std::nan(""));
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] != "OUT" && i >= offset && i - offset < hz.size()) out[i] = hz[i - offset];
  return out;
}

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

    def(kBassFreq)->SetChoiceReader(frequencyReader(choiceHz(bassFreqTexts, bandFreqHz[0], 1), false));
    def(kPresence2Freq)->SetChoiceReader(frequencyReader(choiceHz(presence2FreqTexts, bandFreqHz[1], 1), true));
    def(kPresence1Freq)->SetChoiceReader(frequencyReader(choiceHz(presence1FreqTexts, bandFreqHz[2], 1), true));
    def(kTrebleFreq)->SetChoiceReader(frequencyReader(choiceHz(trebleFreqTexts, bandFreqHz[3], 1), true));
    def(kHighPass)->SetChoiceReader(frequencyReader(choiceHz(highPassTexts, highPassHz, 0), false));
    def(kLowPass)->SetChoiceReader(frequencyReader(choiceHz(lowPassTexts, lowPassHz, 0), true));
  }
  plug.GetParam(kLinkChannels)->InitBool("Link Channels", true);
  plug.GetParam(kMidSide)->InitBool("Mid/Side", false);
  plug.GetParam(kUnit)->InitEnum("Unit", 0, {"Clean", "Character"});
}
