// Bitmap holders and the backdrop.
#include <gtest/gtest.h>

#include <filesystem>

#include "Backdrop.h"
#include "LazyBitmap.h"
#include "TestSupport.h"

using namespace gtest_support;

namespace {

// Each test gets a 100 by 50 graphics context over a fake delegate, and its own folder holding a
// normal-resolution file and two double-resolution files. Each file has its own colour, so a
// sampled pixel shows which file was drawn.
struct Holder : ::testing::Test {
  FakeDelegate dlg;
  IGraphics g{dlg, 100, 50, 60, 1.f};
  std::string dir;
  void SetUp() override {
    // The folder is named after the running test, so tests never share or overwrite each other's
    // files.
    dir = tempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    writeStripPNG(dir + "/pic.png", 4, 4, {0xFFFF0000});
    writeStripPNG(dir + "/pic@2x.png", 8, 8, {0xFF0000FF});
    writeStripPNG(dir + "/other@2x.png", 8, 8, {0xFF00FF00});
    // Holders and backdrops name their files bare, so they are looked up in this folder.
    g.SetResourcePath(dir);
  }
};

TEST_F(Holder, ResolutionFollowsTheEffectiveScaleAcrossOnePointZeroOne) {
  LazyBitmap h("pic.png", 1);
  // The effective scale is draw times screen. A product above 1.01 wants the @2x file: 1.0101 × 1
  // gives 2, 1.01 × 1 gives 1, and 0.5 × 2 = 1 gives 1.
  struct Step { float draw, screen; int wanted; };
  for (Step s : {Step{1.f, 1.f, 1}, Step{1.01f, 1.f, 1}, Step{1.0101f, 1.f, 2}, Step{1.25f, 1.f, 2},
                 Step{0.5f, 2.f, 1}, Step{1.f, 2.f, 2}, Step{1.f, 1.f, 1}}) {
    g.SetScreenScale(s.screen);
    g.Resize(100, 50, s.draw);
    EXPECT_EQ(h.get(g).GetScale(), s.wanted) << s.draw << " x " << s.screen;
    // loadedScale records the band the holder last loaded for, and it follows every change,
    // including the step back to 1.
    EXPECT_EQ(h.loadedScale, s.wanted);
  }
}

TEST_F(Holder, LoadsOnlyWhenTheBandChangesOrTheArtworkIsRepointed) {
  LazyBitmap h("pic.png", 1);
  EXPECT_EQ(g.NBitmapLoads(), 0);  // nothing before the first drawing
  IBitmap first = h.get(g);
  h.get(g);
  // Repeated gets in one band hand back the very same underlying bitmap, with a single load in
  // all.
  EXPECT_EQ(h.get(g).GetAPIBitmap(), first.GetAPIBitmap());
  EXPECT_EQ(g.NBitmapLoads(), 1);

  g.SetScreenScale(2.f);
  h.get(g);
  h.repoint("other.png", 1);  // re-pointed while at double resolution
  EXPECT_FALSE(h.loaded.IsValid());
  EXPECT_EQ(h.loadedScale, 0);
  EXPECT_EQ(h.get(g).GetScale(), 2);
  // The resource name stays the name asked for, even though the @2x file is the one read.
  EXPECT_EQ(h.loaded.GetResourceName(), "other.png");
}

TEST_F(Holder, MissingArtworkIsTriedOncePerScale) {
  LazyBitmap h("missing.png", 3);
  EXPECT_FALSE(h.get(g).IsValid());
  int afterFirst = g.NBitmapLoads();
  // A failed first get may try more than one file, so only "some loads" is asserted.
  EXPECT_GT(afterFirst, 0);
  for (int frame = 0; frame < 5; ++frame) h.get(g);
  EXPECT_EQ(g.NBitmapLoads(), afterFirst);
  g.SetScreenScale(2.f);
  h.get(g);
  h.get(g);
  // A new band is a new scale, so the missing file is tried once more there.
  EXPECT_GT(g.NBitmapLoads(), afterFirst);
  int afterSecond = g.NBitmapLoads();
  h.get(g);
  EXPECT_EQ(g.NBitmapLoads(), afterSecond);
  // Back and forth across the bands: each scale was tried already.
  for (float screen : {1.f, 2.f, 1.f}) {
    g.SetScreenScale(screen);
    h.get(g);
  }
  EXPECT_EQ(g.NBitmapLoads(), afterSecond);

  // A holder with no name never asks to load anything.
  LazyBitmap none(nullptr, 1);
  EXPECT_FALSE(none.get(g).IsValid());
  EXPECT_EQ(g.NBitmapLoads(), afterSecond);
}

TEST_F(Holder, MissingVariantFallsBackToTheOtherAndAnOlderBitmapIsKept) {
  std::filesystem::remove(dir + "/pic@2x.png");
  LazyBitmap h("pic.png", 1);
  g.SetScreenScale(2.f);
  EXPECT_EQ(h.get(g).GetScale(), 1);  // the normal variant stands in
  // loadedScale is 2 even though the scale-1 bitmap stands in, so the missing @2x file is not
  // looked for again at this scale.
  EXPECT_EQ(h.loadedScale, 2);

  LazyBitmap older("pic.png", 1);
  g.SetScreenScale(1.f);
  IBitmap held = older.get(g);
  g.SetScreenScale(2.f);
  int loads = g.NBitmapLoads();
  EXPECT_EQ(older.get(g).GetAPIBitmap(), held.GetAPIBitmap());
  older.get(g);
  EXPECT_EQ(older.loadedScale, 1);
  // Two gets at scale 2 cost exactly one attempt. The held scale-1 bitmap is kept rather than read
  // again, and loadedScale stays 1.
  EXPECT_EQ(g.NBitmapLoads(), loads + 1);
}

TEST_F(Holder, BackdropShowsItsPictureOrAFlatFill) {
  auto* pic = new tqui::Backdrop(IRECT(0, 0, 50, 50), "pic.png");
  auto* missing = new tqui::Backdrop(IRECT(50, 0, 100, 50), "nothing.png");
  g.AttachControl(pic);
  g.AttachControl(missing);
  // A backdrop ignores the mouse and is bound to no parameter.
  EXPECT_TRUE(pic->GetIgnoreMouse());
  EXPECT_EQ(pic->GetParamIdx(), kNoParameter);
  g.OnFrame();
  EXPECT_EQ(pixelAt(g, 25, 25), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(g, 75, 25), 0xFF1E2026u);  // (255, 30, 32, 38)

  // setBitmapName reports whether the name changed: the same name gives false, a new one gives
  // true.
  EXPECT_FALSE(pic->setBitmapName("pic.png"));
  EXPECT_TRUE(missing->setBitmapName("other.png"));
  g.SetScreenScale(2.f);
  // other.png exists only at double resolution, so the re-pointed backdrop shows its picture only
  // once the screen scale is 2.
  g.OnFrame();
  EXPECT_EQ(pixelAt(g, 25, 25), 0xFF0000FFu);
  EXPECT_EQ(pixelAt(g, 75, 25), 0xFF00FF00u);
}

// A file found damaged only when drawn counts as missing from then on: its
// holder falls back to the other resolution, or to nothing (a backdrop to
// its fill), in the next frame, and no frame after reads anything.
TEST_F(Holder, AFileFoundDamagedWhenDrawnFallsBackAsAMissingOneDoes) {
  // The damaged files are 16 by 16 and written in place of the whole ones; the damage shows only
  // when a file is drawn.
  writeDamagedStripPNG(dir + "/pic.png", 16, 16, {0xFFFF0000});  // pic@2x.png stays whole
  writeDamagedStripPNG(dir + "/bad.png", 16, 16, {0xFFFF0000});
  auto* withTwin = new tqui::Backdrop(IRECT(0, 0, 50, 50), "pic.png");
  auto* alone = new tqui::Backdrop(IRECT(50, 0, 100, 50), "bad.png");
  g.AttachControl(withTwin);
  g.AttachControl(alone);
  g.OnFrame();
  // The first frame meets the damage while drawing, and the second draws the fallback.
  g.OnFrame();
  EXPECT_EQ(pixelAt(g, 25, 25), 0xFF0000FFu);  // the double-resolution picture
  EXPECT_EQ(pixelAt(g, 75, 25), 0xFF1E2026u);  // the fill of a missing picture
  const int loads = g.NBitmapLoads();
  for (int frame = 0; frame < 3; ++frame) {
    // SetDirty(false) forces each backdrop to redraw in each of the three frames. A damaged file
    // that was not remembered as missing would then be read again and raise the load count.
    withTwin->SetDirty(false);
    alone->SetDirty(false);
    g.OnFrame();
  }
  EXPECT_EQ(g.NBitmapLoads(), loads);
  EXPECT_EQ(pixelAt(g, 25, 25), 0xFF0000FFu);
  EXPECT_EQ(pixelAt(g, 75, 25), 0xFF1E2026u);
}

}  // namespace
