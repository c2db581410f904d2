// How long the output keeps ringing after the input falls silent, for the
// slowest setting the channel models allow, from the poles of their designs.
#include "tq/Engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq {

namespace {

// The decay the slowest pole is given: from +130 dBFS down to -120 dBFS. A
// full-scale input drives the states far above full scale: with three "x1.5"
// bells at +10 on one frequency and the output at +10, the linear path gains
// about 60 dB, the cube term takes the output to +124 dBFS and the square
// term charges the DC blocker to +65 dB. Fed at the +30 dBFS input ceiling,
// that setting still rings out well within the figure.
constexpr double kDecayDb = 250.0;

// Stages with poles, by role: the ten sections, then the level-dependent
// high-pass and the DC blocker of the harmonic path.
constexpr int kDynamicStage = kSections;
constexpr int kDcStage = kSections + 1;
constexpr int kStages = kSections + 2;

// The largest pole radius of a section; 0 for one without poles.
double poleRadius(const Section& s) {
  if (s.a2 == 0.0) return std::abs(s.a1);
  const double disc = s.a1 * s.a1 - 4.0 * s.a2;
  if (disc < 0.0) return std::sqrt(s.a2);
  const double r = std::sqrt(disc);
  return std::max(std::abs(-s.a1 + r), std::abs(-s.a1 - r)) / 2.0;
}

// Samples per neper of decay; a pole on or outside the unit circle never
// rings out.
double timeConstant(double radius) {
  if (radius == 0.0) return 0.0;
  if (!(radius < 1.0)) return std::numeric_limits<double>::infinity();
  return -1.0 / std::log(radius);
}

// Raises each stage's entry to the time constant it has in this design, for
// the stages a signal passes through.
void takeSlowest(const ChannelDesign& d, double (&tau)[kStages]) {
  for (int k = 0; k < kSections; ++k) {
    if (k == kLowCutSection && d.dynEnabled) continue;  // bypassed by the level-dependent stage
    if (k == kHarmonicSection && d.h2Amount == 0.0) continue;  // feeds only the silent square term
    tau[k] = std::max(tau[k], timeConstant(poleRadius(d.sections[k])));
  }
  if (d.h2Amount != 0.0) tau[kDcStage] = std::max(tau[kDcStage], timeConstant(d.dcCoeff));
  if (d.dynEnabled) {
    // The one-pole high-pass is slowest at the lower of its two cutoffs.
    const double g = std::min(d.dynRestHz, d.dynLoadedHz) * d.piOverRate;
    tau[kDynamicStage] = std::max(tau[kDynamicStage], timeConstant(std::abs((1.0 - g) / (1.0 + g))));
  }
}

// Every setting of the filters and of the bands, for one model and mode. A
// band's design depends on its own setting only, so all four bands take the
// same one at a time.
void takeSlowestSettings(const Channel& model, bool clean, double R, double (&tau)[kStages]) {
  ChannelDesign d;
  ChannelSettings s;
  for (int i = 1; i <= 10; ++i) {
    s.highPassIndex = s.lowPassIndex = i;
    designChannel(d, model, s, clean, R);
    takeSlowest(d, tau);
  }
  s = ChannelSettings{};
  for (int f = 1; f <= 8; ++f)
    for (int g = -10; g <= 10; ++g)
      for (int mult : {0, 2})
        for (bool bell : {false, true}) {
          for (BandSetting& b : s.bands) b = BandSetting{f, g, mult, bell};
          designChannel(d, model, s, clean, R);
          takeSlowest(d, tau);
        }
}

}  // namespace

int longestTailSamples(const Channel& left, const Channel& right, double fs) {
  if (!(fs > 0.0) || !std::isfinite(fs)) fs = 48000.0;
  const int factor = oversamplingFactorFor(fs);
  const double R = factor * fs;
  double tau[kStages] = {};
  for (const Channel* model : {&left, &right}) {
    takeSlowestSettings(*model, false, R, tau);
    takeSlowestSettings(cleanVariant(*model), true, R, tau);
  }
  // A cascade's response lags by about the sum of its other time constants.
  double slowest = 0.0, sum = 0.0;
  for (double t : tau) {
    slowest = std::max(slowest, t);
    sum += t;
  }
  const double ring = slowest * kDecayDb / 20.0 * std::log(10.0) + (sum - slowest);
  // Ten seconds of ringing is as long as any setting is given (and a pole
  // that never rings out gets).
  const double limit = 10.0 * R;
  return 2 * latencySamplesFor(fs) + static_cast<int>(std::ceil((ring < limit ? ring : limit) / factor));
}

}  // namespace tq
