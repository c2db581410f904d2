// What the display draws, read back from known pixels, and pictures of it
// with a live spectrum written into the build tree for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "DisplayTestKit.h"

using namespace displaytest;
using namespace gtest_support;
using iplug::igraphics::IGraphics;

namespace {

int green(uint32_t px) { return channel(px, 8); }
int red(uint32_t px) { return channel(px, 16); }
bool black(uint32_t px) { return (px & 0xFFFFFFu) == 0; }

// A spot inside the graph that no grid line, label or flat curve at 0 dB touches.
struct Spot {
  float x, y;
};
Spot quietSpot(tqui::DisplayView& v) { return {v.xForHz(15000), v.yForDb(-5)}; }

TEST(DisplayDraw, SpectraOnTheFloorDrawNothing) {
  FakePlugin plugin;
  Stage s(plugin);
  s.g->DrawAll();
  const Spot q = quietSpot(*s.view);
  EXPECT_TRUE(black(pixelAt(*s.g, q.x, q.y))) << std::hex << pixelAt(*s.g, q.x, q.y);

  // The same spot under a spectrum is lit; once the audio has stopped long
  // enough it is dark again.
  uint32_t seed = 3;
  BlockSource noise([&seed](int64_t, int) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.f - 1.f;
  });
  noise.feed(*s.view, 2);
  s.g->DrawAll();
  EXPECT_FALSE(black(pixelAt(*s.g, q.x, q.y)));
  for (int f = 0; f < 240; ++f) {
    s.advance(1 / 60.0);
    s.g->OnFrame();
  }
  EXPECT_FALSE(s.view->frameWaiting());
  s.g->DrawAll();
  EXPECT_TRUE(black(pixelAt(*s.g, q.x, q.y))) << std::hex << pixelAt(*s.g, q.x, q.y);
}

// The greenest and the reddest pixel of a short column, so a line that
// falls between two pixel rows is still seen at full strength.
uint32_t strongest(IGraphics& g, float x, float y, int (*by)(uint32_t)) {
  uint32_t best = 0;
  for (float dy = -2; dy <= 2; dy += 1) {
    const uint32_t px = pixelAt(g, x, y + dy);
    if (by(px) > by(best)) best = px;
  }
  return best;
}

TEST(DisplayDraw, LinkedDrawsOneCurveAndUnlinkedTwoWithTheFirstOnTop) {
  for (bool linked : {true, false}) {
    FakePlugin plugin;
    plugin.linked = linked;
    plugin.curve = [](int ch, float) { return ch == 0 ? 6.f : -6.f; };
    Stage s(plugin);
    s.g->DrawAll();
    const float x = s.view->xForHz(15000);
    const uint32_t first = strongest(*s.g, x, s.view->yForDb(6), green);
    const uint32_t second = strongest(*s.g, x, s.view->yForDb(-6), red);
    EXPECT_GT(green(first), 200) << std::hex << first;
    if (linked) {
      EXPECT_LT(red(second), 40) << std::hex << second;
    } else {
      EXPECT_GT(red(second), 200) << std::hex << second;
      EXPECT_GT(red(second), green(second));
    }
  }
  // Where the two lie on each other the first channel's green is seen.
  FakePlugin plugin;
  plugin.linked = false;
  plugin.curve = [](int, float) { return 3.f; };
  Stage s(plugin);
  s.g->DrawAll();
  const uint32_t both = strongest(*s.g, s.view->xForHz(15000), s.view->yForDb(3), green);
  EXPECT_GT(green(both), red(both)) << std::hex << both;
}

// The grid is drawn once and shown again until the range, the position or
// the scale changes; after each change the view looks as a new one would.
TEST(DisplayDraw, GridFollowsRangePositionAndScale) {
  auto peak = [](float db) { return [db](int, float hz) { return hz > 900 && hz < 1100 ? db : 0.f; }; };
  FakePlugin plugin;
  plugin.curve = peak(6);
  Stage s(plugin);
  s.g->DrawAll();
  auto sameAsNew = [&](float scale, float slid, const char* what) {
    Stage fresh(plugin, scale);
    fresh.view->slideBy(slid);
    fresh.g->DrawAll();
    s.g->DrawAll();
    EXPECT_EQ(s.g->CopyPixels(), fresh.g->CopyPixels()) << what;
  };
  // A boost beyond 12 dB: the range glides to 18 dB over a few frames.
  plugin.curve = peak(16);
  ++plugin.hash;
  for (int f = 0; f < 120; ++f) {
    s.advance(1 / 60.0);
    s.g->OnFrame();
  }
  ASSERT_EQ(s.view->range(), 18.f);
  sameAsNew(1.f, 0.f, "range");
  s.view->slideBy(-7.f);
  sameAsNew(1.f, -7.f, "slid");
  s.g->SetScreenScale(2.f);
  sameAsNew(2.f, -7.f, "scale");
}

TEST(DisplayDraw, CurvesAreClippedAtTheGraphEdges) {
  // Beyond the scale a boost runs 1 pixel above the graph, its glow is cut
  // 6 pixels above it; a deep cut is cut at the bottom edge.
  struct Case {
    float db;
    float y;  // from the graph's top (boost) or bottom (cut)
    int minGreen, maxGreen;
  };
  for (Case c : {Case{40, -0.5f, 150, 255}, Case{40, -4.5f, 10, 120}, Case{40, -7.5f, 0, 0}, Case{40, 3.5f, 1, 60},
                 Case{-60, 2.5f, 0, 0}, Case{-60, 8.5f, 0, 0}, Case{-60, -3.5f, 10, 40}}) {
    FakePlugin plugin;
    plugin.curve = [c](int, float) { return c.db; };
    Stage s(plugin);
    s.g->DrawAll();
    const IRECT p = s.view->plot();
    const uint32_t px = pixelAt(*s.g, s.view->xForHz(1500), (c.db > 0 ? p.T : p.B) + c.y);
    EXPECT_GE(green(px), c.minGreen) << c.db << " at " << c.y << ": " << std::hex << px;
    EXPECT_LE(green(px), c.maxGreen) << c.db << " at " << c.y << ": " << std::hex << px;
  }
}

// Columns (or rows) where a drawing with the readout differs from one without it.
struct Extent {
  int lo = 1 << 30, hi = -1;
};
Extent readoutExtent(FakePlugin& plugin, float hz, float db, bool alongRow, float at, bool vector = true) {
  Extent e;
  Stage with(plugin), without(plugin);
  with.g->SetDrawContextAvailable(vector);
  without.g->SetDrawContextAvailable(vector);
  with.view->OnMouseOver(with.view->xForHz(hz), with.view->yForDb(db), iplug::igraphics::IMouseMod());
  EXPECT_EQ(with.view->hovered(), 0);
  with.g->DrawAll();
  without.g->DrawAll();
  for (int i = 0; i < (alongRow ? 1200 : 240); ++i) {
    const int x = alongRow ? i : static_cast<int>(at), y = alongRow ? static_cast<int>(at) : i;
    if (with.g->GetPixel(x, y) == without.g->GetPixel(x, y)) continue;
    e.lo = std::min(e.lo, i);
    e.hi = std::max(e.hi, i);
  }
  return e;
}

TEST(DisplayDraw, ReadoutBoxStaysInsideTheGraph) {
  const IRECT p(85, 41, 1121, 203);
  for (float hz : {30000.f, 20000.f, 10.f, 16.f}) {
    FakePlugin plugin;
    plugin.addNode(0, hz, -8);
    const Extent e = readoutExtent(plugin, hz, -8, true, p.T + 15);
    if (hz > 1000) {
      EXPECT_EQ(e.hi, static_cast<int>(p.R) - 2) << hz;  // the border's last pixel, 2 inside
    } else {
      EXPECT_EQ(e.lo, static_cast<int>(p.L) + 1) << hz;
    }
  }
  // A node near the top has its readout 20 pixels below it.
  FakePlugin plugin;
  plugin.addNode(0, 1000, 11);
  Stage probe(plugin);
  const float ny = probe.view->yForDb(11), nx = probe.view->xForHz(1000);
  ASSERT_LT(ny, p.T + 48);
  const Extent e = readoutExtent(plugin, 1000, 11, false, nx + 30);
  EXPECT_EQ(e.lo, static_cast<int>(ny + 20 - 0.4f));
  EXPECT_EQ(e.hi, static_cast<int>(ny + 39 + 0.4f));
}

TEST(DisplayDraw, WithoutTheVectorContextNodesAndReadoutsStillShow) {
  FakePlugin plugin;
  plugin.curve = [](int, float) { return 6.f; };
  plugin.addNode(0, 1000, -6);
  Stage s(plugin);
  s.g->SetDrawContextAvailable(false);
  s.view->OnMouseOver(s.view->xForHz(1000), s.view->yForDb(-6), iplug::igraphics::IMouseMod());
  s.g->DrawAll();
  // The node's ring, but no curve line (only its faint fill) and no glow.
  EXPECT_GT(green(strongest(*s.g, s.view->xForHz(1000) + 6.5f, s.view->yForDb(-6), green)), 200);
  EXPECT_LT(green(strongest(*s.g, s.view->xForHz(15000), s.view->yForDb(6), green)), 40);
  const Extent e = readoutExtent(plugin, 1000, -6, true, s.view->plot().T + 15, false);
  EXPECT_GT(e.hi - e.lo, 40);
}

// ---------------------------------------------------------------------------
// Pictures

class DisplayPicture : public ::testing::TestWithParam<float> {};

TEST_P(DisplayPicture, WithSpectrumCurvesAndNodes) {
  const float scale = GetParam();
  const std::string glassDir = tempFolder("display-glass");
  writeGlass(glassDir);
  for (bool linked : {false, true}) {
    FakePlugin plugin;
    setPlausibleScene(plugin, linked);
    Stage s(plugin, scale, "ui_display_glass.png");
    s.g->SetResourcePath(glassDir);
    s.g->LoadFont("Barlow", (std::string(VEXLO_TEST_RESOURCES) + "/BarlowCondensed-Medium.ttf").c_str());
    Programme prog;
    BlockSource src([&prog](int64_t n, int a) { return prog.at(n, a); });
    for (int b = 0; b < 30; ++b) {
      src.feed(*s.view);
      s.advance(2048 / 48000.0);
      s.g->OnFrame();
    }
    if (linked)
      s.view->OnMouseOver(s.view->xForHz(2500), s.view->yForDb(-7), iplug::igraphics::IMouseMod());  // cursor
    else
      s.view->OnMouseOver(s.view->xForHz(3000), s.view->yForDb(plausibleCurve(0, 3000)), iplug::igraphics::IMouseMod());
    s.g->DrawAll();

    const std::string png = std::string(VEXLO_TEST_OUTPUT) + "/display_" + (linked ? "linked_cursor" : "unlinked_hover") +
                            (scale > 1 ? "_2x" : "_1x") + ".png";
    ASSERT_TRUE(s.g->WritePNG(png));
    EXPECT_GT(std::filesystem::file_size(png), 20000u);
    EXPECT_TRUE(s.view->frameWaiting());  // a live spectrum keeps the frames coming
    const Spot q = quietSpot(*s.view);
    EXPECT_FALSE(black(pixelAt(*s.g, q.x, q.y)));
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, DisplayPicture, ::testing::Values(1.f, 2.f));

}  // namespace
