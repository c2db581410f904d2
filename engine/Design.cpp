/*
 * Turns a Channel model plus user settings into a ChannelDesign of digital sections and gains at a
 * processing rate R. Analogue band prototypes from bandSection become sections through
 * matchedOnePole or matchedBiquad, which map analogue poles with exp(p/R) and fit numerators to
 * the analogue magnitude at DC, Nyquist and, for biquads, a middle frequency. Fixed filters use
 * bilinear or cookbook forms. designChannel writes coefficients only, and clearDesignState zeroes
 * running state separately, so a live design can be redesigned without losing its filter memory.
 */
#include "tq/Design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tq {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

void setIdentity(Section& s) {
  s.b0 = 1.0;
  s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
}

// The bilinear sections are prewarped with tan(pi f / R), which turns
// negative or infinite at and above the Nyquist frequency and leaves an
// unstable or non-finite filter. Such frequencies (a host may run at an odd,
// very low rate) are held just below Nyquist instead.
double belowNyquist(double hz, double R) { return std::min(hz, 0.49 * R); }

// A zero s² coefficient marks a first-order prototype, as the shelves are, which needs the
// one-pole fit.
void makeBandSection(Section& s, const Analog2& p, double R) {
  if (p.den2 == 0.0)
    matchedOnePole(s, p, R);
  else
    matchedBiquad(s, p, R);
}

}  // namespace

void clearDesignState(ChannelDesign& d) {
  // Only state is cleared; coefficients stay as designed.
  for (Section& s : d.sections) s.s1 = s.s2 = 0.0;
  d.dynDetectorState = d.dynLastInput = d.dynEnvelope = d.dynHighPassState = 0.0;
  d.dcLastInput = d.dcState = 0.0;
}

std::complex<double> sectionResponse(const Section& s, double w) {
  // z is e^{-jw}, so w is in radians per sample: 0 is DC and pi is Nyquist.
  const std::complex<double> z = std::polar(1.0, -w);
  return (s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z);
}

void matchedOnePole(Section& s, const Analog2& p, double R) {
  // The pole is the analogue root -den0/den1 mapped by exp(s/R). b0 and b1 make the digital gain
  // g0 at DC ((b0+b1)/(1-pole)) and gN at Nyquist ((b0-b1)/(1+pole)); a high-pass prototype has
  // num0 = 0, so g0 = 0 and b0 = -b1.
  const double pole = std::exp(-(p.den0 / p.den1) / R);
  const double g0 = std::abs(p.num0 / p.den0);
  const double gN = analogMagnitude(p, kPi * R);
  s.b0 = ((1.0 - pole) * g0 + (1.0 + pole) * gN) / 2.0;
  s.b1 = ((1.0 - pole) * g0 - (1.0 + pole) * gN) / 2.0;
  s.b2 = 0.0;
  s.a1 = -pole;
  s.a2 = 0.0;
}

void matchedBiquad(Section& s, const Analog2& p, double R) {
  const double T = 1.0 / R;
  const double disc = p.den1 * p.den1 - 4.0 * p.den2 * p.den0;
  // A complex pole pair maps to radius exp(-sigma/R) and angle wd/R; real poles are mapped one by
  // one.
  if (disc < 0.0) {
    const double sigma = p.den1 / (2.0 * p.den2);
    const double wd = std::sqrt(-disc) / (2.0 * p.den2);
    s.a1 = -2.0 * std::exp(-sigma * T) * std::cos(wd * T);
    s.a2 = std::exp(-2.0 * sigma * T);
  } else {
    const double r = std::sqrt(disc);
    const double p1 = (-p.den1 + r) / (2.0 * p.den2);
    const double p2 = (-p.den1 - r) / (2.0 * p.den2);
    s.a1 = -(std::exp(p1 * T) + std::exp(p2 * T));
    s.a2 = std::exp((p1 + p2) * T);
  }
  // The middle match frequency is f0, kept between 1 Hz and 0.45 R so that phi1 and phi0 are both
  // non-zero and phi2, the divisor in B2, is too.
  const double fm = std::min(0.45 * R, std::max(p.f0Hz, 1.0));
  const double wm = kTwoPi * fm;
  const double phi1 = std::pow(std::sin(wm * T / 2.0), 2);
  const double phi0 = 1.0 - phi1;
  const double phi2 = 4.0 * phi0 * phi1;
  // Squared magnitudes are linear in the phi terms: A0..A2 expand the denominator, B0 and B1 pin
  // the numerator at DC and Nyquist, and B2 is solved so the digital magnitude equals Hm at wm.
  const double A0 = (1.0 + s.a1 + s.a2) * (1.0 + s.a1 + s.a2);
  const double A1 = (1.0 - s.a1 + s.a2) * (1.0 - s.a1 + s.a2);
  const double A2 = -4.0 * s.a2;
  const double H0 = std::pow(analogMagnitude(p, 0.0), 2);
  const double HN = std::pow(analogMagnitude(p, kPi * R), 2);
  const double Hm = std::pow(analogMagnitude(p, wm), 2);
  const double B0 = H0 * A0;
  const double B1 = HN * A1;
  const double B2 = (Hm * (A0 * phi0 + A1 * phi1 + A2 * phi2) - B0 * phi0 - B1 * phi1) / phi2;
  const double W = (std::sqrt(B0) + std::sqrt(B1)) / 2.0;
  // The numerator is rebuilt from its squared-magnitude terms; max(...,0) keeps the root real, and
  // b2 falls back to 0 when b0 is near zero.
  s.b0 = (W + std::sqrt(std::max(W * W + B2, 0.0))) / 2.0;
  s.b1 = (std::sqrt(B0) - std::sqrt(B1)) / 2.0;
  s.b2 = s.b0 > 1e-12 ? -B2 / (4.0 * s.b0) : 0.0;
}

void designChannel(ChannelDesign& d, const Channel& m, const ChannelSettings& settings, bool clean, double R) {
  d.in = settings.in;
  // Sections 0 through kLowCutSection start as pass-through, so any stage whose setting is off
  // stays at unity.
  for (int i = 0; i <= kLowCutSection; ++i) setIdentity(d.sections[i]);

  if (settings.highPassIndex > 0) {
    // Index 0 means off; indices above 10 read the last of the 10 cutoff entries.
    const double wc = kTwoPi * m.hpCutoffHz[std::min(settings.highPassIndex, 10) - 1];
    matchedOnePole(d.sections[kHighPassSection], Analog2{0.0, 1.0, 0.0, wc, 1.0, 0.0, wc / kTwoPi}, R);
  }
  if (settings.lowPassIndex > 0) {
    const double wc = kTwoPi * m.lpCutoffHz[std::min(settings.lowPassIndex, 10) - 1];
    matchedOnePole(d.sections[kLowPassSection], Analog2{wc, 0.0, 0.0, wc, 1.0, 0.0, wc / kTwoPi}, R);
  }

  double levelSum = 0.0;
  for (int k = 0; k < 4; ++k) {
    const BandSetting& band = settings.bands[k];
    Section& sec = d.sections[kFirstBandSection + k];
    Analog2 proto;
    double levelDb = 0.0;
    // Bands that bandSection declines (freqIndex below 1 or mult 1) stay identity and add no
    // level.
    if (!bandSection(m, k, band, proto, levelDb, clean, 0.0)) continue;
    makeBandSection(sec, proto, R);
    levelSum += levelDb;
    // The correction runs only for clean designs with non-zero gain, the same cases in which
    // bandSection matched the prototype.
    if (!clean || band.gain == 0) continue;
    // The digital section drifts from the analogue match near the top of the
    // band; nudge the matching target until the nominal frequency is right.
    const double target = matchTargetDb(band);
    const double w = kTwoPi * nominalHz(k, band) / R;
    double extra = 0.0;
    // At most four rounds. dev is the digital gain error at the nominal frequency, taken as an
    // absolute value because matchTargetDb is positive for cuts too, and extra accumulates its
    // negative so the prototype is re-solved for target+extra. For example, with a target of 6 dB
    // and a reading of 6.05, the next prototype aims at 5.95 dB.
    for (int i = 0; i < 4; ++i) {
      const double dev = std::abs(20.0 * std::log10(std::abs(sectionResponse(sec, w)))) - target;
      if (std::abs(dev) < 0.0002) break;
      extra -= dev;
      double unusedLevel = 0.0;
      bandSection(m, k, band, proto, unusedLevel, true, extra);
      makeBandSection(sec, proto, R);
    }
  }

  // Band level offsets in dB sum into one linear makeup gain; two bands at 3 dB give 10^(6/20) ≈
  // 2.0.
  d.bandMakeup = std::pow(10.0, levelSum / 20.0);
  // Steps -10..10 index the 21 outputDb entries; other steps clamp.
  d.outputGain = std::pow(10.0, m.outputDb[std::clamp(settings.outputStep, -10, 10) + 10] / 20.0);
  d.colourGain = std::pow(10.0, m.colourGainDb / 20.0);

  matchedOnePole(d.sections[kTiltSection],
                 Analog2{1.0, 1.0 / (kTwoPi * m.tiltZeroHz), 0.0, 1.0, 1.0 / (kTwoPi * m.tiltPoleHz), 0.0, 0.0}, R);

  if (m.subHpHz > 0.0) {
    Section& s = d.sections[kSubHighPassSection];
    const double theta = kTwoPi * belowNyquist(m.subHpHz, R) / R;
    // Cookbook second-order high-pass with quality subHpQ.
    const double alpha = std::sin(theta) / (2.0 * m.subHpQ);
    const double a0 = 1.0 + alpha;
    const double c = std::cos(theta);
    s.b0 = (1.0 + c) / 2.0 / a0;
    s.b1 = -(1.0 + c) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
  }

  if (m.lowCutHz > 0.0) {
    Section& s = d.sections[kLowCutSection];
    // Bilinear one-pole high-pass; b0 + b1 = 0 gives zero gain at DC.
    const double t = std::tan(kPi * belowNyquist(m.lowCutHz, R) / R);
    s.b0 = 1.0 / (1.0 + t);
    s.b1 = -1.0 / (1.0 + t);
    s.b2 = 0.0;
    s.a1 = (t - 1.0) / (1.0 + t);
    s.a2 = 0.0;
  }

  // A dynRestHz of zero turns the dynamic stage off, and processDesignSample then runs s[8]
  // instead.
  d.dynEnabled = m.dynRestHz > 0.0;
  if (d.dynEnabled) {
    const double t = std::tan(kPi * belowNyquist(m.dynDetectorHz, R) / R);
    d.dynLowPassB = t / (1.0 + t);
    d.dynLowPassA1 = (t - 1.0) / (1.0 + t);
    // The release coefficient is per sample: 0.1 s at 192000 Hz gives exp(-1/19200).
    d.dynLevelScale = 40.0 / m.dynDetectorHz;
    d.dynRelease = std::exp(-1.0 / (m.dynReleaseSec * R));
    d.dynRestHz = m.dynRestHz;
    d.dynLoadedHz = m.dynLoadedHz;
    d.dynKnee = m.dynKnee;
    d.dynExponent = m.dynExponent;
    d.piOverRate = kPi / R;
  }

  matchedOnePole(d.sections[kHarmonicSection],
                 Analog2{1.0, 1.0 / (kTwoPi * m.harmZeroHz), 0.0, 1.0, 1.0 / (kTwoPi * m.harmPoleHz), 0.0, 0.0}, R);

  d.h2Amount = m.h2Amount;
  d.h3Amount = m.h3Amount;
  d.harmMix = m.harmMix;
  // Coefficient of the one-pole DC blocker on the second-harmonic term in processDesignSample.
  d.dcCoeff = std::exp(-31.41592653589793 / R);
}

}  // namespace tq
