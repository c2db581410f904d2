// The plug-in's own editor at whole and fractional scales: what it decodes
// and resamples, and that drawing from kept pictures looks as drawing from
// the artwork every time did.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DisplayView.h"
#include "EditorFixture.h"
#include "FilmControl.h"

using namespace iplug::igraphics;

namespace {

std::string settings(float scale) { return "scale " + std::to_string(scale) + "\ndisplay 1\nlabels 1\n"; }

// Frames in which the display redraws over its backdrop and glass, as it
// does all the time while audio plays, and nothing else moves.
void redrawDisplay(offscreen::Editor& e, int frames) {
  for (int i = 0; i < frames; ++i) {
    e.displayView()->SetDirty(false);
    e.tick();
  }
}

class EditorScale : public ::testing::TestWithParam<float> {};

TEST_P(EditorScale, LooksAsWhenEveryDrawResampledTheArtwork) {
  const float scale = GetParam();
  vexlotest::OpenEditor kept(1.f, settings(scale));
  ASSERT_TRUE(kept.opened);
  kept.e.setParam(1, 3);  // a knob caught between two positions: in-between frames and cross-fades
  kept.e.tick();
  kept.e.tick();
  vexlotest::OpenEditor straight(1.f, settings(scale));
  ASSERT_TRUE(straight.opened);
  straight.e.graphics().SetResampleBudget(1);  // no picture fits: every draw resamples, as drawing always did
  straight.e.setParam(1, 3);
  straight.e.tick();
  straight.e.tick();
  IGraphics& g = kept.e.graphics();
  ASSERT_EQ(g.PixelWidth(), static_cast<int>(std::lround(1200 * scale)));
  EXPECT_EQ(straight.e.graphics().Resampled().Resamples(), 0);

  const std::vector<uint32_t> a = g.CopyPixels(), b = straight.e.graphics().CopyPixels();
  ASSERT_EQ(a.size(), b.size());
  int most = 0;
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int d = 0;
    for (int s = 0; s < 32; s += 8) d = std::max(d, std::abs(static_cast<int>((a[i] >> s) & 0xFF) - static_cast<int>((b[i] >> s) & 0xFF)));
    most = std::max(most, d);
    differing += d > 0;
  }
  const bool whole = scale == std::floor(scale);
  if (whole) {
    EXPECT_EQ(g.Resampled().Resamples(), 0);  // frames drawn one to one onto whole pixels
    EXPECT_EQ(most, 0);
  } else {
    EXPECT_GT(g.Resampled().Resamples(), 40);
    // Each picture is rounded once more before it is laid down, nothing
    // moves by a pixel and no seam opens between a strip's frames.
    EXPECT_LE(most, 3);
    EXPECT_LT(differing, a.size() / 10);
  }
  g.WritePNG(std::string(VEXLO_TEST_OUTPUT) + "/editor_scale_" + std::to_string(scale).substr(0, 4) + ".png");
}

TEST_P(EditorScale, DecodesWhatItShowsAndResamplesEachPictureOnce) {
  const float scale = GetParam();
  vexlotest::OpenEditor editor(1.f, settings(scale));
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  e.settle();
  IGraphics& g = e.graphics();
  const bool whole = scale == std::floor(scale);

  // Each film control shows one frame at rest: a frame's rows decoded when
  // drawn one to one, none kept when only its picture is, and not a row of
  // the in-between strips.
  for (int r = 0; r < kSkinRows; ++r) {
    tqui::FilmControl& film = e.film(r);
    SCOPED_TRACE(film.stripBitmap.fileName);
    const IBitmap& strip = film.stripBitmap.loaded;
    ASSERT_TRUE(strip.IsValid());
    EXPECT_EQ(strip.GetAPIBitmap()->DecodedRows(), whole ? strip.FH() : 0);
    if (film.animStripBitmap.loaded.IsValid()) {
      EXPECT_EQ(film.animStripBitmap.loaded.GetAPIBitmap()->DecodedRows(), 0);
    }
  }

  // The display redrawing frame after frame resamples nothing more.
  const int64_t opened = g.Resampled().Resamples();
  EXPECT_EQ(opened, static_cast<int64_t>(g.Resampled().Entries()));
  redrawDisplay(e, 30);
  EXPECT_EQ(g.Resampled().Resamples(), opened);
  EXPECT_LE(g.Resampled().Bytes(), g.ResampleBudget());

  // Another scale drops the pictures: those kept are the ones made since,
  // each once, at the new scale.
  g.Resize(g.Width(), g.Height(), scale == 1.3f ? 1.5f : 1.3f);
  redrawDisplay(e, 30);
  EXPECT_EQ(g.Resampled().Resamples() - opened, static_cast<int64_t>(g.Resampled().Entries()));
  EXPECT_GT(g.Resampled().Entries(), 40u);
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorScale, ::testing::Values(1.f, 1.3f, 1.5f, 2.f));

}  // namespace
