/*
 * Checks how raw parameter values become settings. readChannelSettings clamps and rounds values,
 * and gives a non-finite value its parameter's default. readStereoSettings applies the link,
 * mid/side and unit rules, and sameSettings compares every field. Each case starts from the
 * default Params and changes only the values it names, so every field it does not check keeps its
 * default. Failures name the case through its description string.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tq;
using namespace tq::param;
using tqtest::Params;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FieldCase {
  const char* what;
  int index;  // parameter index, right channel when >= 18
  double value;
  int expected;
  // This picks out of the settings just read the one field the case checks.
  int (*field)(const ChannelSettings&);
};

int bassFreq(const ChannelSettings& c) { return c.bands[0].freqIndex; }
int bassBell(const ChannelSettings& c) { return c.bands[0].bell; }
int p2Freq(const ChannelSettings& c) { return c.bands[1].freqIndex; }
int p1Gain(const ChannelSettings& c) { return c.bands[2].gain; }
int trebleFreq(const ChannelSettings& c) { return c.bands[3].freqIndex; }
int trebleMult(const ChannelSettings& c) { return c.bands[3].mult; }
int highPass(const ChannelSettings& c) { return c.highPassIndex; }
int lowPass(const ChannelSettings& c) { return c.lowPassIndex; }
int output(const ChannelSettings& c) { return c.outputStep; }
int in(const ChannelSettings& c) { return c.in; }
}  // namespace

TEST(ChannelSettingsReader, FieldRules) {
  // The low pass reads reversed: raw 10 gives index 0 (OUT), 9 gives 1 and 0 gives 10, and -4 also
  // ends at 10. A frequency past its list clamps to the last entry, e.g. bass 8 reads as 7. Halves
  // round away from zero (2.5 to 3, -2.5 to -3, shape 0.5 to bell). NaN and either infinity take
  // the default, while a huge finite gain such as 1e300 clamps to 10.
  const FieldCase cases[] = {
      {"bass freq outside its list", kBassFreq, 8, 7, bassFreq},
      {"presence 2 freq outside its list", kPresence2Freq, 9, 8, p2Freq},
      {"treble freq outside its list", kTrebleFreq, 9, 8, trebleFreq},
      {"treble freq rounds half away from zero", kTrebleFreq, 2.5, 3, trebleFreq},
      {"low pass OUT", kLowPass, 10, 0, lowPass},
      {"low pass 30k", kLowPass, 9, 1, lowPass},
      {"low pass 2k", kLowPass, 0, 10, lowPass},
      {"low pass NaN takes its default (OUT)", kLowPass, kNaN, 0, lowPass},
      {"low pass below range", kLowPass, -4, 10, lowPass},
      {"gain NaN takes its default", kPresence1Gain, kNaN, 0, p1Gain},
      {"gain +inf takes its default", kPresence1Gain, kInf, 0, p1Gain},
      {"gain clamps", kPresence1Gain, 12, 10, p1Gain},
      {"gain rounds -2.5 away from zero", kPresence1Gain, -2.5, -3, p1Gain},
      {"huge finite gain clamps", kPresence1Gain, 1e300, 10, p1Gain},
      {"mult NaN takes its default (Out)", kTrebleMult, kNaN, 1, trebleMult},
      {"high pass clamps", kHighPass, 11, 10, highPass},
      {"output -inf takes its default", kOutput, -kInf, 0, output},
      {"in +inf takes its default (on)", kIn, kInf, 1, in},
      {"in NaN takes its default (on)", kIn, kNaN, 1, in},
      {"in 0.4 rounds to off", kIn, 0.4, 0, in},
      {"shape 0.5 rounds to bell", kBassShape, 0.5, 1, bassBell},
      {"shape NaN takes its default (shelf)", kBassShape, kNaN, 0, bassBell},
      {"right channel read at its own offset", kParamsPerChannel + kOutput, -7, -7, output},
  };
  for (const FieldCase& c : cases) {
    Params p;
    p.v[c.index] = c.value;
    // An index at or past kParamsPerChannel belongs to the right channel and is read with channel
    // 1.
    const int channel = c.index >= kParamsPerChannel ? 1 : 0;
    EXPECT_EQ(c.field(readChannelSettings(p, channel)), c.expected) << c.what;
  }
}

TEST(ChannelSettingsReader, PresenceBandsAreAlwaysBells) {
  Params p;
  // Shape 0 makes the bass and treble bands shelves; the two presence bands must still come out as
  // bells.
  p.v[kBassShape] = 0;
  p.v[kTrebleShape] = 0;
  const ChannelSettings c = readChannelSettings(p, 0);
  EXPECT_TRUE(c.bands[1].bell);
  EXPECT_TRUE(c.bands[2].bell);
  EXPECT_FALSE(c.bands[0].bell);
  EXPECT_FALSE(c.bands[3].bell);
}

TEST(StereoRule, LinkMidSideAndUnit) {
  // Link and mid/side switch on at 0.5, and a NaN link is off. The unit value truncates toward
  // zero, so 0.99 and -0.99 both give 0 (clean), while 1 and 1e300 give character. NaN and
  // infinity fall back to the clean default. In the defaults row the link value is 1, so the two
  // channels are linked.
  struct Case {
    const char* what;
    double link, midSide, unit;
    bool linked, expectMidSide, expectClean;
  } cases[] = {
      {"defaults", 1, 0, 0, true, false, true},
      {"mid/side at exactly 0.5 is on", 0, 0.5, 1, false, true, false},
      {"unit 0.99 truncates to 0: clean", 0, 0, 0.99, false, false, true},
      {"unit -0.99 truncates to 0: clean", 0, 0, -0.99, false, false, true},
      {"unit 1 is character", 0, 0, 1, false, false, false},
      {"unit NaN takes its default: clean", 0, 0, kNaN, false, false, true},
      {"unit +inf takes its default: clean", 0, 0, kInf, false, false, true},
      {"unit huge finite is character", 0, 0, 1e300, false, false, false},
      {"link at 0.5 is on", 0.5, 0, 1, true, false, false},
      {"link NaN is off", kNaN, 0, 1, false, false, false},
  };
  for (const Case& c : cases) {
    Params p;
    // The two sides are given different output steps and bass frequencies, so unlinked settings
    // differ, while linked ones make the right side copy the left's output step of 3.
    p.v[kOutput] = 3;
    p.v[kParamsPerChannel + kOutput] = -9;
    p.v[kParamsPerChannel + kBassFreq] = 5;
    p.v[kLinkChannels] = c.link;
    p.v[kMidSide] = c.midSide;
    p.v[kUnit] = c.unit;
    const StereoSettings s = readStereoSettings(p);
    EXPECT_EQ(s.midSide, c.expectMidSide) << c.what;
    EXPECT_EQ(s.clean, c.expectClean) << c.what;
    EXPECT_EQ(sameSettings(s.left, s.right), c.linked) << c.what;
    EXPECT_EQ(s.right.outputStep, c.linked ? 3 : -9) << c.what;
  }
}

TEST(SameSettings, EveryFieldCounts) {
  // The busy settings come from the character unit, so each edit below moves a field away from a
  // known value.
  const ChannelSettings base = readChannelSettings(tqtest::busyParams(true), 0);
  std::vector<void (*)(ChannelSettings&)> edits = {
      [](ChannelSettings& c) { c.bands[0].freqIndex++; }, [](ChannelSettings& c) { c.bands[1].gain++; },
      [](ChannelSettings& c) { c.bands[2].mult = 1; },    [](ChannelSettings& c) { c.bands[3].bell = !c.bands[3].bell; },
      [](ChannelSettings& c) { c.highPassIndex++; },      [](ChannelSettings& c) { c.lowPassIndex++; },
      [](ChannelSettings& c) { c.outputStep++; },         [](ChannelSettings& c) { c.in = !c.in; },
  };
  EXPECT_TRUE(sameSettings(base, base));
  // Each edit changes one field, and every single one must make the comparison fail.
  for (std::size_t i = 0; i < edits.size(); ++i) {
    ChannelSettings changed = base;
    edits[i](changed);
    EXPECT_FALSE(sameSettings(base, changed)) << "edit " << i;
  }
}
