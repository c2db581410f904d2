// The whole panel of film-strip controls over the main backdrop, rendered
// off-screen at scale 1 and at screen scale 2.
#include <gtest/gtest.h>

#include <filesystem>

#include "PanelHarness.h"

using namespace iplug::igraphics;

namespace {

struct Change {
  int param;         // parameter to change, or -1 for the display strip
  IRECT expected;    // where pixels may change
};

class PanelRender : public ::testing::TestWithParam<float> {};

TEST_P(PanelRender, EachControlShowsItsValueInsideItsOwnRectangle) {
  const float screen = GetParam();
  panel::PanelDelegate dlg;
  panel::Panel p(dlg, panel::PanelOptions{VEXLO_TEST_RESOURCES}, 1.f, screen);
  IGraphics& g = p.graphics();
  p.settle();
  ASSERT_EQ(g.PixelWidth(), static_cast<int>(1200 * screen));
  const std::string png = std::string(VEXLO_TEST_OUTPUT) + (screen > 1 ? "/panel_screen2x.png" : "/panel_1x.png");
  ASSERT_TRUE(g.WritePNG(png));
  EXPECT_GT(std::filesystem::file_size(png), 100000u);

  // The backdrop shows its artwork, not the flat fill of a missing file.
  uint32_t bg = g.GetPixel(static_cast<int>(600 * screen), static_cast<int>(160 * screen));
  EXPECT_NE(bg, 0xFF1E2026u);

  std::vector<Change> changes;
  for (int r = 0; r < kSkinRows; ++r) {
    const SkinRow& row = skinTable[r];
    std::string name = row.bitmap;
    if (name == "strip_kclean.png") continue;  // the unit strips change together, below
    if (name == "strip_kcharacter.png")
      changes.push_back({panel::kUnitParam, row.drawRect.toIRECT().Union(skinTable[r + 1].drawRect.toIRECT())});
    else
      changes.push_back({row.param, row.drawRect.toIRECT()});
  }
  ASSERT_EQ(changes.size(), 40u);

  const int w = g.PixelWidth(), h = g.PixelHeight();
  for (const Change& c : changes) {
    SCOPED_TRACE(c.param);
    std::vector<uint32_t> before = g.CopyPixels();
    double old = c.param >= 0 ? dlg.params[c.param].Value() : 0.0;
    if (c.param >= 0) {
      const iplug::IParam& prm = dlg.params[c.param];
      p.setParam(c.param, old == prm.GetMin() ? prm.GetMax() : prm.GetMin());
    } else {
      p.displayShown = !p.displayShown;
    }
    p.settle();
    std::vector<uint32_t> after = g.CopyPixels();
    const int l = static_cast<int>(std::floor(c.expected.L * screen)), t = static_cast<int>(std::floor(c.expected.T * screen));
    const int rr = static_cast<int>(std::ceil(c.expected.R * screen)), b = static_cast<int>(std::ceil(c.expected.B * screen));
    int inside = 0, outside = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (before[static_cast<size_t>(y) * w + x] != after[static_cast<size_t>(y) * w + x])
          (x >= l && x < rr && y >= t && y < b ? inside : outside)++;
    EXPECT_GT(inside, static_cast<int>(30 * screen * screen));
    EXPECT_EQ(outside, 0);

    // Going back restores exactly the same picture.
    if (c.param >= 0) p.setParam(c.param, old);
    else p.displayShown = !p.displayShown;
    p.settle();
    EXPECT_TRUE(g.CopyPixels() == before);
  }
}

TEST_P(PanelRender, AMovedControlEndsOnTheFrameOfItsValue) {
  const float screen = GetParam();
  panel::PanelDelegate moved, direct;
  panel::Panel a(moved, panel::PanelOptions{VEXLO_TEST_RESOURCES}, 1.f, screen);
  a.settle();
  const std::pair<int, double> values[] = {{1, 5}, {2, -7}, {3, 2}, {0, 1}, {14, 9}, {34, 10}, {17, 0}, {36, 0}, {27, 0}};
  for (auto [param, v] : values) a.setParam(param, v);
  a.settle();
  for (auto [param, v] : values) direct.params[param].Set(v);
  panel::Panel b(direct, panel::PanelOptions{VEXLO_TEST_RESOURCES}, 1.f, screen);
  b.settle();
  EXPECT_TRUE(a.graphics().CopyPixels() == b.graphics().CopyPixels());
}

INSTANTIATE_TEST_SUITE_P(Scales, PanelRender, ::testing::Values(1.f, 2.f),
                         [](const auto& info) { return info.param > 1 ? std::string("Screen2x") : std::string("Normal"); });

}  // namespace
