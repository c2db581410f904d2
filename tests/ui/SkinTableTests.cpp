// The skin table, the frequency lists and the index helper.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "VXLEQ.h"
#include "SkinTable.h"

namespace {

// Every row tied to a parameter needs one frame per choice, so its frame count is the step count
// plus one. Rows with a negative param belong to no parameter and must be two-frame strips, and
// the table holds exactly three of them.
TEST(SkinTable, FramesMatchTheChoicesOfEachParameter) {
  // The plugin is built here only so the test can read its parameters' step counts, and release()
  // frees it at the end.
  VXLEQ* plug = new VXLEQ(iplug::InstanceInfo{});
  int strips = 0;
  for (const SkinRow& row : skinTable) {
    SCOPED_TRACE(row.bitmap);
    ASSERT_GE(row.frames, 2);
    if (row.param < 0) {
      EXPECT_EQ(row.kind, kStrip);
      EXPECT_EQ(row.frames, 2);
      ++strips;
      continue;
    }
    const iplug::IParam& p = *plug->GetParam(row.param);
    EXPECT_EQ(row.frames, p.GetStepCount() + 1);
  }
  EXPECT_EQ(strips, 3);
  plug->release();
}

TEST(SkinTable, InBetweenStripsFollowTheirStepCounts) {
  for (const SkinRow& row : skinTable) {
    SCOPED_TRACE(row.bitmap);
    // Each gap between neighbouring frames gets animSteps - 1 in-between images. For row 0 that is
    // (8 - 1) * (4 - 1) = 21, and with animSteps 1, as in row 22, there are none.
    EXPECT_EQ(row.animFrames, (row.frames - 1) * (row.animSteps - 1));
    bool animated = row.kind == kKnob || row.kind == kLever;
    EXPECT_EQ(row.animBitmap != nullptr, animated);
    if (animated) {
      std::string base = row.bitmap, anim = row.animBitmap;
      // The in-between strip's name drops the last four characters of the base name and appends
      // "_anim.png" in their place.
      EXPECT_EQ(anim, base.substr(0, base.size() - 4) + "_anim.png");
    }
  }
  struct Expect { int row, frames, steps, animFrames; };
  // These fixed rows pin the formula to real entries. Row 30, for example, gives (2 - 1) * (6 - 1)
  // = 5.
  for (Expect e : {Expect{0, 8, 4, 21}, Expect{4, 9, 4, 24}, Expect{2, 11, 3, 20}, Expect{1, 21, 2, 20},
                   Expect{29, 3, 4, 6}, Expect{30, 2, 6, 5}, Expect{22, 2, 1, 0}}) {
    const SkinRow& r = skinTable[e.row];
    EXPECT_EQ(r.frames, e.frames) << e.row;
    EXPECT_EQ(r.animSteps, e.steps) << e.row;
    EXPECT_EQ(r.animFrames, e.animFrames) << e.row;
  }
}

TEST(SkinTable, LeverHitRectanglesLeanTowardsTheirSidePosition) {
  for (const SkinRow& row : skinTable) {
    if (row.kind != kLever) continue;
    SCOPED_TRACE(row.bitmap);
    // These are the distances from the lever's centre to the left and right edges of its hit
    // rectangle.
    float left = row.centre.x - row.hitRect.l, right = row.hitRect.r - row.centre.x;
    // Side 1 reaches 40 to the left and 17 to the right, and side 3 mirrors that. Any other side
    // must be 2, which reaches 17 both ways.
    if (row.leverSide == 1) {
      EXPECT_NEAR(left, 40, 1e-3);
      EXPECT_NEAR(right, 17, 1e-3);
    } else if (row.leverSide == 3) {
      EXPECT_NEAR(left, 17, 1e-3);
      EXPECT_NEAR(right, 40, 1e-3);
    } else {
      EXPECT_EQ(row.leverSide, 2);
      EXPECT_NEAR(left, 17, 1e-3);
      EXPECT_NEAR(right, 17, 1e-3);
    }
  }
}

TEST(FrequencyLists, TextsAndHertzLineUp) {
  EXPECT_EQ(bassFreqTexts.size(), 8u);
  EXPECT_EQ(presence2FreqTexts.size(), 9u);
  EXPECT_EQ(presence1FreqTexts.size(), 9u);
  EXPECT_EQ(trebleFreqTexts.size(), 9u);
  EXPECT_EQ(highPassTexts.size(), highPassHz.size());
  EXPECT_EQ(lowPassTexts.size(), lowPassHz.size());
  // Band lists have no entry for "OUT": choice i is entry i - 1.
  EXPECT_EQ(bandFreqHz[0].size() + 1, bassFreqTexts.size());
  EXPECT_EQ(bandFreqHz[3].size() + 1, trebleFreqTexts.size());
  // Choice 4 of the bass texts is entry 3 of its Hertz list, and both read 91.
  EXPECT_FLOAT_EQ(bandFreqHz[0][4 - 1], 91.f);
  EXPECT_EQ(bassFreqTexts[4], "91");
  EXPECT_EQ(highPassTexts.front(), "OUT");
  // Each filter's "OUT" choice still carries a Hertz value: 15 at the front of the high-pass list
  // and 40000 at the back of the low-pass list.
  EXPECT_FLOAT_EQ(highPassHz.front(), 15.f);
  EXPECT_EQ(lowPassTexts.back(), "OUT");
  EXPECT_FLOAT_EQ(lowPassHz.back(), 40000.f);
}

TEST(SafeIndex, EveryValueLandsInsideTheList) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double v; int count, expect; };
  // safeIndex rounds halves up (2.5 gives 3, 2.49 gives 2) and clamps the result to 0..count-1.
  // NaN gives 0, and a count of 1 or 0 gives 0.
  for (Case c : {Case{2.5, 8, 3}, Case{2.49, 8, 2}, Case{-0.5, 8, 0}, Case{7.6, 8, 7}, Case{1e300, 8, 7},
                 Case{std::nan(""), 8, 0}, Case{inf, 11, 10}, Case{-inf, 11, 0}, Case{0.7, 1, 0}, Case{3, 0, 0}}) {
    EXPECT_EQ(safeIndex(c.v, c.count), c.expect) << c.v << " of " << c.count;
  }
}

}  // namespace
