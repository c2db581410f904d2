/*
 * Tests the filter design in three steps. bandSection turns one band's setting into an analogue
 * second-order section and a level. matchedBiquad makes a digital section from such a section.
 * designChannel fills a channel's sections, gains and dynamics state. Responses are read with
 * sectionResponse and analogMagnitude and compared in decibels.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using namespace tq;
using tqtest::shippedModels;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double dB(double x) { return 20.0 * std::log10(x); }
// The digital section's gain in dB at hz for sample rate R, taken at 2π hz / R radians per sample.
double sectionDb(const Section& s, double hz, double R) { return dB(std::abs(sectionResponse(s, kTwoPi * hz / R))); }

// Fields in order: frequency index, gain step, multiplier, and bell rather than shelf.
BandSetting band(int freq, int gain, int mult, bool bell = true) { return BandSetting{freq, gain, mult, bell}; }

}  // namespace

TEST(BandSection, BandOutLeavesOutputsUntouched) {
  const Channel m = shippedModels().left;
  // A band is out when its frequency index is 0 or its multiplier is 1, whatever its gain.
  for (const BandSetting& s : {band(0, 7, 0), band(3, 7, 1), band(0, -10, 1)}) {
    // These are sentinel values: an out band must leave the section and the level exactly as they
    // were.
    Analog2 p{9, 9, 9, 9, 9, 9, 9};
    double level = 42.0;
    EXPECT_FALSE(bandSection(m, 2, s, p, level, true, 0.0));
    EXPECT_EQ(p.num0, 9.0);
    EXPECT_EQ(p.f0Hz, 9.0);
    EXPECT_EQ(level, 42.0);
  }
}

TEST(BandSection, GainZeroIsFlatAndNeverMatched) {
  const Channel m = shippedModels().left;
  for (int b = 0; b < 4; ++b)
    for (bool bell : {true, false})
      for (int mult : {0, 2}) {
        Analog2 p;
        double level = 0.0;
        // Even with matching on and 3 dB added, a gain of 0 must be flat at every probe frequency.
        ASSERT_TRUE(bandSection(m, b, band(4, 0, mult, bell), p, level, true, 3.0));
        for (double hz : {10.0, 300.0, 5000.0, 40000.0})
          EXPECT_NEAR(dB(analogMagnitude(p, kTwoPi * hz)), 0.0, 1e-12) << b << bell << mult << hz;
      }
}

TEST(BandSection, CutIsTheExactInverseOfTheBoost) {
  // With the cut-side constants equal to the boost side, a cut must be the
  // boost with numerator and denominator exchanged.
  Channel m = shippedModels().left;
  double* bells[] = {m.bassBell, m.presence2Bell, m.presence1Bell, m.trebleBell};
  for (double* T : bells) {
    // The cut-side constants are set equal to the boost side: bell indices 26 and 27 from 24 and
    // 25, shelf 18 and 19 from 16 and 17, and curve scale 1 from 0.
    T[26] = T[24];
    T[27] = T[25];
  }
  m.bassShelf[18] = m.bassShelf[16];
  m.bassShelf[19] = m.bassShelf[17];
  m.trebleShelf[18] = m.trebleShelf[16];
  m.trebleShelf[19] = m.trebleShelf[17];
  m.boostCurveScale[1] = m.boostCurveScale[0];
  for (int b = 0; b < 4; ++b)
    for (bool bell : {true, false})
      for (int mult : {0, 2})
        for (int g : {3, 7, 10}) {
          Analog2 up, down;
          double l1, l2;
          ASSERT_TRUE(bandSection(m, b, band(5, g, mult, bell), up, l1, false, 0));
          ASSERT_TRUE(bandSection(m, b, band(5, -g, mult, bell), down, l2, false, 0));
          EXPECT_EQ(down.num0, up.den0);
          EXPECT_EQ(down.num1, up.den1);
          EXPECT_EQ(down.num2, up.den2);
          EXPECT_EQ(down.den0, up.num0);
          EXPECT_EQ(down.den1, up.num1);
          EXPECT_EQ(down.den2, up.num2);
          EXPECT_EQ(down.f0Hz, up.f0Hz);
        }
}

TEST(BandSection, CutsReadTheCutSideConstants) {
  const Channel m = shippedModels().left;
  // "x1.5" bell at -10: centre magnitude is 1 / exp(T[27]); at +10 exp(T[25]).
  for (int b = 0; b < 4; ++b) {
    // Band order: 0 bass, 1 presence 2, 2 presence 1, 3 treble.
    const double* T = b == 0 ? m.bassBell : b == 1 ? m.presence2Bell : b == 2 ? m.presence1Bell : m.trebleBell;
    Analog2 p;
    double level;
    ASSERT_TRUE(bandSection(m, b, band(2, -10, 2), p, level, false, 0));
    EXPECT_NEAR(analogMagnitude(p, kTwoPi * p.f0Hz), std::exp(-T[27]), 1e-9);
    EXPECT_EQ(level, T[28]);
    ASSERT_TRUE(bandSection(m, b, band(2, 10, 2), p, level, false, 0));
    EXPECT_NEAR(analogMagnitude(p, kTwoPi * p.f0Hz), std::exp(T[25]), 1e-9);
  }
  // "x1.5" treble shelf at -7 moves the turnover by exp(S[18]).
  Analog2 p;
  double level;
  ASSERT_TRUE(bandSection(m, 3, band(4, -7, 2, false), p, level, false, 0));
  EXPECT_NEAR(p.f0Hz, std::exp(m.trebleShelf[6] + m.trebleShelf[18]) / kTwoPi, 1e-9);
  EXPECT_EQ(level, m.trebleShelf[20]);
}

TEST(BandSection, MatchingHitsTheTargetAtTheNominalFrequency) {
  const Channel m = shippedModels().right;
  for (int b = 0; b < 4; ++b)
    for (bool bell : {true, false})
      for (int mult : {0, 2})
        for (int g : {-10, -3, 1, 6, 10}) {
          // The highest frequency index is 7 for bass and 8 for the others. Indices start at 1, so
          // the nominal frequency is nominalBandHz[b][index - 1].
          const BandSetting s = band(b == 0 ? 7 : 8, g, mult, bell);
          Analog2 p;
          double level;
          ASSERT_TRUE(bandSection(m, b, s, p, level, true, 0.25));
          // Target in dB: |g| at multiplier 2, except 12 when |g| is 10, otherwise |g| / 2, plus
          // the 0.25 asked for. g = -3 at multiplier 0 gives 1.75, and g = 10 at multiplier 2
          // gives 12.25; abs covers cuts.
          const double target = (mult == 2 ? (std::abs(g) == 10 ? 12.0 : std::abs(g)) : 0.5 * std::abs(g)) + 0.25;
          EXPECT_NEAR(std::abs(dB(analogMagnitude(p, kTwoPi * nominalBandHz[b][s.freqIndex - 1]))), target, 1e-6)
              << b << bell << mult << g;
        }
}

TEST(BandSection, SearchStopsAtUnityWhenTheGainLawGivesOne) {
  Channel m = shippedModels().left;
  m.presence1Bell[3 * 2 + 2] = 0.0;  // gain base C = 1 at frequency 3
  Analog2 p;
  double level;
  ASSERT_TRUE(bandSection(m, 2, band(3, 6, 0), p, level, true, 0.0));
  // num1 equal to den1 shows the search ended at a factor of 1.
  EXPECT_EQ(p.num1, p.den1);
}

TEST(BandSection, MatchedLogGainStaysWithinItsLimits) {
  const Channel m = shippedModels().left;
  Analog2 p;
  double level;
  // Asks for 200 dB more than the band gives, to push the match to its limit; the centre gain may
  // reach exp(6), about 52 dB, and no further.
  ASSERT_TRUE(bandSection(m, 1, band(4, 10, 2), p, level, true, 200.0));
  EXPECT_LE(analogMagnitude(p, kTwoPi * p.f0Hz), std::exp(6.0) * (1 + 1e-12));
  EXPECT_TRUE(std::isfinite(p.num1));
}

TEST(MatchedBiquad, MagnitudeMatchesAtZeroNyquistAndMatchFrequency) {
  struct Case {
    const char* what;
    double f0, q, gain, R, expectFm;
  } cases[] = {
      {"bell, complex poles, matched at f0", 16000, 2.0, 4.0, 88200, 16000},
      {"bell at 1 kHz", 1000, 0.7, 0.3, 192000, 1000},
      {"real poles (Q below one half)", 2500, 0.3, 3.0, 96000, 2500},
      {"real poles, cut", 120, 0.2, 0.25, 176400, 120},
      {"low f0 matched at 1 Hz", 0.6, 0.8, 2.0, 4000, 1.0},
      {"f0 above 0.45 R matched at 0.45 R", 21000, 1.2, 3.0, 44100, 0.45 * 44100},
  };
  for (const Case& c : cases) {
    const double w = kTwoPi * c.f0;
    // Analog2 in order num0, num1, num2, den0, den1, den2, f0Hz: (s² + gain w/q s + w²) / (s² +
    // w/q s + w²), whose gain at w is exactly gain.
    const Analog2 p{w * w, c.gain * w / c.q, 1.0, w * w, w / c.q, 1.0, c.f0};
    Section s;
    matchedBiquad(s, p, c.R);
    // Magnitudes must agree at DC, at Nyquist and at the match frequency. The last two cases show
    // f0 below 1 Hz matched at 1 Hz and f0 above 0.45 R matched at 0.45 R.
    for (double hz : {0.0, c.R / 2.0, c.expectFm}) {
      const double digital = dB(std::abs(sectionResponse(s, kTwoPi * hz / c.R)));
      EXPECT_NEAR(digital, dB(analogMagnitude(p, kTwoPi * hz)), 1e-6) << c.what << " at " << hz;
    }
    // The analogue poles are kept: z = exp(p T).
    const std::complex<double> disc = std::sqrt(std::complex<double>(p.den1 * p.den1 - 4 * p.den2 * p.den0));
    for (double sign : {1.0, -1.0}) {
      // Each analogue pole s maps to z = exp(s / R), which must be a root of z² + a1 z + a2. With
      // Q 0.3 the discriminant w²/0.09 - 4w² is positive, so the poles are real.
      const std::complex<double> z = std::exp((-p.den1 + sign * disc) / (2 * p.den2) / c.R);
      EXPECT_NEAR(std::abs(z * z + s.a1 * z + s.a2), 0.0, 1e-9) << c.what;
    }
  }
}

TEST(DesignChannel, CleanCorrectionLandsOnTheNominalFrequency) {
  const tqtest::Models models = shippedModels();
  const Channel clean = cleanVariant(models.left);
  // These are design rates for 4x, 2x and 1x oversampling of common host rates.
  for (double R : {4 * 32000.0, 4 * 44100.0, 4 * 48000.0, 2 * 88200.0, 2 * 96000.0, 192000.0})
    for (int b = 0; b < 4; ++b)
      for (int f = 1; f <= (b == 0 ? 7 : 8); ++f)
        for (int mult : {0, 2})
          for (int g : {-10, -4, 2, 9, 10}) {
            ChannelSettings s;
            // Presence bands are always bells, while bass and treble alternate: a bell at odd
            // indices and a shelf at even ones.
            s.bands[b] = band(f, g, mult, b == 1 || b == 2 || (f % 2 == 1));
            ChannelDesign d;
            designChannel(d, clean, s, true, R);
            const double target = mult == 2 ? (std::abs(g) == 10 ? 12.0 : std::abs(g)) : 0.5 * std::abs(g);
            EXPECT_NEAR(std::abs(sectionDb(d.sections[2 + b], nominalBandHz[b][f - 1], R)), target, 0.0002)
                << "R " << R << " band " << b << " f " << f << " mult " << mult << " g " << g;
          }
}

TEST(DesignChannel, EverythingOffIsFlat) {
  Channel m = cleanVariant(shippedModels().left);
  ChannelSettings s;  // bands out, filters out
  s.outputStep = 4;
  ChannelDesign d;
  designChannel(d, m, s, true, 192000);
  for (int k = 0; k <= kLowCutSection; ++k) {
    const Section& sec = d.sections[k];
    if (k == kTiltSection) {
      // Zero and pole coincide: flat, though not written as an identity.
      for (double hz : {0.0, 100.0, 20000.0, 96000.0}) EXPECT_NEAR(sectionDb(sec, hz, 192000), 0.0, 1e-12);
      continue;
    }
    EXPECT_EQ(sec.b0, 1.0) << k;
    EXPECT_EQ(sec.b1, 0.0) << k;
    EXPECT_EQ(sec.b2, 0.0) << k;
    EXPECT_EQ(sec.a1, 0.0) << k;
    EXPECT_EQ(sec.a2, 0.0) << k;
  }
  EXPECT_EQ(d.bandMakeup, 1.0);
  EXPECT_NEAR(dB(d.outputGain), m.outputDb[14], 1e-12);
  EXPECT_FALSE(d.dynEnabled);
  // A band that is out adds neither a section nor its level offset.
  s.bands[1] = band(3, 8, 1);
  // This time the shipped model is used and matching is off, so the out-band rule is checked
  // without the clean correction.
  designChannel(d, shippedModels().left, s, false, 192000);
  EXPECT_EQ(d.sections[3].b0, 1.0);
  EXPECT_EQ(d.bandMakeup, 1.0);
}

TEST(DesignChannel, CharacterStagesSwitchOffAtZero) {
  Channel m = shippedModels().left;
  // A frequency of 0 Hz turns each of these stages off: its section becomes an identity and
  // dynamics is disabled.
  m.subHpHz = 0.0;
  m.lowCutHz = 0.0;
  m.dynRestHz = 0.0;
  ChannelDesign d;
  designChannel(d, m, ChannelSettings{}, false, 192000);
  for (int k : {kSubHighPassSection, kLowCutSection}) {
    EXPECT_EQ(d.sections[k].b0, 1.0);
    EXPECT_EQ(d.sections[k].a1, 0.0);
  }
  EXPECT_FALSE(d.dynEnabled);
}

TEST(DesignChannel, DefaultHarmonicPreFilterRisesTowardTwelveDecibels) {
  ChannelDesign d;
  designChannel(d, defaultChannel(), ChannelSettings{}, false, 192000);
  const Section& s = d.sections[kHarmonicSection];
  // 0 dB at DC, then rising at each probe up to 96 kHz, which is Nyquist at 192 kHz, and staying
  // below 12.05 dB.
  EXPECT_NEAR(sectionDb(s, 0.0, 192000), 0.0, 1e-9);
  double last = -1.0;
  for (double hz : {1000.0, 10000.0, 40000.0, 96000.0}) {
    const double v = sectionDb(s, hz, 192000);
    EXPECT_GT(v, last);
    EXPECT_LT(v, 12.05);
    last = v;
  }
  EXPECT_GT(last, 11.0);
}

TEST(DesignChannel, FrequenciesAtOrAboveNyquistStayStable) {
  // A host may run at an odd, very low rate: every design frequency of the
  // character path then lies at or above Nyquist.
  Channel m = shippedModels().left;
  // The rates include exactly twice the low cut, sub high pass and detector frequencies, which
  // puts each of them on Nyquist.
  for (double R : {4 * 1234.5678, 4.0 * 5.0, 2 * m.lowCutHz, 2 * m.subHpHz, 2 * m.dynDetectorHz, 1.0}) {
    ChannelDesign d;
    designChannel(d, m, readChannelSettings(tqtest::busyParams(true), 0), false, R);
    for (int k = 0; k < kSections; ++k) {
      const Section& s = d.sections[k];
      for (double c : {s.b0, s.b1, s.b2, s.a1, s.a2}) EXPECT_TRUE(std::isfinite(c)) << R << " " << k;
      // This is the stability triangle of z² + a1 z + a2: both poles lie inside the unit circle
      // when |a2| < 1 and |a1| < 1 + a2.
      EXPECT_LT(std::abs(s.a2), 1.0) << R << " " << k;
      EXPECT_LT(std::abs(s.a1), 1.0 + s.a2) << R << " " << k;
    }
    EXPECT_LT(std::abs(d.dynLowPassA1), 1.0) << R;
    EXPECT_TRUE(std::isfinite(d.dynLowPassB)) << R;
  }
}
