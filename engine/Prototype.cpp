/*
 * Builds analogue second-order prototypes (Analog2, with coefficients of s^0..s^2) for the four EQ
 * bands from a Channel model's tables and a BandSetting. bandSection picks a bell or shelf shape
 * and reads frequency, Q and gain from log-valued table entries. It can optionally solve for the
 * gain that reaches matchTargetDb at the band's nominal frequency, and it inverts the prototype
 * for cuts. designChannel then turns the result into digital sections.
 */
#include "tq/Prototype.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tq {

// Nominal frequencies in Hz, indexed by freqIndex-1; band 0 has only seven.
const double nominalBandHz[4][8] = {
    {35, 50, 70, 91, 150, 200, 300, 0},
    {300, 400, 500, 800, 1200, 1800, 2800, 3600},
    {800, 1200, 1800, 2800, 3600, 4200, 6500, 8100},
    {3600, 4200, 6500, 8100, 10000, 12000, 16000, 20000},
};

double analogMagnitude(const Analog2& p, double w) {
  // Magnitude of (num0 + num1 s + num2 s²)/(den0 + den1 s + den2 s²) at s = jw, with w in rad/s.
  const std::complex<double> n(p.num0 - p.num2 * w * w, p.num1 * w);
  const std::complex<double> d(p.den0 - p.den2 * w * w, p.den1 * w);
  return std::abs(n) / std::abs(d);
}

double matchTargetDb(const BandSetting& setting) {
  const int a = std::abs(std::clamp(setting.gain, -10, 10));
  // With mult 2, each gain step is 1 dB and step 10 gives 12; otherwise each step is 0.5 dB. Gain
  // -6 with mult 2 gives 6.
  if (setting.mult == 2) return a == 10 ? 12.0 : double(a);
  return 0.5 * a;
}

double nominalHz(int band, const BandSetting& setting) {
  // Clamps the same way as bandSection; freqIndex must be at least 1.
  const int i = std::min(setting.freqIndex, band == 0 ? 7 : 8);
  return nominalBandHz[band][i - 1];
}

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

const double* bellTable(const Channel& m, int band) {
  switch (band) {
    case 0: return m.bassBell;
    case 1: return m.presence2Bell;
    case 2: return m.presence1Bell;
    default: return m.trebleBell;
  }
}

// Everything of a band's prototype except its gain x.
struct Shape {
  enum Kind { kBell, kLowShelf, kHighShelf } kind;
  double w;      // rad/s
  double q1;     // bell: Q in "x1"
  double qScale; // bell: Q1 / C * D in "x1.5"
  bool boostMode;
  double qExp;
};

Analog2 prototypeFor(const Shape& s, double x) {
  Analog2 p;
  if (s.kind == Shape::kBell) {
    // In boost mode Q grows with gain as x^qExp·qScale. The numerator and denominator differ only
    // in the s term, so the gain at w is exactly x.
    const double q = s.boostMode ? std::pow(x, s.qExp) * s.qScale : s.q1;
    p.num0 = s.w * s.w;
    p.num1 = x * s.w / q;
    p.num2 = 1.0;
    p.den0 = s.w * s.w;
    p.den1 = s.w / q;
    p.den2 = 1.0;
  } else {
    // First-order shelves with the corner scaled by sqrt(x): the low shelf gives x at DC and 1 at
    // high frequencies, and the high shelf gives 1 at DC and x at high frequencies.
    const double r = std::sqrt(x);
    p.num0 = s.w * r;
    p.den1 = 1.0;
    p.num2 = p.den2 = 0.0;
    if (s.kind == Shape::kLowShelf) {
      p.num1 = 1.0;
      p.den0 = s.w / r;
    } else {
      p.num1 = x;
      p.den0 = s.w * r;
    }
  }
  p.f0Hz = s.w / kTwoPi;
  return p;
}

double boostGain(const Channel& m, double G, int a, int s, double atTen) {
  // Unity at step 0, exp(atTen) from the table at step 10, and a curve of G in between.
  if (a == 0) return 1.0;
  if (a == 10) return std::exp(atTen);
  return std::exp(std::pow(G, m.boostCurveExp) * m.boostCurveScale[s]);
}

}  // namespace

bool bandSection(const Channel& model, int band, const BandSetting& setting, Analog2& prototype,
                 double& levelDb, bool match, double extraDb) {
  // freqIndex below 1 or mult 1 means the band is off.
  if (setting.freqIndex < 1 || setting.mult == 1) return false;
  const int g = std::clamp(setting.gain, -10, 10);
  const int a = std::abs(g);
  const int s = g >= 0 ? 0 : 1;
  // s selects the boost (0) or cut (1) table entries, and a indexes gainCurve from 0 to 10.
  const double G = model.gainCurve[a];
  // Settings outside the band's list read the last entry.
  const int f = std::min(setting.freqIndex, band == 0 ? 7 : 8);
  const bool boostMode = setting.mult == 2;
  const bool bell = band == 1 || band == 2 || setting.bell;

  Shape shape{};
  shape.boostMode = boostMode;
  shape.qExp = model.boostQExp;
  double K = 1.0;
  if (bell) {
    const double* T = bellTable(model, band);
    // Bell tables hold three log values per frequency at 3(f-1), then pairs at 24+2s, then the
    // level at 28. Shelf tables hold pairs at 2(f-1), pairs at 16+2s and the level at 20.
    const double C = std::exp(T[3 * (f - 1) + 2]);
    const double D = std::exp(T[24 + 2 * s]);
    shape.kind = Shape::kBell;
    shape.w = std::exp(T[3 * (f - 1)]);
    shape.q1 = std::exp(T[3 * (f - 1) + 1]);
    shape.qScale = shape.q1 / C * D;
    K = boostMode ? boostGain(model, G, a, s, T[25 + 2 * s]) : std::pow(C, G);
    levelDb = T[28];
  } else {
    const double* S = band == 0 ? model.bassShelf : model.trebleShelf;
    const double F = std::exp(S[2 * (f - 1)]);
    shape.kind = band == 0 ? Shape::kLowShelf : Shape::kHighShelf;
    if (boostMode) {
      shape.w = F * std::exp(S[16 + 2 * s]);
      K = boostGain(model, G, a, s, S[17 + 2 * s]);
    } else {
      shape.w = F;
      K = std::pow(std::exp(S[2 * (f - 1) + 1]), G);
    }
    levelDb = S[20];
  }

  double x = K;
  if (match && setting.gain != 0) {
    const double wn = kTwoPi * nominalHz(band, setting);
    const double T = matchTargetDb(setting) + extraDb;
    auto M = [&](double y) { return 20.0 * std::log10(analogMagnitude(prototypeFor(shape, std::exp(y)), wn)); };
    // Secant search on log gain y, starting from log K and a proportional guess, with each step
    // clamped to [1e-6, 6]. It stops at an error of 1e-6 dB, a NaN, a stalled error or 12 steps.
    double y0 = std::log(K);
    const double m0 = M(y0);
    double e0 = m0 - T;
    double y1 = y0 * T / std::max(m0, 0.05);
    double e1 = M(y1) - T;
    for (int i = 0; i < 12; ++i) {
      if (std::abs(e1) <= 1e-6 || std::isnan(e1) || e1 == e0) break;
      const double y2 = std::clamp(y1 - (y1 - y0) * e1 / (e1 - e0), 1e-6, 6.0);
      const double e2 = M(y2) - T;
      y0 = y1;
      e0 = e1;
      y1 = y2;
      e1 = e2;
    }
    x = std::exp(y1);
  }

  prototype = prototypeFor(shape, x);
  // Swapping numerator and denominator gives the reciprocal response, so a +6 dB bell becomes a -6
  // dB one.
  if (g < 0) {
    std::swap(prototype.num0, prototype.den0);
    std::swap(prototype.num1, prototype.den1);
    std::swap(prototype.num2, prototype.den2);
  }
  return true;
}

}  // namespace tq
