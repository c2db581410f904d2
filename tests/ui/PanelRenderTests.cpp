// The plug-in's own panel of film-strip controls over the main backdrop,
// rendered off-screen at scale 1 and at screen scale 2.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "EditorFixture.h"
#include "FilmControl.h"
#include "SkinTable.h"

using namespace iplug::igraphics;

namespace {

// A parameter and the unscaled rectangle outside of which no pixel may change when it moves.
struct Change {
  int param;         // parameter to change
  IRECT expected;    // where pixels may change
};

// Parameterised by screen scale; the suite runs at 1 and 2.
class PanelRender : public ::testing::TestWithParam<float> {};

TEST_P(PanelRender, EachControlShowsItsValueInsideItsOwnRectangle) {
  const float screen = GetParam();
  vexlotest::OpenEditor editor(screen);
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& p = editor.e;
  IGraphics& g = p.graphics();
  p.setParam(kLinkChannels, 0);  // each right control then shows its own parameter
  p.settle();
  // The pixel width is 1200 times the screen scale, so 2400 at scale 2.
  ASSERT_EQ(g.PixelWidth(), static_cast<int>(1200 * screen));
  const std::string png = std::string(VEXLO_TEST_OUTPUT) + (screen > 1 ? "/panel_screen2x.png" : "/panel_1x.png");
  ASSERT_TRUE(g.WritePNG(png));
  EXPECT_GT(std::filesystem::file_size(png), 100000u);

  // The backdrop shows its artwork, not the flat fill of a missing file.
  uint32_t bg = g.GetPixel(static_cast<int>(600 * screen), static_cast<int>(160 * screen));
  // The logical point (600, 160) is scaled to pixels before sampling.
  EXPECT_NE(bg, 0xFF1E2026u);

  std::vector<Change> changes;
  for (int r = 0; r < kSkinRows; ++r) {
    const SkinRow& row = skinTable[r];
    std::string name = row.bitmap;
    if (name == "strip_kclean.png") continue;  // the unit strips change together, below
    // The display strip opens the display panel, which moves everything (the layout tests).
    if (name == "strip_kdisplay.png") continue;
    // Under kUnit the character strip and the row after it may both change. Its allowed area is
    // therefore the union of the two draw rectangles.
    if (name == "strip_kcharacter.png")
      changes.push_back({kUnit, row.drawRect.toIRECT().Union(skinTable[r + 1].drawRect.toIRECT())});
    else
      changes.push_back({row.param, row.drawRect.toIRECT()});
  }
  ASSERT_EQ(changes.size(), 39u);

  const int w = g.PixelWidth(), h = g.PixelHeight();
  for (const Change& c : changes) {
    SCOPED_TRACE(c.param);
    std::vector<uint32_t> before = g.CopyPixels();
    const iplug::IParam& prm = *p.plug().GetParam(c.param);
    const double old = prm.Value();
    // The parameter is flipped to the far end of its range: a value at its minimum goes to its
    // maximum, and any other value goes to its minimum.
    p.setParam(c.param, old == prm.GetMin() ? prm.GetMax() : prm.GetMin());
    p.settle();
    std::vector<uint32_t> after = g.CopyPixels();
    // Left and top are floored and right and bottom ceiled, so edge pixels on fractional bounds
    // count as inside. For example, L 10.5 and R 20.5 at scale 1 give columns 10 to 20.
    const int l = static_cast<int>(std::floor(c.expected.L * screen)), t = static_cast<int>(std::floor(c.expected.T * screen));
    const int rr = static_cast<int>(std::ceil(c.expected.R * screen)), b = static_cast<int>(std::ceil(c.expected.B * screen));
    int inside = 0, outside = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (before[static_cast<size_t>(y) * w + x] != after[static_cast<size_t>(y) * w + x])
          (x >= l && x < rr && y >= t && y < b ? inside : outside)++;
    // The least change scales with pixel area: more than 30 pixels at scale 1, more than 120 at
    // scale 2.
    EXPECT_GT(inside, static_cast<int>(30 * screen * screen));
    EXPECT_EQ(outside, 0);

    // Going back restores exactly the same picture.
    p.setParam(c.param, old);
    p.settle();
    // Whole-vector equality: every pixel must match, not just those inside the rectangle.
    EXPECT_TRUE(g.CopyPixels() == before);
  }
}

TEST_P(PanelRender, AMovedControlEndsOnTheFrameOfItsValue) {
  const float screen = GetParam();
  // One editor is opened before its values change. The other is given the same values while closed
  // and only then opened, so it draws them from the start.
  vexlotest::OpenEditor moved(screen), direct(screen, "", false);
  ASSERT_TRUE(moved.opened);
  offscreen::Editor& a = moved.e;
  a.settle();
  const std::pair<int, double> values[] = {{36, 0}, {1, 5}, {2, -7}, {3, 2}, {0, 1}, {14, 9}, {34, 10}, {17, 0}, {27, 0}};
  for (auto [param, v] : values) a.setParam(param, v);
  a.settle();
  offscreen::Editor& b = direct.e;
  // Set on the parameter directly, so no opened editor reacts to these changes.
  for (auto [param, v] : values) b.plug().GetParam(param)->Set(v);
  ASSERT_TRUE(b.open());
  b.settle();
  // Identical pixels show that moving a control lands it on the same frame as drawing that value
  // fresh.
  EXPECT_TRUE(a.graphics().CopyPixels() == b.graphics().CopyPixels());
}

TEST_P(PanelRender, EveryControlShowsTheFrameOfItsValue) {
  const float s = GetParam();
  vexlotest::OpenEditor editor(s, "", false);
  offscreen::Editor& p = editor.e;
  for (int r = 0; r < kSkinRows; ++r) {
    const SkinRow& row = skinTable[r];
    // Rows with a negative parameter have none, and keep their own value.
    iplug::IParam* prm = row.param >= 0 ? p.plug().GetParam(row.param) : nullptr;
    // Each control is set to its middle frame, plus one on odd rows. For example, 11 frames on row
    // 3 give min + 5 + 1.
    if (prm) prm->Set(prm->GetMin() + (row.frames - 1) / 2 + r % 2);  // Link Channels ends up off
  }
  // Set after the loop, so kUnit ends at 1 whatever its row set.
  p.plug().GetParam(kUnit)->Set(1);
  ASSERT_TRUE(p.open());
  p.settle();
  IGraphics& g = p.graphics();
  const std::vector<uint32_t> image = g.CopyPixels();
  const int w = g.PixelWidth();

  // Where its own strip frame is opaque, the control's target area shows
  // exactly that frame, and the neighbouring frame would look different there.
  for (int r = 0; r < kSkinRows; ++r) {
    const SkinRow& row = skinTable[r];
    tqui::FilmControl& film = p.film(r);
    SCOPED_TRACE(film.stripBitmap.fileName);
    const int k = film.currentPosition();
    // The strip is loaded at the resolution the editor used: 2 when the screen scale is above 1,
    // otherwise 1.
    IBitmap strip = g.LoadBitmap(film.stripBitmap.fileName, row.frames, false, s > 1 ? 2 : 1);
    ASSERT_TRUE(strip.IsValid());
    cairo_surface_t* surf = strip.GetAPIBitmap()->Surface();
    const auto* data = cairo_image_surface_get_data(surf);
    const int stride = cairo_image_surface_get_stride(surf);
    auto framePixel = [&](int frame, int x, int y) {
      // Editor pixels are mapped into the strip by subtracting the scaled draw origin. Frames are
      // stacked vertically, so frame k starts k × FH rows down; with FH 40, frame 2 starts at row
      // 80.
      int sx = x - static_cast<int>(row.drawRect.l * s), sy = y - static_cast<int>(row.drawRect.t * s) + frame * strip.FH();
      return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(sy) * stride)[sx];
    };
    // The neighbouring frame is the previous one, or frame 1 when the current frame is 0.
    const int other = k == 0 ? 1 : k - 1;
    int compared = 0, mismatched = 0, telling = 0;
    // The left and top bounds are ceiled and the right and bottom truncated, so only pixels wholly
    // inside the hit rectangle are compared.
    for (int y = static_cast<int>(std::ceil(row.hitRect.t * s)); y < static_cast<int>(row.hitRect.b * s); ++y)
      for (int x = static_cast<int>(std::ceil(row.hitRect.l * s)); x < static_cast<int>(row.hitRect.r * s); ++x) {
        uint32_t want = framePixel(k, x, y);
        // Pixels that are not fully opaque blend with the backdrop, so they cannot be matched
        // exactly and are skipped.
        if ((want >> 24) != 0xFF) continue;
        ++compared;
        mismatched += image[static_cast<size_t>(y) * w + x] != want;
        telling += framePixel(other, x, y) != want;
      }
    EXPECT_GT(compared, static_cast<int>(100 * s * s));
    EXPECT_EQ(mismatched, 0);
    // At least one differing pixel against the neighbour proves the comparison could tell two
    // frames apart.
    EXPECT_GT(telling, 0);
  }
}

// Instances are named "Normal" for scale 1 and "Screen2x" for scale 2.
INSTANTIATE_TEST_SUITE_P(Scales, PanelRender, ::testing::Values(1.f, 2.f),
                         [](const auto& info) { return info.param > 1 ? std::string("Screen2x") : std::string("Normal"); });

// An artwork file that is there but cannot be used (here cut short) is named
// on stderr, once, when the editor opens, and left as a breadcrumb at each
// opening; its control falls back to the other resolution, and nothing else
// of the panel changes.
TEST(PanelArtwork, AFileThatCannotBeUsedIsNamedAndChangesOnlyItsOwnControl) {
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(VEXLO_TEST_OUTPUT) / "resources_cut_short";
  fs::remove_all(copy);
  fs::create_directories(copy);
  // The copied folder links every resource except lamp_klink.png, which is written below as the
  // first half of the original's bytes.
  for (const auto& f : fs::directory_iterator(VEXLO_TEST_RESOURCES))
    if (f.path().filename() != "lamp_klink.png") fs::create_symlink(f.path(), copy / f.path().filename());
  {
    std::ifstream in(fs::path(VEXLO_TEST_RESOURCES) / "lamp_klink.png", std::ios::binary);
    const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream(copy / "lamp_klink.png", std::ios::binary) << whole.substr(0, whole.size() / 2);
  }

  // vexlo-panelshot of each folder: the picture, and what it said on stderr.
  auto shot = [](const fs::path& resources, const std::string& name, std::string& said) {
    const std::string png = std::string(VEXLO_TEST_OUTPUT) + "/" + name + ".png", err = png + ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File descriptor 2 in the child is opened on the .stderr file, truncated first, so each run's
    // text stands alone.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string folder = resources.string();
    const char* argv[] = {VEXLO_PANELSHOT, png.c_str(), "--resources", folder.c_str(), nullptr};
    pid_t pid = 0;
    int status = -1;
    // If the spawn fails, status stays -1; that is not a normal exit, so the expectation below
    // fails.
    if (posix_spawn(&pid, VEXLO_PANELSHOT, &actions, nullptr, const_cast<char**>(argv), environ) == 0)
      waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(err, std::ios::binary);
    said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    return cairo_image_surface_create_from_png(png.c_str());
  };
  std::string wholeSaid, cutSaid;
  cairo_surface_t* whole = shot(VEXLO_TEST_RESOURCES, "panelshot_artwork_whole", wholeSaid);
  cairo_surface_t* cut = shot(copy, "panelshot_artwork_cut_short", cutSaid);
  EXPECT_EQ(wholeSaid, "");
  // Exactly one newline: the unusable file is named once, not at every use.
  EXPECT_EQ(std::count(cutSaid.begin(), cutSaid.end(), '\n'), 1) << cutSaid;
  EXPECT_NE(cutSaid.find((copy / "lamp_klink.png").string() + " cannot be used"), std::string::npos) << cutSaid;

  ASSERT_EQ(cairo_surface_status(whole), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_surface_status(cut), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(whole), h = cairo_image_surface_get_height(whole);
  ASSERT_EQ(cairo_image_surface_get_width(cut), w);
  ASSERT_EQ(cairo_image_surface_get_height(cut), h);
  const SkinRow* lamp = nullptr;
  // The loop keeps the last row drawn from lamp_klink.png.
  for (const SkinRow& row : skinTable)
    if (std::string(row.bitmap) == "lamp_klink.png") lamp = &row;
  ASSERT_NE(lamp, nullptr);
  int outside = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto at = [&](cairo_surface_t* s) {
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const uint32_t*>(row)[x];
      };
      const SkinRect& r = lamp->drawRect;
      const bool inLamp = x >= r.l && x < r.r && y >= r.t && y < r.b;
      // Only pixels outside the lamp's draw rectangle are counted; inside, the fallback may
      // differ.
      outside += !inLamp && at(whole) != at(cut);
    }
  EXPECT_EQ(outside, 0);
  cairo_surface_destroy(whole);
  cairo_surface_destroy(cut);

  // The breadcrumb, here where the service's crumbs can be read.
  offscreen::StandInDisplay display;
  // The settings are saved before the editor is made, so it opens with them.
  vexlotest::saveEditorSettings("scale 1\ndisplay 0\nlabels 1\n");
  // Crumbs are cleared first, so the count covers this one opening.
  vexlotest::clearCrumbs();
  // The editor reads its resources from the copied folder with the cut-short file.
  offscreen::Editor e(copy.string());
  ASSERT_TRUE(e.open());
  e.settle();
  EXPECT_EQ(vexlotest::countCrumbs("bad art: lamp_klink.png"), 1);
}

}  // namespace
