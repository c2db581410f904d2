// The display view without drawing: its frequency grid and mapping, the
// redraw rule, the analyser intake and spectrum, the smoothing on a test
// clock, and the curve refresh with the choice of the dB range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "DisplayTestKit.h"

using namespace displaytest;

namespace {

int nearestPoint(const tqui::DisplayView& v, double hz) {
  const auto& f = v.frequencies();
  int best = 0;
  for (int i = 1; i < tqui::kDisplayPoints; ++i)
    if (std::fabs(std::log(f[i] / hz)) < std::fabs(std::log(f[best] / hz))) best = i;
  return best;
}

bool allWithinLimits(const std::vector<float>& levels) {
  return std::all_of(levels.begin(), levels.end(), [](float v) { return std::isfinite(v) && v >= -96.f && v <= 6.f; });
}

TEST(DisplayGeometry, PointsAndMapping) {
  FakePlugin plugin;
  Stage s(plugin);
  tqui::DisplayView& v = *s.view;
  const auto& hz = v.frequencies();
  ASSERT_EQ(hz.size(), 520u);
  EXPECT_EQ(hz[0], 15.f);
  EXPECT_EQ(hz[519], 20000.f);
  EXPECT_NEAR(hz[1], 15.209, 0.001);
  EXPECT_NEAR(hz[259], 543.94, 0.01);
  EXPECT_NEAR(hz[518], 19724.6, 0.1);

  const IRECT p = v.plot();
  EXPECT_EQ(p, IRECT(85, 41, 1121, 203));
  EXPECT_FLOAT_EQ(v.xs()[0], p.L);
  EXPECT_NEAR(v.xs()[519], p.R, 1e-3);
  // Frequencies outside the grid are pinned to its edges; levels beyond the
  // scale to its top and bottom.
  EXPECT_FLOAT_EQ(v.xForHz(10.f), p.L);
  EXPECT_NEAR(v.xForHz(30000.f), p.R, 1e-3);
  EXPECT_FLOAT_EQ(v.yForDb(0.f), (p.T + p.B) / 2);
  EXPECT_FLOAT_EQ(v.yForDb(v.range() + 1.f), p.T);
  EXPECT_FLOAT_EQ(v.yForDb(40.f), p.T);
  EXPECT_FLOAT_EQ(v.yForDb(-(v.range() + 1.f)), p.B);
}

TEST(DisplayGeometry, SlideThereAndBackIsExact) {
  FakePlugin plugin;
  Stage s(plugin);
  tqui::DisplayView& v = *s.view;
  const IRECT screen = v.screen(), plot = v.plot();
  const std::vector<float> xs = v.xs();
  v.slideBy(240.f);
  EXPECT_EQ(v.screen(), screen.GetTranslated(0, 240));
  EXPECT_EQ(v.plot(), plot.GetTranslated(0, 240));
  EXPECT_EQ(v.GetRECT(), kBounds);  // the caller moves the bounds itself
  v.slideBy(-240.f);
  EXPECT_EQ(v.screen(), screen);
  EXPECT_EQ(v.plot(), plot);
  EXPECT_EQ(v.xs(), xs);
}

TEST(DisplayRedraw, DirtyRule) {
  FakePlugin plugin;
  Stage s(plugin);
  tqui::DisplayView& v = *s.view;
  EXPECT_TRUE(v.IsDirty());  // the curves were never computed for hash 1
  v.refreshCurves();
  v.ClearDirty();
  EXPECT_FALSE(v.IsDirty());
  plugin.hash = 2;
  EXPECT_TRUE(v.IsDirty());
  v.refreshCurves();
  EXPECT_FALSE(v.IsDirty());

  BlockSource(sine(1000, 48000)).feed(v);
  v.ClearDirty();
  EXPECT_TRUE(v.frameWaiting());
  EXPECT_TRUE(v.IsDirty());
  v.Hide(true);
  EXPECT_FALSE(v.IsDirty());  // hidden wins over a waiting frame

  // Without a hash callback only the other rules apply.
  DisplayConfig noHash = plugin.config();
  noHash.stateHash = nullptr;
  tqui::DisplayView bare(kBounds, kScreen, nullptr, noHash);
  bare.ClearDirty();
  EXPECT_FALSE(bare.IsDirty());
}

TEST(DisplayIntake, OnlyWholeBlocksAreTaken) {
  FakePlugin plugin;
  Stage s(plugin);
  tqui::DisplayView& v = *s.view;
  v.ClearDirty();
  std::vector<unsigned char> bytes(40000, 0);
  for (int size : {32768, 32776, 0, -1}) v.OnMsgFromDelegate(0, size, bytes.data());
  v.OnMsgFromDelegate(0, 32772, nullptr);
  EXPECT_EQ(v.ringLength(), 0);
  EXPECT_FALSE(v.frameWaiting());
  v.refreshCurves();
  EXPECT_FALSE(v.IsDirty());
  v.OnMsgFromDelegate(7, 32772, bytes.data());  // any tag
  EXPECT_EQ(v.ringLength(), 4096);
  EXPECT_TRUE(v.IsDirty());
}

TEST(DisplayIntake, RingLengthAndAnalysisPaceFollowTheRate) {
  struct Case {
    double rate;
    int ring;
  };
  for (Case c : {Case{44100, 4096}, Case{48000, 4096}, Case{59999, 4096}, Case{60000, 8192}, Case{96000, 8192},
                 Case{119999, 8192}, Case{120000, 16384}, Case{192000, 16384}}) {
    FakePlugin plugin;
    plugin.rate = c.rate;
    Stage s(plugin);
    BlockSource src(sine(c.rate / 40, c.rate));
    // An analysis runs once half a ring of new samples has arrived.
    const int blocksPerAnalysis = c.ring / 2 / 2048;
    for (int b = 1; b <= blocksPerAnalysis; ++b) {
      EXPECT_EQ(s.view->rawInput()[260], -96.f) << c.rate << " before block " << b;
      src.feed(*s.view);
    }
    EXPECT_EQ(s.view->ringLength(), c.ring) << c.rate;
    EXPECT_GT(s.view->rawInput()[nearestPoint(*s.view, c.rate / 40)], -20.f) << c.rate;
  }
}

TEST(DisplayIntake, RateChangeRebuildsTheRings) {
  FakePlugin plugin;
  Stage s(plugin);
  BlockSource src(sine(1000, 48000));
  src.feed(*s.view, 2);
  EXPECT_EQ(s.view->ringLength(), 4096);
  plugin.rate = 96000;
  src.feed(*s.view);
  EXPECT_EQ(s.view->ringLength(), 8192);
  EXPECT_EQ(s.view->ringRate(), 96000.0);
}

// Before the host sets a rate: every point lies beyond half the rate and
// no arithmetic divides by the rate (this test also runs under the
// undefined-behaviour checks).
TEST(DisplayIntake, NoRateKeepsTheFloor) {
  for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
    FakePlugin plugin;
    plugin.rate = rate;
    Stage s(plugin);
    BlockSource(sine(1000, 48000)).feed(*s.view, 4);
    EXPECT_EQ(s.view->ringLength(), 4096);
    for (const tqui::BinSpan& b : s.view->bins()) ASSERT_TRUE(b.aboveNyquist);
    for (float l : s.view->rawInput()) ASSERT_EQ(l, -96.f);
    for (float l : s.view->rawOutput()) ASSERT_EQ(l, -96.f);
  }
}

TEST(DisplaySpectrum, BinCentreSineReadsZeroDbAtItsPoint) {
  const double rate = 48000, df = rate / 4096;
  struct Case {
    double hz;
    bool rightToo;
    float expectDb;  // before the tilt
  };
  for (Case c : {Case{85 * df, true, 0.f}, Case{85 * df, false, -3.01f}, Case{171 * df, true, 0.f}}) {
    FakePlugin plugin;
    Stage s(plugin);
    BlockSource src([&](int64_t n, int array) {
      const bool right = array == 1 || array == 3;
      return right && !c.rightToo ? 0.f : static_cast<float>(std::sin(2 * M_PI * c.hz * double(n) / rate));
    });
    src.feed(*s.view, 3);
    const auto& in = s.view->rawInput();
    const int k = nearestPoint(*s.view, c.hz);
    const float tilt = 4.5f * std::log2(s.view->frequencies()[k] / 1000.f);
    EXPECT_NEAR(in[k] - tilt, c.expectDb, 0.05) << c.hz;
    EXPECT_EQ(std::max_element(in.begin(), in.end()) - in.begin(), k) << c.hz;
    EXPECT_EQ(s.view->rawOutput()[k], in[k]);
  }
  // Interpolated low points and the largest-bin points: bin 1.28 sits between bins 1 and 2.
  FakePlugin plugin;
  Stage s(plugin);
  BlockSource(sine(1, rate)).feed(*s.view);
  const tqui::BinSpan low = s.view->bins()[0];
  EXPECT_EQ(low.lo, 1);
  EXPECT_EQ(low.hi, 2);
  EXPECT_NEAR(low.frac, 0.28, 0.001);
  for (int k = nearestPoint(*s.view, 900); k < 520; ++k) ASSERT_LT(s.view->bins()[k].frac, 0.f) << k;
}

TEST(DisplaySpectrum, PointsAboveHalfTheRateReadTheFloor) {
  FakePlugin plugin;
  plugin.rate = 32000;
  Stage s(plugin);
  uint32_t seed = 1;
  BlockSource src([&seed](int64_t, int) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.f - 1.f;
  });
  src.feed(*s.view, 3);
  const auto& in = s.view->rawInput();
  for (int k = 0; k < 520; ++k) {
    const bool above = s.view->frequencies()[k] > 16000.f;
    EXPECT_EQ(s.view->bins()[k].aboveNyquist, above) << k;
    if (above) {
      EXPECT_EQ(in[k], -96.f) << k;
    }
  }
  EXPECT_GT(in[nearestPoint(*s.view, 15000)], -60.f);
}

// One broken sample must not freeze the display: it reads as silence, and
// once it has left the ring the spectrum is what it was before.
TEST(DisplaySpectrum, NonFiniteAndHugeSamplesLeaveEveryLevelFinite) {
  const double rate = 48000, hz = 85 * rate / 4096;
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), 3e38f}) {
    FakePlugin plugin;
    Stage s(plugin);
    BlockSource src([&](int64_t n, int array) {
      if (n == 3000 && array != 1) return bad;
      return static_cast<float>(std::sin(2 * M_PI * hz * double(n) / rate));
    });
    const int k = nearestPoint(*s.view, hz);
    for (int b = 0; b < 4; ++b) {
      src.feed(*s.view);
      s.advance(0.02);
      s.view->applyBallistics();
      ASSERT_TRUE(allWithinLimits(s.view->rawInput())) << bad << " block " << b;
      ASSERT_TRUE(allWithinLimits(s.view->rawOutput())) << bad;
      ASSERT_TRUE(allWithinLimits(s.view->shownInput())) << bad;
      ASSERT_TRUE(allWithinLimits(s.view->shownOutput())) << bad;
      // A sample that is not a number reads as silence: the tone still shows
      // while it is in the ring.
      if (!std::isfinite(bad) && b >= 1) {  // from the first full ring
        EXPECT_NEAR(s.view->rawOutput()[k], 4.5f * std::log2(s.view->frequencies()[k] / 1000.f), 0.1) << b;
      }
    }
    // Sample 3000 has left the 4,096-sample ring by now.
    EXPECT_NEAR(s.view->rawInput()[k], 4.5f * std::log2(s.view->frequencies()[k] / 1000.f), 0.05) << bad;
    for (int f = 0; f < 120; ++f) {
      src.feed(*s.view);
      s.advance(1 / 60.0);
      s.view->applyBallistics();
    }
    EXPECT_NEAR(s.view->shownInput()[k], s.view->rawInput()[k], 0.5) << bad;
  }
}

struct Ballistics : ::testing::Test {
  FakePlugin plugin;
  Stage s{plugin};
  tqui::DisplayView& v = *s.view;
  const double hz = 85 * 48000.0 / 4096;
  BlockSource tone{sine(hz, 48000)};
  BlockSource silence{[](int64_t, int) { return 0.f; }};
  int k = nearestPoint(v, hz);

  void frames(int n, double dt) {
    for (int i = 0; i < n; ++i) {
      s.advance(dt);
      v.applyBallistics();
    }
  }
};

TEST_F(Ballistics, InstantAttackAndReleaseWithAThreeTenthsSecondConstant) {
  tone.feed(v, 2);
  v.applyBallistics();  // no time has passed: a rise still shows at once
  const float peak = v.rawInput()[k];
  EXPECT_EQ(v.shownInput()[k], peak);
  silence.feed(v, 2);
  const float floorLevel = v.rawInput()[k];
  EXPECT_EQ(floorLevel, -96.f);
  frames(18, 1 / 60.0);  // 0.3 s
  EXPECT_NEAR((v.shownInput()[k] - floorLevel) / (peak - floorLevel), std::exp(-1.0), 0.003);

  // A frame after a long pause smooths as if 0.1 s had passed.
  const float before = v.shownInput()[k];
  frames(1, 0.7);
  EXPECT_NEAR((v.shownInput()[k] - floorLevel) / (before - floorLevel), std::exp(-1.0 / 3), 0.003);
}

TEST_F(Ballistics, StaleAudioDecaysToTheFloorAndStopsTheFrames) {
  tone.feed(v, 2);
  frames(1, 1.4);  // not yet stale: the raw spectrum is kept
  EXPECT_GT(v.rawInput()[k], -10.f);
  EXPECT_TRUE(v.frameWaiting());
  frames(1, 0.2);  // 1.6 s since the last block
  EXPECT_EQ(v.rawInput()[k], -96.f);
  frames(150, 1 / 60.0);
  EXPECT_FALSE(v.frameWaiting());
  EXPECT_TRUE(allWithinLimits(v.shownInput()));
  v.refreshCurves();
  v.ClearDirty();
  EXPECT_FALSE(v.IsDirty());
}

TEST(DisplayCurves, RefreshOnlyWhenTheStateChanges) {
  FakePlugin plugin;
  plugin.curve = [](int ch, float hz) { return ch == 0 ? (hz > 1000 ? 3.f : 0.f) : -2.f; };
  Stage s(plugin);
  s.view->refreshCurves();
  EXPECT_EQ(plugin.curveCalls, 2);
  EXPECT_EQ(s.view->curve(0)[519], 3.f);
  EXPECT_EQ(s.view->curve(1)[0], -2.f);
  s.view->refreshCurves();
  EXPECT_EQ(plugin.curveCalls, 2);
  plugin.hash = 99;
  s.view->refreshCurves();
  EXPECT_EQ(plugin.curveCalls, 4);
}

TEST(DisplayCurves, RangeFromTheLargestMagnitudeBetween30HzAnd16kHz) {
  struct Case {
    float peak;
    float extra;  // outside the counted band, or not finite
    float range;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (Case c : {Case{11.7f, 0, 12}, Case{-11.8f, 0, 18}, Case{17.7f, 0, 18}, Case{17.8f, 0, 24}, Case{23.7f, 0, 24},
                 Case{24.f, 0, 30}, Case{40.f, 0, 30}, Case{1.f, 40.f, 12}, Case{1.f, inf, 12}, Case{1.f, nan, 12}}) {
    for (bool withB : {false, true}) {
      FakePlugin plugin;
      auto shape = [c](int ch, float hz) {
        if (hz < 25.f || hz > 17000.f) return c.extra;
        if (!std::isfinite(c.extra) && hz > 4000.f && hz < 6000.f) return c.extra;
        return ch == 1 && std::fabs(hz - 1000.f) < 20.f ? c.peak : 0.f;
      };
      if (withB) {
        plugin.curveWithoutFilters = shape;
        plugin.curve = [](int, float hz) { return hz < 100 ? -50.f : 0.f; };  // the filters do not count
      } else {
        plugin.curve = shape;
      }
      Stage s(plugin);
      s.view->refreshCurves();
      EXPECT_EQ(s.view->rangeGoal(), c.range) << c.peak << " " << c.extra << " B " << withB;
      EXPECT_EQ(s.view->range(), c.range) << "the first range is taken at once";
    }
  }
}

TEST(DisplayCurves, RangeHoldsDuringADragAndAnimatesAfterIt) {
  FakePlugin plugin;
  plugin.addNode(0, 1000, 0);
  Stage s(plugin);
  tqui::DisplayView& v = *s.view;
  v.refreshCurves();
  ASSERT_EQ(v.range(), 12.f);
  const IRECT p = v.plot();
  v.OnMouseDown(v.xForHz(1000), (p.T + p.B) / 2, iplug::igraphics::IMouseMod(true));
  ASSERT_EQ(v.dragged(), 0);

  plugin.curve = [](int, float hz) { return std::fabs(hz - 1000.f) < 30.f ? 16.f : 0.f; };
  plugin.hash = 5;
  v.refreshCurves();
  EXPECT_EQ(v.curve(0)[nearestPoint(v, 1000)], 16.f);  // the curve follows
  EXPECT_EQ(v.rangeGoal(), 12.f);                       // the scale does not

  v.OnMouseUp(0, 0, iplug::igraphics::IMouseMod(true));
  EXPECT_FALSE(v.curvesCurrent());
  s.advance(1 / 60.0);
  v.applyBallistics();
  v.refreshCurves();
  EXPECT_EQ(v.rangeGoal(), 18.f);
  EXPECT_LT(v.range(), 18.f);
  v.ClearDirty();
  EXPECT_TRUE(v.IsDirty());  // the animation keeps frames coming
  for (int f = 0; f < 45; ++f) {
    s.advance(1 / 60.0);
    v.applyBallistics();
  }
  EXPECT_EQ(v.range(), 18.f);
}

}  // namespace
