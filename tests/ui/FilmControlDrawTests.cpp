// What a film-strip control draws while at rest and while moving.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FilmControl.h"
#include "TestSupport.h"

using namespace gtest_support;

namespace {

// Solid frames make the composite of a drawing readable from one pixel.
uint32_t frameColour(int i) { return 0xFF000000u | static_cast<uint32_t>((20 * i) << 16) | 0x40u; }
uint32_t animColour(int i) { return 0xFF000000u | static_cast<uint32_t>((20 * i + 5) << 8); }

struct Drawn : ::testing::Test {
  FakeDelegate dlg;
  IGraphics g{dlg, 20, 20, 60, 1.f};
  int64_t clock = 5'000'000'000;
  std::string dir;

  void SetUp() override {
    dir = tempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    g.SetResourcePath(dir);
    g.SetClock([this] { return clock; });
  }
  // A control at (0, 0, 20, 20) with its frames and in-between frames in solid colours.
  tqui::FilmControl* make(SkinRow row, bool withAnimStrip = true) {
    std::vector<uint32_t> frames, anims;
    for (int i = 0; i < row.frames; ++i) frames.push_back(frameColour(i));
    for (int i = 0; i < row.animFrames; ++i) anims.push_back(animColour(i));
    writeStripPNG(dir + "/" + row.bitmap, 20, 20, frames);
    if (row.animBitmap && withAnimStrip) writeStripPNG(dir + "/" + row.animBitmap, 20, 20, anims);
    row.drawRect = row.animRect = row.hitRect = SkinRect{0, 0, 20, 20};
    row.centre = SkinPoint{10, 10};
    return static_cast<tqui::FilmControl*>(g.AttachControl(new tqui::FilmControl(row, 0.f)));
  }
  uint32_t drawAt(tqui::FilmControl* c, double shown) {
    c->setShownPosition(shown);
    g.DrawAll();
    return g.GetPixel(10, 10);
  }
};

uint32_t mix(uint32_t under, uint32_t over, double w) {
  uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    double v = channel(under, shift) * (1 - w) + channel(over, shift) * w;
    out |= static_cast<uint32_t>(std::lround(v)) << shift;
  }
  return out;
}

void expectNear(uint32_t got, uint32_t want) {
  for (int shift : {16, 8, 0}) EXPECT_NEAR(channel(got, shift), channel(want, shift), 2) << std::hex << got << " vs " << want;
}

TEST_F(Drawn, KnobMovingShowsTheRightInBetweenImages) {
  tqui::FilmControl* knob = make(skinTable[4]);  // 9 positions, 4 sub-steps
  EXPECT_EQ(drawAt(knob, 2.0), frameColour(2));
  // 2.5: base frame 3, then in-between image 2 of transition 2 (frame 7) over it.
  EXPECT_EQ(drawAt(knob, 2.5), animColour(7));
  EXPECT_EQ(drawAt(knob, 2.25), animColour(6));
  // 2.1: base frame 2 stays, in-between image 1 fades in at 0.4.
  expectNear(drawAt(knob, 2.1), mix(frameColour(2), animColour(6), 0.4));
  // 2.9: from in-between image 3 towards frame 3.
  expectNear(drawAt(knob, 2.9), mix(animColour(8), frameColour(3), 0.6));
  EXPECT_EQ(drawAt(knob, 7.9995), frameColour(8));
}

TEST_F(Drawn, LampsCrossFadeAndAMissingInBetweenStripDropsOnlyThoseImages) {
  tqui::FilmControl* lamp = make(skinTable[22]);
  expectNear(drawAt(lamp, 0.3), mix(frameColour(0), frameColour(1), 0.3));
  expectNear(drawAt(lamp, 0.8), mix(frameColour(1), frameColour(0), 0.2));

  SkinRow lever = skinTable[29];
  tqui::FilmControl* noAnim = make(lever, false);
  noAnim->Hide(false);
  lamp->Hide(true);
  EXPECT_EQ(drawAt(noAnim, 0.3), frameColour(0));  // between two in-between images: base frame only
  EXPECT_EQ(drawAt(noAnim, 0.5), frameColour(1));
}

TEST_F(Drawn, WithoutItsStripTheControlDrawsNothingButStillWorks) {
  SkinRow row = skinTable[22];
  row.bitmap = "absent.png";
  row.drawRect = row.hitRect = SkinRect{0, 0, 20, 20};
  row.centre = SkinPoint{10, 10};
  auto* c = static_cast<tqui::FilmControl*>(g.AttachControl(new tqui::FilmControl(row, 0.f)));
  g.DrawAll();
  EXPECT_EQ(g.GetPixel(10, 10), 0xFF000000u);
  const int before = c->currentPosition();
  g.OnMouseDown(10, 10, IMouseMod(true));
  g.OnMouseUp(10, 10, IMouseMod(true));
  EXPECT_EQ(c->currentPosition(), 1 - before);
}

TEST_F(Drawn, MovementEasesTowardsTheNewPositionAndComesToRest) {
  tqui::FilmControl* knob = make(skinTable[4]);
  g.OnFrame();
  EXPECT_EQ(knob->shownPosition(), 0.0);  // first shown directly, no movement
  EXPECT_FALSE(knob->IsDirty());

  knob->setPosition(1);
  ASSERT_TRUE(knob->IsDirty());
  // No earlier step: dt is 1/60 s, and the exponential step beats the minimum speed.
  EXPECT_NEAR(knob->shownPosition(), 1.0 - std::exp(-1.0 / 60 / 0.03), 1e-9);
  clock += 10'000'000'000;  // a stalled editor moves one bounded step
  ASSERT_TRUE(knob->IsDirty());
  EXPECT_NEAR(knob->shownPosition(), 1.0, 1e-3);
  clock += 16'000'000;
  knob->IsDirty();
  EXPECT_EQ(knob->shownPosition(), 1.0);
  knob->ClearDirty();
  EXPECT_FALSE(knob->IsDirty());

  // Near the end the minimum speed takes over and never overshoots.
  SkinRow leverRow = skinTable[29];
  leverRow.bitmap = "lever.png";
  leverRow.animBitmap = "lever_anim.png";
  tqui::FilmControl* lever = make(leverRow);
  lever->IsDirty();
  lever->setPosition(2);
  for (int i = 0; i < 100 && lever->shownPosition() != 2.0; ++i) {
    clock += 1'000'000;
    lever->IsDirty();
    EXPECT_LE(lever->shownPosition(), 2.0);
  }
  EXPECT_EQ(lever->shownPosition(), 2.0);
}

TEST_F(Drawn, AShownPositionFromOutsideStaysOnTheStrip) {
  tqui::FilmControl* knob = make(skinTable[4]);  // 9 positions
  g.OnFrame();
  knob->setShownPosition(std::nan(""));
  EXPECT_EQ(knob->shownPosition(), 0.0);
  knob->setShownPosition(1e30);
  EXPECT_EQ(knob->shownPosition(), 8.0);
  EXPECT_EQ(drawAt(knob, -std::numeric_limits<double>::infinity()), frameColour(8));
  knob->setShownPosition(-2.5);
  EXPECT_EQ(knob->shownPosition(), 0.0);
  EXPECT_FALSE(knob->IsDirty());  // back on its position: at rest
}

TEST_F(Drawn, SlidingMovesThePivotAndTheInBetweenArea) {
  tqui::FilmControl* lever = make(skinTable[29]);
  lever->slideBy(240.f);
  EXPECT_FLOAT_EQ(lever->skinRow().centre.y, 250.f);
  EXPECT_FLOAT_EQ(lever->animBoundsRect().T, 240.f);
  tqui::FilmControl built(skinTable[29], 240.f);
  EXPECT_FLOAT_EQ(built.GetRECT().T, skinTable[29].drawRect.t + 240.f);
  EXPECT_FLOAT_EQ(built.GetTargetRECT().B, skinTable[29].hitRect.b + 240.f);
  EXPECT_FLOAT_EQ(built.skinRow().centre.y, skinTable[29].centre.y + 240.f);
  EXPECT_FLOAT_EQ(skinTable[29].centre.y, 357.6f);  // the table itself never moves
}

}  // namespace
