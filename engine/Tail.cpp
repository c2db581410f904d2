// How long the output keeps ringing after the input falls silent, from the
// pole radii of the heard designs.
#include "tq/Engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace tq {

namespace {

// The largest pole radius of a section; 0 for one without poles.
double poleRadius(const Section& s) {
  if (s.a2 == 0.0) return std::abs(s.a1);
  const double disc = s.a1 * s.a1 - 4.0 * s.a2;
  if (disc < 0.0) return std::sqrt(s.a2);
  const double r = std::sqrt(disc);
  return std::max(std::abs(-s.a1 + r), std::abs(-s.a1 - r)) / 2.0;
}

// Samples of the design rate until one design's output has decayed by
// 120 dB: the slowest pole's decay, plus one time constant for every other
// pole the signal passes through (a cascade's response lags by about the sum
// of them). Poles on or outside the unit circle never ring out; they count as
// limit.
double designRingOut(const ChannelDesign& d, double limit) {
  if (!d.in) return 0.0;
  double radii[kSections + 2];
  int n = 0;
  for (int k = 0; k < kSections; ++k) {
    if (k == kLowCutSection && d.dynEnabled) continue;  // bypassed by the level-dependent stage
    if (k == kHarmonicSection && d.h2Amount == 0.0) continue;  // feeds only the silent square term
    radii[n++] = poleRadius(d.sections[k]);
  }
  if (d.h2Amount != 0.0) radii[n++] = d.dcCoeff;
  if (d.dynEnabled) {
    // The one-pole high-pass is slowest at the lower of its two cutoffs.
    const double g = std::min(d.dynRestHz, d.dynLoadedHz) * d.piOverRate;
    radii[n++] = std::abs((1.0 - g) / (1.0 + g));
  }
  double slowest = 0.0, sum = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!(radii[i] < 1.0)) return limit;
    if (radii[i] == 0.0) continue;
    const double tau = -1.0 / std::log(radii[i]);
    slowest = std::max(slowest, tau);
    sum += tau;
  }
  return std::min(limit, slowest * std::log(1e6) + (sum - slowest));
}

// The next of 4, 5, 6 or 7 times a power of two at or above n.
int roundUpQuarterOctave(int n) {
  if (n <= 8) return n;
  const int step = 1 << (std::bit_width(static_cast<unsigned>(n)) - 3);
  return (n + step - 1) / step * step;
}

}  // namespace

int tailSamples(const Engine& e) {
  const int factor = std::max(1, e.stages[0].factor);
  // Ten seconds of ringing is as long as any design is given.
  const double limit = 10.0 * e.designRate;
  const auto& bank = e.designs[e.activeBank];
  const double ring = std::max(designRingOut(bank[0], limit), designRingOut(bank[1], limit));
  return roundUpQuarterOctave(2 * latencySamples(e) + static_cast<int>(std::ceil(ring / factor)));
}

int tailSamplesFor(const Channel& left, const Channel& right, const StereoSettings& settings, double fs) {
  auto aside = std::make_unique<Engine>();
  aside->settings = settings;
  updateEngine(*aside, left, right, fs);
  return tailSamples(*aside);
}

}  // namespace tq
