#pragma once
// One channel's digital design for a given (oversampled) rate: ten cascaded
// sections, three gains, the level-dependent high-pass and the harmonic path.
#include "tq/Channel.h"
#include "tq/Prototype.h"
#include "tq/Settings.h"

#include <complex>

namespace tq {

// Transposed direct form II, a0 = 1.
struct Section {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double s1 = 0.0, s2 = 0.0;
};

inline constexpr int kSections = 10;

struct ChannelDesign {
  double dynLowPassB = 0.0;
  double dynLowPassA1 = 0.0;
  double dynLevelScale = 1.0;
  double dynRelease = 0.0;
  double dynRestHz = 0.0;
  double dynLoadedHz = 0.0;
  double dynKnee = 1.0;
  double dynExponent = 1.0;
  double piOverRate = 0.0;
  double dynDetectorState = 0.0;
  double dynLastInput = 0.0;
  double dynEnvelope = 0.0;
  double dynHighPassState = 0.0;
  bool dynEnabled = false;
  Section sections[kSections];
  double bandMakeup = 1.0;
  double outputGain = 1.0;
  double colourGain = 1.0;
  double h2Amount = 0.0;
  double h3Amount = 0.0;
  double harmMix = 0.0;
  double dcCoeff = 0.9993;
  double dcLastInput = 0.0;
  double dcState = 0.0;
  bool in = true;
};

// Section roles.
enum SectionRole {
  kHighPassSection = 0,
  kLowPassSection = 1,
  kFirstBandSection = 2,  // bass, presence 2, presence 1, treble: 2..5
  kTiltSection = 6,
  kSubHighPassSection = 7,
  kLowCutSection = 8,
  kHarmonicSection = 9,
};

// A design that passes signal unchanged.
inline ChannelDesign freshDesign() { return ChannelDesign{}; }
// Zeroes every state of the design (filters, level detector, DC blocker).
void clearDesignState(ChannelDesign& d);

// Rewrites the coefficient fields for rate R; states keep their values.
void designChannel(ChannelDesign& design, const Channel& model, const ChannelSettings& settings, bool clean,
                   double R);
// A second-order prototype (den2 != 0) with its poles kept and its magnitude
// matched at 0 Hz, at R/2 and at min(0.45 R, max(f0Hz, 1)).
void matchedBiquad(Section& section, const Analog2& prototype, double R);
// A first-order prototype with its pole kept and its magnitude matched at
// 0 Hz and at R/2.
void matchedOnePole(Section& section, const Analog2& prototype, double R);

// H(e^{jw}) of one section, w in radians per sample.
std::complex<double> sectionResponse(const Section& s, double w);

}  // namespace tq
