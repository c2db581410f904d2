// Drawing calls, bitmaps, fonts and SVG on the off-screen image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "IGraphicsNanoVG.h"
#include "TestSupport.h"

using namespace gtest_support;

namespace {

struct Drawing : ::testing::Test {
  FakeDelegate dlg;
  IGraphics g{dlg, 100, 100, 60, 1.f};
  std::string dir;

  void SetUp() override {
    dir = tempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    g.SetResourcePath(dir);
  }
};

TEST_F(Drawing, ShapesLandWhereTheEditorPutsThemAtEveryScale) {
  for (float screen : {1.f, 2.f}) {
    g.SetScreenScale(screen);
    g.FillRect(IColor(255, 10, 20, 30), IRECT(0, 0, 100, 100));
    g.FillRoundRect(IColor(255, 200, 0, 0), IRECT(10, 10, 40, 40), 4.f);
    g.FillCircle(IColor(255, 0, 200, 0), 70, 70, 10);
    g.DrawLine(IColor(255, 0, 0, 200), 0, 95.5f, 100, 95.5f, nullptr, 1.f);
    EXPECT_EQ(pixelAt(g, 25, 25), 0xFFC80000u);
    EXPECT_EQ(pixelAt(g, 70, 70), 0xFF00C800u);
    EXPECT_EQ(pixelAt(g, 50, 95.5f), 0xFF0000C8u);
    EXPECT_EQ(pixelAt(g, 50, 50), 0xFF0A141Eu);
    EXPECT_EQ(pixelAt(g, 10.2f, 10.2f), 0xFF0A141Eu);  // the rounded corner leaves the background
  }
}

TEST_F(Drawing, BlendsWeightAndAdd) {
  g.FillRect(IColor(255, 100, 0, 0), IRECT(0, 0, 100, 100));
  IBlend half(kBlendDefault, 0.5f);
  g.FillRect(IColor(255, 0, 0, 200), IRECT(0, 0, 50, 100), &half);
  IBlend add(kBlendAdd, 1.f);
  g.FillRect(IColor(255, 100, 50, 0), IRECT(50, 0, 100, 100), &add);
  uint32_t mixed = pixelAt(g, 25, 50);
  EXPECT_NEAR(channel(mixed, 16), 50, 1);
  EXPECT_NEAR(channel(mixed, 0), 100, 1);
  EXPECT_EQ(pixelAt(g, 75, 50), 0xFFC83200u);
}

TEST_F(Drawing, LinearGradientRunsBetweenItsEnds) {
  g.PathClear();
  g.PathRect(IRECT(0, 0, 100, 100));
  g.PathFill(IPattern::CreateLinearGradient(0, 0, 0, 100, {{IColor(255, 0, 0, 0), 0.f}, {IColor(255, 200, 0, 0), 1.f}}));
  EXPECT_NEAR(channel(pixelAt(g, 50, 0), 16), 1, 2);
  EXPECT_NEAR(channel(pixelAt(g, 50, 50), 16), 100, 3);
  EXPECT_NEAR(channel(pixelAt(g, 50, 99), 16), 199, 2);
}

TEST_F(Drawing, BitmapsComeInBothResolutionsAndDrawTheAskedFrame) {
  writeStripPNG(dir + "/strip.png", 10, 10, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF});
  writeStripPNG(dir + "/strip@2x.png", 20, 20, {0xFF800000, 0xFF008000, 0xFF000080});

  IBitmap one = g.LoadBitmap("strip.png", 3, false, 1);
  IBitmap two = g.LoadBitmap("strip.png", 3, false, 2);
  ASSERT_TRUE(one.IsValid());
  ASSERT_TRUE(two.IsValid());
  EXPECT_EQ(one.GetScale(), 1);
  EXPECT_EQ(two.FW(), 20);
  EXPECT_EQ(two.FH(), 20);
  EXPECT_EQ(g.LoadBitmap("strip.png", 3, false, 0).GetScale(), 1);  // the screen's own scale
  g.SetScreenScale(2.f);
  EXPECT_EQ(g.LoadBitmap("strip.png", 3, false, 0).GetScale(), 2);
  EXPECT_EQ(g.NBitmapLoads(), 2);  // decoded once each, then shared

  g.DrawBitmap(one, IRECT(0, 0, 30, 30), 2);  // frames count from 1: green, scaled up
  EXPECT_EQ(pixelAt(g, 15, 15), 0xFF00FF00u);
  IBlend faint(kBlendDefault, 0.25f);
  g.DrawBitmap(one, IRECT(0, 0, 30, 30), 3, &faint);
  EXPECT_NEAR(channel(pixelAt(g, 15, 15), 0), 64, 1);
  EXPECT_NEAR(channel(pixelAt(g, 15, 15), 8), 191, 1);
  g.DrawBitmap(one, IRECT(40, 40, 60, 60), 99);  // beyond the strip: its last frame
  EXPECT_EQ(pixelAt(g, 50, 50), 0xFF0000FFu);
  IBlend add(kBlendAdd, 1.f);
  g.DrawBitmap(one, IRECT(40, 40, 60, 60), 1, &add);  // additive, as the display glass is drawn
  EXPECT_EQ(pixelAt(g, 50, 50), 0xFFFF00FFu);

  // Missing files, missing variants and files that are not images give nothing.
  std::filesystem::remove(dir + "/strip@2x.png");
  IGraphics fresh(dlg, 10, 10);
  fresh.SetResourcePath(dir);
  EXPECT_FALSE(fresh.LoadBitmap("strip.png", 3, false, 2).IsValid());
  EXPECT_EQ(fresh.LoadBitmap("strip.png", 3, false, 0).GetScale(), 1);
  EXPECT_FALSE(fresh.LoadBitmap("nothing.png").IsValid());
  { FILE* f = std::fopen((dir + "/junk.png").c_str(), "wb"); std::fputs("not a png", f); std::fclose(f); }
  EXPECT_FALSE(fresh.LoadBitmap("junk.png").IsValid());
  EXPECT_FALSE(fresh.LoadBitmap("strip.png", 50, false, 1).IsValid());  // more frames than rows
}

TEST_F(Drawing, TextNeedsAFontAndScalesWithItsSize) {
  IText style(20.f, COLOR_WHITE, "Sans", EAlign::Near, EVAlign::Middle);
  IRECT box(0, 0, 100, 100);
  EXPECT_FLOAT_EQ(g.MeasureText(style, "Hello", box), 0.f);  // no font loaded: nothing to measure
  ASSERT_TRUE(g.LoadFont("Sans", (fontDir() + "/RobotoTTF/Roboto-Regular.ttf").c_str()));
  EXPECT_FALSE(g.LoadFont("Broken", (dir + "/missing.ttf").c_str()));

  IRECT small(0, 0, 100, 100), big(0, 0, 100, 100);
  float w1 = g.MeasureText(style, "Hello", small);
  style.mSize = 40.f;
  float w2 = g.MeasureText(style, "Hello", big);
  EXPECT_GT(w1, 20.f);
  EXPECT_NEAR(w2, 2 * w1, 0.5f);
  EXPECT_FLOAT_EQ(small.L, 0.f);
  EXPECT_FLOAT_EQ(small.H(), 20.f);

  g.FillRect(COLOR_BLACK, IRECT(0, 0, 100, 100));
  style.mSize = 30.f;
  g.DrawText(style, "H", IRECT(10, 0, 100, 100));
  int lit = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) lit += channel(g.GetPixel(x, y), 16) > 128;
  EXPECT_GT(lit, 60);
  EXPECT_EQ(channel(pixelAt(g, 5, 50), 16), 0);  // left-aligned from the box's edge
}

// Glyphs are rasterised once and kept; what was drawn before, at other sizes
// and places, must not change a text, and a text moved by a fraction of a
// pixel moves by that fraction.
TEST_F(Drawing, TextLooksTheSameWhateverWasDrawnBefore) {
  const std::string font = fontDir() + "/RobotoTTF/Roboto-Regular.ttf";
  auto draw = [&](IGraphics& on, float size, float x, const char* text) {
    on.FillRect(COLOR_BLACK, on.GetBounds());
    on.DrawText(IText(size, COLOR_WHITE, "Sans", EAlign::Near, EVAlign::Middle), text, IRECT(x, 0, 100, 100));
  };
  ASSERT_TRUE(g.LoadFont("Sans", font.c_str()));
  for (float size : {11.f, 12.5f, 22.f})
    for (float x : {3.f, 3.3f, 7.81f}) draw(g, size, x, "0123 HELLO 4.5 kHz");
  draw(g, 12.5f, 5.4f, "-12 dB");
  FakeDelegate freshDlg;
  IGraphics fresh(freshDlg, 100, 100, 60, 1.f);
  ASSERT_TRUE(fresh.LoadFont("Sans", font.c_str()));
  draw(fresh, 12.5f, 5.4f, "-12 dB");
  EXPECT_EQ(g.CopyPixels(), fresh.CopyPixels());

  // The ink's centre across the image, in pixels.
  auto centre = [&](float x) {
    draw(g, 30.f, x, "H");
    double sum = 0, ink = 0;
    for (int py = 0; py < 100; ++py)
      for (int px = 0; px < 100; ++px) {
        const int v = channel(g.GetPixel(px, py), 16);
        sum += v * (px + 0.5);
        ink += v;
      }
    return sum / ink;
  };
  const double at = centre(10.f);
  for (float dx : {0.25f, 0.5f, 0.75f, 0.97f, 1.f, 3.5f}) EXPECT_NEAR(centre(10.f + dx) - at, dx, 0.07) << dx;
}

// A run far wider than the image (a release note or an address with no
// blank in it) shows the part that falls inside the clip, exactly as a short
// run with the same start, or the same end when it is right-aligned, shows it.
TEST_F(Drawing, TextFarWiderThanTheClipShowsThePartInsideIt) {
  std::string word = "https://www.zembrakt.com/";
  while (word.size() < 4000) word += "vexlo-eq-release-";
  struct Case {
    float scale;
    EAlign align;
    float blur;  // through the NanoVG calls when set, as the glowing labels draw
  };
  for (const Case& c : {Case{1.f, EAlign::Near, 0.f}, Case{2.f, EAlign::Near, 0.f}, Case{2.f, EAlign::Far, 0.f},
                        Case{1.f, EAlign::Near, 3.f}, Case{2.f, EAlign::Far, 2.f}}) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.align == EAlign::Far ? " right" : " left")
                                    << " blur " << c.blur);
    FakeDelegate d;
    IGraphics on(d, 120, 40, 60, c.scale);
    ASSERT_TRUE(on.LoadFont("Sans", (fontDir() + "/RobotoTTF/Roboto-Regular.ttf").c_str()));
    auto draw = [&](const std::string& text) {
      on.FillRect(COLOR_BLACK, on.GetBounds());
      if (c.blur > 0.f) {
        auto* vg = static_cast<NVGcontext*>(on.GetDrawContext());
        nvgSave(vg);
        nvgFontSize(vg, 11.f);
        nvgFontFace(vg, "Sans");
        nvgFontBlur(vg, c.blur);
        nvgFillColor(vg, nvgRGBAf(1, 1, 1, 1));
        nvgTextAlign(vg, (c.align == EAlign::Far ? NVG_ALIGN_RIGHT : NVG_ALIGN_LEFT) | NVG_ALIGN_MIDDLE);
        nvgText(vg, c.align == EAlign::Far ? 110.f : 10.f, 20.f, text.c_str(), nullptr);
        nvgRestore(vg);
      } else {
        on.DrawText(IText(11.f, COLOR_WHITE, "Sans", c.align, EVAlign::Middle), text.c_str(), IRECT(10, 0, 110, 40));
      }
      return on.CopyPixels();
    };
    const std::vector<uint32_t> whole = draw(word);
    const std::vector<uint32_t> part =
        draw(c.align == EAlign::Far ? word.substr(word.size() - 200) : word.substr(0, 200));
    ASSERT_EQ(whole.size(), part.size());
    int lit = 0, worst = 0;
    for (size_t i = 0; i < part.size(); ++i) {
      lit += channel(part[i], 16) > 32;
      // The long run's pen sums to the same places up to rounding: an edge may differ by a shade.
      worst = std::max(worst, std::abs(channel(whole[i], 16) - channel(part[i], 16)));
    }
    EXPECT_GT(lit, 100);
    EXPECT_LE(worst, 24);
  }
}

// A character the editor's fonts lack is drawn, and measured, with a system
// font that has it (here the only one fontconfig is shown), so alignment holds.
TEST_F(Drawing, CharactersTheFontLacksComeFromASystemFontThatHasThem) {
  const std::string system = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(std::filesystem::exists(system)) << "fonts-dejavu-core is not installed";
  std::filesystem::create_directories(dir + "/fonts");
  std::filesystem::copy_file(system, dir + "/fonts/DejaVuSans.ttf");
  {
    std::ofstream conf(dir + "/fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir << "/fonts</dir><cachedir>" << dir
         << "/cache</cachedir></fontconfig>\n";
  }
  // Read when the first missing character is looked up, which nothing in this process did before.
  setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
  ASSERT_TRUE(g.LoadFont("Sans", (fontDir() + "/RobotoTTF/Roboto-Regular.ttf").c_str()));
  ASSERT_TRUE(g.LoadFont("System", system.c_str()));
  auto* vg = static_cast<NVGcontext*>(g.GetDrawContext());
  auto draw = [&](const char* face, const char* text, int align, float x) {
    g.FillRect(COLOR_BLACK, g.GetBounds());
    nvgFontSize(vg, 30.f);
    nvgFontFace(vg, face);
    nvgFillColor(vg, nvgRGBAf(1, 1, 1, 1));
    nvgTextAlign(vg, align);
    nvgText(vg, x, 60.f, text, nullptr);
    return g.CopyPixels();
  };
  // A snowman, a Hebrew letter and an emoji (four bytes of UTF-8), as a preset name may hold them.
  for (const char* missing : {"\u2603", "\u05E9", "\U0001F600"}) {
    SCOPED_TRACE(missing);
    IRECT box(0, 0, 100, 100);
    EXPECT_FLOAT_EQ(g.MeasureText(IText(30.f, COLOR_WHITE, "Sans"), missing, box),
                    g.MeasureText(IText(30.f, COLOR_WHITE, "System"), missing, box));
    const std::vector<uint32_t> fallback = draw("Sans", missing, NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE, 20.f);
    EXPECT_EQ(fallback, draw("System", missing, NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE, 20.f));
  }
  // Mixed with the font's own letters and right-aligned, the ink ends at the anchor.
  draw("Sans", "Ab\u2603\U0001F600", NVG_ALIGN_RIGHT | NVG_ALIGN_BASELINE, 80.f);
  int right = -1;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (channel(g.GetPixel(x, y), 16) > 64) right = std::max(right, x);
  EXPECT_NEAR(right, 79, 2);
}

TEST_F(Drawing, SvgDocumentsDrawIntoTheirBounds) {
  const std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' viewBox='0 0 20 10'>"
      "<rect x='0' y='0' width='10' height='10' fill='#ff0000'/><rect x='10' y='0' width='10' height='10' fill='#0000ff'/></svg>";
  ISVG svg = g.LoadSVG("logo", doc.data(), static_cast<int>(doc.size()));
  ASSERT_TRUE(svg.IsValid());
  EXPECT_FLOAT_EQ(svg.W(), 20.f);
  g.DrawSVG(svg, IRECT(0, 0, 100, 50));
  EXPECT_EQ(pixelAt(g, 25, 25), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(g, 75, 25), 0xFF0000FFu);
  EXPECT_FALSE(g.LoadSVG("bad", "<svg", 4).IsValid());
  EXPECT_FALSE(g.LoadSVG("empty", nullptr, 0).IsValid());
}

TEST_F(Drawing, FrameIsWrittenAsPNG) {
  g.FillRect(IColor(255, 1, 2, 3), g.GetBounds());
  ASSERT_TRUE(g.WritePNG(dir + "/frame.png"));
  IGraphics other(dlg, 10, 10);
  other.SetResourcePath(dir);
  IBitmap back = other.LoadBitmap("frame.png", 1, false, 1);
  ASSERT_TRUE(back.IsValid());
  EXPECT_EQ(back.W(), 100);
  EXPECT_FALSE(g.WritePNG(dir + "/no/such/folder/frame.png"));
}

}  // namespace
