// The plug-in side of the display: curves, nodes, readouts and node edits.
// Everything here runs on the main thread; displayLock guards the design
// cache and the node-frequency cache and is never held across both.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>

#include "DisplayText.h"
#include "IControl.h"
#include "IGraphics.h"
#include "SkinTable.h"
#include "VXLEQ.h"

namespace {

// Each channel has six nodes: four bands, then the high-pass and the low-pass. A node id is
// channel * 6 + kind, so ids 0..11 cover both channels.
constexpr int kNodesPerChannel = 6;
constexpr int kHighPassKind = 4;
constexpr int kLowPassKind = 5;
// Filter choices run 0..10. High-pass 0 and low-pass 10 are the OUT settings.
constexpr int kFilterChoices = 11;
constexpr int kLowPassOut = 10;

// Entries 0..3 follow bandParams and the bands[] order of the settings; entries 4 and 5 are the
// two filter kinds.
const char* const nodeNames[kNodesPerChannel] = {"BASS", "PRES 2", "PRES 1", "TREBLE", "HPF", "LPF"};

// These are parameter offsets, added to a channel's base index (channel * kParamsPerChannel).
struct BandParams {
  int freq, gain, mult, shape;  // shape -1: the band has none
};
constexpr BandParams bandParams[4] = {{kBassFreq, kBassGain, kBassMult, kBassShape},
                                      {kPresence2Freq, kPresence2Gain, kPresence2Mult, -1},
                                      {kPresence1Freq, kPresence1Gain, kPresence1Mult, -1},
                                      {kTrebleFreq, kTrebleGain, kTrebleMult, kTrebleShape}};

// Ids 0..11 are valid, which covers two channels of kNodesPerChannel.
bool validNode(int node) { return node >= 0 && node < 2 * kNodesPerChannel; }

// The design's linear response at f for rate R. Only the drawn sections: the
// harmonic pre-filter, the level-dependent high-pass and the harmonic terms
// are left out.
std::complex<double> sectionResponse(const tq::ChannelDesign& design, double f, double R) {
  // A switched-out channel draws flat at 0 dB.
  if (!design.in) return 1.0;
  // This is the angular frequency in radians per sample, the form each section response takes.
  const double w = 2.0 * std::numbers::pi * f / R;
  std::complex<double> h = design.bandMakeup * design.outputGain * design.colourGain;
  for (int i = 0; i < tq::kHarmonicSection; ++i) h *= tq::sectionResponse(design.sections[i], w);
  return h;
}

// Level in dB at f, evaluated no higher than 0.49 R; a null reads as -180 dB.
float levelDb(const tq::ChannelDesign& design, double f, double R) {
  // The frequency is clamped below Nyquist; at R = 96000 a request for 48000 Hz is evaluated at
  // 47040 Hz. The 1e-9 floor gives 20 * log10(1e-9) = -180 dB.
  const std::complex<double> h = sectionResponse(design, std::min(f, 0.49 * R), R);
  return static_cast<float>(20.0 * std::log10(std::max(std::abs(h), 1e-9)));
}

// Index of the entry nearest to hz on a log scale; the lower index wins a tie.
int nearestChoice(const float* list, int count, float hz) {
  // Distance is measured as a ratio, not a difference. For hz 150 against {100, 200}: |ln 1.5| =
  // 0.405 and |ln 0.75| = 0.288, so index 1 wins. The strict < keeps the first of equal distances.
  float best = 1e9f;
  int index = 0;
  for (int i = 0; i < count; ++i) {
    const float d = std::fabs(std::log(hz / list[i]));
    if (d < best) {
      best = d;
      index = i;
    }
  }
  return index;
}

std::string suffix(int channel, bool midSide) {
  if (midSide) return channel == 0 ? " M" : " S";
  return channel == 0 ? " L" : " R";
}

}  // namespace

// The % test also holds for negative steps: -3 % 2 is -1, so -3 with modern labels reads "-1.5".
std::string displayGainText(int step, bool modernLabels) {
  char text[16];
  if (step == 0) std::snprintf(text, sizeof text, "0");
  else if (!modernLabels) std::snprintf(text, sizeof text, "%+d", step);
  else if (step % 2 != 0) std::snprintf(text, sizeof text, "%+.1f", step * 0.5);
  else std::snprintf(text, sizeof text, "%+d", step / 2);
  return text;
}

// ---------------------------------------------------------------- curves

double VXLEQ::displayDesignRate() const {
  const double host = GetSampleRate();
  // A host rate of 1000 or less counts as no rate, and 48000 is used instead. The design rate R is
  // that rate times the oversampling factor chosen for it.
  const double r = host > 1000.0 ? host : 48000.0;
  return r * tq::oversamplingFactorFor(r);
}

void VXLEQ::loadDisplayModel(int channel, bool clean, tq::Channel& out) const {
  // Channel 0 or below takes the left model; any other channel takes the right one.
  out = channel <= 0 ? modelL : modelR;
  if (clean) out = tq::cleanVariant(out);
}

tq::ChannelDesign VXLEQ::cachedDisplayDesign(int channel, const tq::ChannelSettings& settings, double R) {
  // The lock is held for the whole lookup and redesign, and the design is returned by copy, so
  // callers never hold a reference into the cache.
  std::lock_guard<std::mutex> lock(displayLock);
  const bool clean = choiceOf(kUnit) == 0;
  // There is one entry per channel. A hit needs the same rate, the same clean flag and equal
  // settings; anything else redesigns in place.
  DisplayDesignEntry& entry = designCache[channel <= 0 ? 0 : 1];
  if (entry.valid && entry.rate == R && entry.clean == clean && tq::sameSettings(entry.settings, settings))
    return entry.design;
  tq::Channel model = tq::defaultChannel();
  // Unit is read once: the host may change it meanwhile, and the model and
  // the cache key must agree.
  loadDisplayModel(channel, clean, model);
  tq::designChannel(entry.design, model, settings, clean, R);
  entry.settings = settings;
  entry.rate = R;
  entry.clean = clean;
  entry.valid = true;
  return entry.design;
}

float VXLEQ::displayLevel(int channel, const tq::ChannelSettings& settings, float hz) {
  // Without a model, every level reads 0 dB.
  if (!modelInstalled) return 0.f;
  const double R = displayDesignRate();
  const tq::ChannelDesign design = cachedDisplayDesign(channel, settings, R);
  return levelDb(design, hz, R);
}

void VXLEQ::computeCurvePoints(int channel, const std::vector<float>& frequencies, std::vector<float>& points,
                               bool withFilters) {
  // The output is sized first, so it matches frequencies even on the early return below.
  points.assign(frequencies.size(), 0.f);
  if (!modelInstalled) return;
  const tq::StereoSettings stereo = currentSettings();
  tq::ChannelSettings settings = channel <= 0 ? stereo.left : stereo.right;
  // The filter-free curve shares the channel's cache entry with the full curve. Its settings
  // differ, so drawing both curves in turn redesigns the channel each time.
  if (!withFilters) settings.highPassIndex = settings.lowPassIndex = 0;
  const double R = displayDesignRate();
  const tq::ChannelDesign design = cachedDisplayDesign(channel, settings, R);
  for (size_t i = 0; i < frequencies.size(); ++i)
    points[i] = levelDb(design, frequencies[i], R);
}

uint64_t VXLEQ::displayStateHash() const {
  // This is an FNV-1a style fold over every parameter's bit pattern, the whole-number sample rate
  // and whether a model is installed. The display can compare hashes to notice any change in
  // these.
  constexpr uint64_t P = 0x100000001b3ull;
  uint64_t h = 0x14650fb0739d0383ull;
  // Adding the index i makes the same value contribute differently at different parameters.
  for (int i = 0; i < kNumParams; ++i) h = (h ^ (std::bit_cast<uint64_t>(GetParam(i)->Value()) + i)) * P;
  // Truncated; a rate no 64-bit integer can hold (or NaN) counts as 0 rather
  // than an undefined conversion.
  const double rate = GetSampleRate();
  // The literal is 2^64, the first value a uint64_t cannot hold.
  const uint64_t r = rate >= 0.0 && rate < 18446744073709551616.0 ? static_cast<uint64_t>(rate) : 0;
  h = (h ^ r) * P;
  h = (h ^ (modelInstalled ? 0x9e3779b97f4a7c15ull : 1ull)) * P;
  return h;
}

// ---------------------------------------------------------------- nodes and readouts

int VXLEQ::choiceOf(int paramIdx) const {
  // A missing parameter reads 0, and the value is truncated toward zero.
  const iplug::IParam* p = GetParam(paramIdx);
  // The framework keeps values finite and within their small ranges.
  return p ? static_cast<int>(p->Value()) : 0;
}

std::vector<float> VXLEQ::computeNodePositions(int channel, bool highPass) {
  // Only this lock is taken here. displayLevel, called afterwards by buildDisplayNodes, locks
  // separately, so the two caches are never locked together.
  std::lock_guard<std::mutex> lock(displayLock);
  const std::vector<float>& nominal = highPass ? highPassHz : lowPassHz;
  if (!modelInstalled) return nominal;
  // Both channels are filled at once, and the cache is then reused for as long as
  // nodeFreqCacheValid stays set.
  if (!nodeFreqCacheValid) {
    for (int c = 0; c < 2; ++c) {
      const tq::Channel& model = c == 0 ? modelL : modelR;
      float* low = nodeFreqCache[c][0];
      float* high = nodeFreqCache[c][1];
      std::copy(lowPassHz.begin(), lowPassHz.end(), low);
      std::copy(highPassHz.begin(), highPassHz.end(), high);
      // A cutoff the model cannot give sensibly keeps the nominal frequency
      // (as does one no float can hold); the "OUT" entries (high-pass 0,
      // low-pass 10) always do.
      auto usable = [](double hz) { return hz > 1.0 && hz <= std::numeric_limits<float>::max(); };
      // High-pass choice j takes model entry j-1, so choices 1..10 map to entries 0..9.
      for (int j = 1; j <= 10; ++j)
        if (usable(model.hpCutoffHz[j - 1])) high[j] = static_cast<float>(model.hpCutoffHz[j - 1]);
      // The low-pass list is reversed: choice 0 takes entry 9 and choice 9 takes entry 0.
      for (int j = 0; j <= 9; ++j)
        if (usable(model.lpCutoffHz[9 - j])) low[j] = static_cast<float>(model.lpCutoffHz[9 - j]);
    }
    nodeFreqCacheValid = true;
  }
  const float* list = nodeFreqCache[channel > 0 ? 1 : 0][highPass ? 1 : 0];
  return std::vector<float>(list, list + kFilterChoices);
}

void VXLEQ::buildDisplayNodes(std::vector<tqui::DispNode>& nodes) {
  nodes.clear();
  // Linked channels show only channel 0's six nodes, with no channel suffix.
  const bool isLinked = linked();
  const bool midSide = GetParam(kMidSide)->Value() >= 0.5;
  for (int c = 0; c < (isLinked ? 1 : 2); ++c) {
    const tq::ChannelSettings s = channelSettings(c);
    for (int k = 0; k < kNodesPerChannel; ++k) {
      tqui::DispNode n;
      const int base = c * kParamsPerChannel;
      if (k < 4) {
        const int f = choiceOf(base + bandParams[k].freq);
        const std::vector<float>& list = bandFreqHz[k];
        // Frequency choice 0 is OUT. Clamping to 1 still gives such a band a position (the first
        // entry), and the band is then drawn inactive.
        n.hz = list[static_cast<size_t>(std::clamp(f, 1, static_cast<int>(list.size())) - 1)];
        // A band is active only when its frequency is in, its mult is not 1 (OUT) and the channel
        // is in.
        n.active = f > 0 && choiceOf(base + bandParams[k].mult) != 1 && s.in;
      } else {
        const int i = choiceOf(base + (k == kHighPassKind ? kHighPass : kLowPass));
        n.hz = computeNodePositions(c, k == kHighPassKind)[static_cast<size_t>(std::clamp(i, 0, 10))];
        // The high-pass is active above choice 0; the low-pass is active below choice 10.
        n.active = (k == kHighPassKind ? i > 0 : i < kLowPassOut) && s.in;
      }
      // The level is the whole channel's level at the node's frequency, so the node sits on the
      // drawn curve.
      n.db = displayLevel(c, s, n.hz);
      n.color = c == 0 ? kPaletteGreen : kPaletteAmber;
      n.label = nodeNames[k];
      if (!isLinked) n.label += suffix(c, midSide);
      // The id uses the same c * 6 + k encoding that the edit methods decode.
      n.id = c * kNodesPerChannel + k;
      nodes.push_back(std::move(n));
    }
  }
}

std::string VXLEQ::formatReadout(int node) {
  if (!validNode(node)) return {};
  const int c = node / kNodesPerChannel;
  const int k = node % kNodesPerChannel;
  const int base = c * kParamsPerChannel;
  std::string name = nodeNames[k];
  if (!linked()) name += suffix(c, GetParam(kMidSide)->Value() >= 0.5);
  char out[160];

  if (k >= kHighPassKind) {
    const int p = base + (k == kHighPassKind ? kHighPass : kLowPass);
    const std::string t = GetParam(p)->GetDisplay();
    // OUT is recognised by the parameter's display text, not by its index.
    if (t == "OUT") {
      std::snprintf(out, sizeof out, "%s   OUT", name.c_str());
      return out;
    }
    const float hz = computeNodePositions(c, k == kHighPassKind)[static_cast<size_t>(std::clamp(choiceOf(p), 0, 10))];
    char freq[24];
    // For example, 1250 Hz reads "1.25 kHz" and 640 Hz reads "640 Hz".
    if (hz >= 1000.f) std::snprintf(freq, sizeof freq, "%.2f kHz", static_cast<double>(hz) / 1000.0);
    else std::snprintf(freq, sizeof freq, "%.0f Hz", static_cast<double>(hz));
    std::snprintf(out, sizeof out, "%s   %s%s   -3 dB AT %s   6 dB/OCT", name.c_str(), t.c_str(),
                  k == kHighPassKind ? " Hz" : "Hz", freq);
    return out;
  }

  const BandParams& bp = bandParams[k];
  const int f = choiceOf(base + bp.freq);
  const int g = choiceOf(base + bp.gain);
  const int m = choiceOf(base + bp.mult);
  // Only band 0 (BASS) is labelled in Hz; the other bands use kHz.
  const std::string freqText = f == 0 ? "OUT" : GetParam(base + bp.freq)->GetDisplay() + (k == 0 ? " Hz" : " kHz");
  const char* shapeText = bp.shape < 0 ? "" : choiceOf(base + bp.shape) != 0 ? "   BELL" : "   SHELF";
  const char* multText = m == 0 ? "X1" : m == 2 ? "X1.5" : "OUT";
  // A band that is out has no level to report, so only its settings are shown.
  if (f == 0 || m == 1) {
    std::snprintf(out, sizeof out, "%s   %s%s   %s", name.c_str(), freqText.c_str(), shapeText, multText);
    return out;
  }
  // The shown value is the band's own share: the level at its frequency minus the level with the
  // band's mult forced to 1 (OUT). For example, -2.00 on and -0.50 off reads "-1.50 dB".
  tq::ChannelSettings s = channelSettings(c);
  const std::vector<float>& list = bandFreqHz[k];
  const float F = list[static_cast<size_t>(std::min(f, static_cast<int>(list.size())) - 1)];
  const float on = displayLevel(c, s, F);
  s.bands[k].mult = 1;
  const float off = displayLevel(c, s, F);
  std::snprintf(out, sizeof out, "%s   %s%s   %s   %s = %+.2f dB", name.c_str(), freqText.c_str(), shapeText,
                multText, displayGainText(g, modernLabels).c_str(), static_cast<double>(on - off));
  return out;
}

// ---------------------------------------------------------------- node edits

void VXLEQ::setFromUI(int paramIdx, int value) {
  const iplug::IParam* p = GetParam(paramIdx);
  // An unchanged value returns at once: nothing is sent, and the preset is not marked modified.
  if (!p || choiceOf(paramIdx) == value) return;
  // The value is constrained to the parameter's range before normalising, and the clamp keeps it
  // within 0..1.
  const double normalized = std::clamp(p->ToNormalized(p->Constrain(static_cast<double>(value))), 0.0, 1.0);
  SendParameterValueFromUI(paramIdx, normalized);
  // Controls bound to the parameter are set directly, so knobs follow the edit.
  if (iplug::igraphics::IGraphics* ui = GetUI())
    ui->ForControlWithParam(paramIdx, [normalized](iplug::igraphics::IControl& control) {
      control.SetValueFromDelegate(normalized, 0);
    });
  if (!applyingPreset) presetModified = true;
}

std::vector<int> VXLEQ::collectBandParams(int node) const {
  if (!validNode(node)) return {};
  const int base = node / kNodesPerChannel * kParamsPerChannel;
  const int k = node % kNodesPerChannel;
  // Filter nodes touch one parameter. Bands touch frequency, gain and mult, plus shape where the
  // band has one.
  if (k == kHighPassKind) return {base + kHighPass};
  if (k == kLowPassKind) return {base + kLowPass};
  const BandParams& bp = bandParams[k];
  std::vector<int> list = {base + bp.freq, base + bp.gain, base + bp.mult};
  if (bp.shape >= 0) list.push_back(base + bp.shape);
  return list;
}

// Begin and end are sent for every parameter the node's edits may change, whether or not each one
// changes.
void VXLEQ::informHostOfNode(int node, bool begin) {
  for (int p : collectBandParams(node)) {
    if (begin) BeginInformHostOfParamChange(p);
    else EndInformHostOfParamChange(p);
  }
}

void VXLEQ::dragBandNode(int node, float hz, float db) {
  if (!validNode(node)) return;
  const int c = node / kNodesPerChannel;
  const int k = node % kNodesPerChannel;
  const int base = c * kParamsPerChannel;
  // Dragging the low-pass to 19700 Hz or above snaps it to OUT.
  if (k == kLowPassKind && hz >= 19700.f) return setFromUI(base + kLowPass, kLowPassOut);
  if (k >= kHighPassKind) {
    const std::vector<float> positions = computeNodePositions(c, k == kHighPassKind);
    // Any of the 11 positions can be picked, including those of the OUT choices.
    const int i = nearestChoice(positions.data(), static_cast<int>(positions.size()), hz);
    return setFromUI(base + (k == kHighPassKind ? kHighPass : kLowPass), i);
  }
  const BandParams& bp = bandParams[k];
  const std::vector<float>& list = bandFreqHz[k];
  const int g = nearestChoice(list.data(), static_cast<int>(list.size()), hz);
  // The chosen choice is g + 1, because choice 0 is OUT.
  setFromUI(base + bp.freq, g + 1);
  // Dragging a band whose mult is OUT brings it back at X1.
  if (choiceOf(base + bp.mult) == 1) setFromUI(base + bp.mult, 0);

  // The gain step whose whole-channel level at the band's frequency comes
  // nearest the pointer. Where candidates tie (no model installed, the
  // channel switched out) nothing tells them apart, so the current step stays.
  tq::ChannelSettings s = channelSettings(c);
  const float F = list[static_cast<size_t>(g)];
  const int current = choiceOf(base + bp.gain);
  float best = 1e9f;
  float currentDistance = 1e9f;
  int step = current;
  // All 21 steps are tried with the whole channel, so the band's overlap with the other bands is
  // taken into account. Each try is a different settings key, which means up to 21 redesigns
  // through the cache.
  for (int i = -10; i <= 10; ++i) {
    s.bands[k].gain = i;
    const float d = std::fabs(displayLevel(c, s, F) - db);
    if (d < best) {
      best = d;
      step = i;
    }
    if (i == current) currentDistance = d;
  }
  // The current step is also kept when it merely ties with the best step found, not only when
  // every step ties.
  if (currentDistance == best) step = current;
  setFromUI(base + bp.gain, step);
}

void VXLEQ::stepBandNode(int node, int step) {
  if (!validNode(node)) return;
  const int base = node / kNodesPerChannel * kParamsPerChannel;
  const int k = node % kNodesPerChannel;
  informHostOfNode(node, true);
  // Stepping a band first turns it on (frequency 1 if OUT, mult X1 if OUT), then moves the gain.
  if (k < kHighPassKind) {
    const BandParams& bp = bandParams[k];
    if (choiceOf(base + bp.freq) == 0) setFromUI(base + bp.freq, 1);
    if (choiceOf(base + bp.mult) == 1) setFromUI(base + bp.mult, 0);
    // The sum is formed in long long, so a very large step cannot overflow int before the clamp to
    // -10..10.
    setFromUI(base + bp.gain, static_cast<int>(std::clamp<long long>(
                                  static_cast<long long>(choiceOf(base + bp.gain)) + step, -10, 10)));
  } else {
    const int p = base + (k == kHighPassKind ? kHighPass : kLowPass);
    setFromUI(p, static_cast<int>(std::clamp<long long>(static_cast<long long>(choiceOf(p)) + step, 0, 10)));
  }
  informHostOfNode(node, false);
}

void VXLEQ::resetBandNode(int node) {
  if (!validNode(node)) return;
  const int base = node / kNodesPerChannel * kParamsPerChannel;
  const int k = node % kNodesPerChannel;
  informHostOfNode(node, true);
  // Reset puts the filters at OUT. Bands get gain 0 only; their frequency and mult are kept.
  if (k == kLowPassKind) setFromUI(base + kLowPass, kLowPassOut);
  else if (k == kHighPassKind) setFromUI(base + kHighPass, 0);
  else setFromUI(base + bandParams[k].gain, 0);
  informHostOfNode(node, false);
}

void VXLEQ::cycleBandMult(int node) {
  if (!validNode(node) || node % kNodesPerChannel >= kHighPassKind) return;
  const int base = node / kNodesPerChannel * kParamsPerChannel;
  const BandParams& bp = bandParams[node % kNodesPerChannel];
  const int m = choiceOf(base + bp.mult);
  informHostOfNode(node, true);
  // A band with no frequency gets the first one, so the new mult has a band to act on.
  if (choiceOf(base + bp.freq) == 0) setFromUI(base + bp.freq, 1);
  setFromUI(base + bp.mult, m == 0 ? 2 : m == 2 ? 1 : 0);  // x1, x1.5, Out, x1
  informHostOfNode(node, false);
}

void VXLEQ::toggleBandShape(int node) {
  const int k = node % kNodesPerChannel;
  // The node's validity is checked before bandParams is indexed. Only BASS and TREBLE have a shape
  // to flip between 0 and 1.
  if (!validNode(node) || k >= kHighPassKind || bandParams[k].shape < 0) return;
  const int p = node / kNodesPerChannel * kParamsPerChannel + bandParams[k].shape;
  BeginInformHostOfParamChange(p);
  setFromUI(p, 1 - choiceOf(p));
  EndInformHostOfParamChange(p);
}

// ---------------------------------------------------------------- the callback record

DisplayConfig VXLEQ::makeDisplayConfig() {
  DisplayConfig config;
  // Each callback holds a plain this pointer, so the record must not be used after this instance
  // is gone.
  config.curveA = [this](int channel, const std::vector<float>& frequencies, std::vector<float>& levels) {
    computeCurvePoints(channel, frequencies, levels, true);
  };
  config.curveB = [this](int channel, const std::vector<float>& frequencies, std::vector<float>& levels) {
    computeCurvePoints(channel, frequencies, levels, false);
  };
  config.stateHash = [this] { return displayStateHash(); };
  config.channelLabels = [this](std::string& first, std::string& second) {
    const bool midSide = GetParam(kMidSide)->Value() >= 0.5;
    // When linked, the first label names both channels; the second label is still filled.
    if (linked()) first = midSide ? "MID + SIDE" : "L + R";
    else first = midSide ? "MID" : "L";
    second = midSide ? "SIDE" : "R";
  };
  config.channelsLinked = [this] { return linked(); };
  config.sampleRate = [this] { return GetSampleRate(); };
  config.nodes = [this](std::vector<tqui::DispNode>& nodes) { buildDisplayNodes(nodes); };
  config.beginNodeGesture = [this](int node) { informHostOfNode(node, true); };
  config.endNodeGesture = [this](int node) { informHostOfNode(node, false); };
  config.resetNode = [this](int node) { resetBandNode(node); };
  config.cycleNodeMult = [this](int node) { cycleBandMult(node); };
  config.toggleNodeShape = [this](int node) { toggleBandShape(node); };
  config.dragNode = [this](int node, float hz, float db) { dragBandNode(node, hz, db); };
  config.stepNode = [this](int node, int step) { stepBandNode(node, step); };
  config.nodeLabel = [this](int node) { return formatReadout(node); };
  return config;
}
