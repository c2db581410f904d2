/*
 * Follows the model table from text to filter designs. The tests check which text parseModelTable
 * accepts and refuses, that the shipped file holds two finite models, that loadChannel reads
 * consecutive models through a shared position, and how cleanVariant changes a model. The last two
 * tests design every band and filter setting from the shipped models and check each design's
 * stability and its level at the nominal frequency. The shipped models come through the support
 * helpers, so a damaged table file shows up here as size, stability or level failures.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace tq;

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The two models are compared byte for byte, so every field must match exactly.
bool sameModel(const Channel& a, const Channel& b) { return std::memcmp(&a, &b, sizeof(Channel)) == 0; }

bool stable(const Section& s) {
  for (double c : {s.b0, s.b1, s.b2, s.a1, s.a2})
    if (!std::isfinite(c)) return false;
  // These are the stability conditions for a denominator 1 + a1 z^-1 + a2 z^-2. For example, a
  // double pole at 0.9 gives a1 = -1.8 and a2 = 0.81; since 0.81 < 1 and 1.8 < 1.81, it passes.
  return std::abs(s.a2) < 1.0 && std::abs(s.a1) < 1.0 + s.a2;
}
}  // namespace

TEST(ModelTableText, ParsesNumbersAndComments) {
  std::vector<double> v;
  // A # comment runs to the end of its line, so the "1 2" after it is not read. Tabs, blank lines
  // and a CR before the newline all count as spacing.
  ASSERT_TRUE(parseModelTable("# a comment 1 2\n  1 -2.5\t3e2\n\n   # indented comment\n4\r\n", v));
  EXPECT_EQ(v, (std::vector<double>{1, -2.5, 300, 4}));
  // Empty text is a valid table with no values.
  ASSERT_TRUE(parseModelTable("", v));
  EXPECT_TRUE(v.empty());
}

TEST(ModelTableText, DamagedTextIsRefused) {
  // The refused texts are a word, a decimal comma, a number with two points, NaN, infinity, words
  // after a number (a # in mid-line is not a comment), and a value beyond double range.
  for (const char* text : {"1 2 x", "1 2,5 3", "1.5.2", "nan", "1 inf", "4 # trailing words", "1e999"}) {
    // v starts with one value, so a refusal is seen to empty it.
    std::vector<double> v{7.0};
    EXPECT_FALSE(parseModelTable(text, v)) << text;
    EXPECT_TRUE(v.empty()) << text;
  }
}

TEST(ModelTableText, ShippedTableHoldsTwoFiniteModels) {
  const std::vector<double> t = tqtest::shippedTable();
  // The shipped table holds one model for each of the two channels.
  ASSERT_EQ(t.size(), 2 * kChannelValues);
  for (double x : t) EXPECT_TRUE(std::isfinite(x));
}

TEST(LoadChannel, ReadsTwoModelsInOrder) {
  // Every value equals its index, so a field's value tells where it was read from; the second
  // model therefore starts at 231.
  std::vector<double> t(462);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = double(i);
  Channel l = defaultChannel(), r = defaultChannel();
  std::size_t pos = 0;
  ASSERT_TRUE(loadChannel(l, t, pos));
  ASSERT_TRUE(loadChannel(r, t, pos));
  EXPECT_EQ(pos, 462u);
  EXPECT_EQ(channelValues(r)[0], 231.0);
  // harmMix comes from the last value of the first model, at index 230.
  EXPECT_EQ(l.harmMix, 230.0);
  // lpCutoffHz[0] is read 183 values into a model, so the right model's copy holds 231 + 183.
  EXPECT_EQ(r.lpCutoffHz[0], 231.0 + 183.0);
  // A third read has nothing left: nothing changes.
  Channel extra = defaultChannel();
  EXPECT_FALSE(loadChannel(extra, t, pos));
  EXPECT_EQ(pos, 462u);
  EXPECT_TRUE(sameModel(extra, defaultChannel()));
}

TEST(CleanVariant, IsIdempotentAndNeutralOnTheDefault) {
  EXPECT_TRUE(sameModel(cleanVariant(defaultChannel()), defaultChannel()));
  const Channel m = tqtest::shippedModels().right;
  const Channel once = cleanVariant(m);
  EXPECT_TRUE(sameModel(cleanVariant(once), once));
  // In the clean variant the tilt pole is moved onto the tilt zero, trebleShelf[20] and dynRestHz
  // become zero, and the high-pass cutoffs are kept.
  EXPECT_EQ(once.tiltPoleHz, m.tiltZeroHz);
  EXPECT_EQ(once.trebleShelf[20], 0.0);
  EXPECT_EQ(once.dynRestHz, 0.0);
  EXPECT_EQ(once.hpCutoffHz[3], m.hpCutoffHz[3]);
}

// Every section the table can produce, for each setting of each band and
// filter, clean and character, at rates of every oversampling class.
TEST(ShippedModels, EveryDesignIsStableAndFiniteAtEveryRate) {
  const tqtest::Models models = tqtest::shippedModels();
  const double rates[] = {8000, 11025, 22050, 32000, 41000, 44100, 48000, 49999, 50000, 88200,
                          96000, 149999, 150000, 176400, 192000, 384000, 768000};
  int checked = 0;
  for (const Channel* base : {&models.left, &models.right})
    for (bool clean : {false, true}) {
      const Channel m = clean ? cleanVariant(*base) : *base;
      for (double fs : rates) {
        OversamplingStage st;
        oversamplingFactor(st, fs);
        // Designs are made at the oversampled rate; for example, a factor of 2 at 96000 Hz designs
        // at 192000 Hz.
        const double R = st.factor * fs;
        auto check = [&](const ChannelSettings& s, const char* what) {
          ChannelDesign d;
          // The clean flag chooses the model and is also passed to designChannel.
          designChannel(d, m, s, clean, R);
          for (int k = 0; k < kSections; ++k)
            ASSERT_TRUE(stable(d.sections[k])) << what << " fs " << fs << " section " << k;
          for (double g : {d.bandMakeup, d.outputGain, d.colourGain, d.dynLowPassB, d.dynRelease, d.dcCoeff})
            ASSERT_TRUE(std::isfinite(g)) << what << " fs " << fs;
          // The dynamic low pass is a single pole, which is stable only inside the unit circle.
          ASSERT_LT(std::abs(d.dynLowPassA1), 1.0);
          ++checked;
        };
        // The bass band has 7 frequencies and each other band 8. That gives (7 + 3 * 8) * 21 gains
        // * 2 mults * 2 shapes = 2604 band designs, plus 10 filter designs, for each model,
        // variant and rate.
        for (int b = 0; b < 4; ++b)
          for (int f = 1; f <= (b == 0 ? 7 : 8); ++f)
            for (int g = -10; g <= 10; ++g)
              for (int mult : {0, 2})
                for (bool bell : {false, true}) {
                  ChannelSettings s;
                  s.bands[b] = BandSetting{f, g, mult, bell};
                  check(s, "band");
                }
        for (int i = 1; i <= 10; ++i) {
          ChannelSettings s;
          s.highPassIndex = i;
          s.lowPassIndex = i;
          // The output step runs from -4 to +5 alongside the filter indices.
          s.outputStep = i - 5;
          check(s, "filters");
        }
      }
    }
  // This keeps the test from passing when its loops never run.
  EXPECT_GT(checked, 0);
}

// The voicing: at "x1" step +10 a bell lifts its nominal frequency by the
// amount chosen for the band, a shelf by half its full lift (the label is the
// turnover); the right channel sits 0.2 dB above the left.
TEST(ShippedModels, StepTenLiftsTheNominalFrequencyByTheChosenAmount) {
  const tqtest::Models models = tqtest::shippedModels();
  const double bellDb[4] = {14.5, 14.0, 13.5, 15.0};
  const double shelfHalfDb[2] = {7.0, 6.5};
  // All designs here are made at one rate of 192000 Hz.
  const double R = 4 * 48000.0;
  for (int ch = 0; ch < 2; ++ch) {
    const Channel& m = ch == 0 ? models.left : models.right;
    const double skew = ch == 0 ? 0.0 : 0.2;
    for (int b = 0; b < 4; ++b)
      for (int f = 1; f <= (b == 0 ? 7 : 8); ++f)
        for (bool bell : {true, false}) {
          // The presence bands (1 and 2) are measured only as bells.
          if (!bell && (b == 1 || b == 2)) continue;
          ChannelSettings s;
          s.bands[b] = BandSetting{f, 10, 0, bell};
          ChannelDesign d;
          designChannel(d, m, s, false, R);
          const double hz = nominalBandHz[b][f - 1];
          // Sections 2 to 5 hold bands 0 to 3. Each section's gain is taken in dB at the angle 2 *
          // pi * hz / R.
          const double lift = 20 * std::log10(std::abs(sectionResponse(d.sections[2 + b], kTwoPi * hz / R)));
          // For example, a right-channel band 1 bell must read 14.0 + 0.2 = 14.2 dB, and a
          // right-channel treble shelf 6.5 + 0.1 = 6.6 dB, each within 0.5 dB.
          const double expected = bell ? bellDb[b] + skew : shelfHalfDb[b == 0 ? 0 : 1] + skew / 2;
          EXPECT_NEAR(lift, expected, 0.5) << "channel " << ch << " band " << b << " f " << f << " bell " << bell;
        }
  }
}
