// The nvg* calls on the same image as the framework's drawing.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <vector>

#include "IGraphicsNanoVG.h"
#include "TestSupport.h"

using namespace gtest_support;

namespace {

struct VG : ::testing::Test {
  FakeDelegate dlg;
  IGraphics g{dlg, 100, 100, 60, 1.f};
  NVGcontext* vg = nullptr;
  void SetUp() override {
    g.FillRect(COLOR_BLACK, g.GetBounds());
    vg = static_cast<NVGcontext*>(g.GetDrawContext());
    ASSERT_NE(vg, nullptr);
  }
  void line(float y, float width, NVGcolor c) {
    nvgBeginPath(vg);
    nvgMoveTo(vg, 10, y);
    nvgLineTo(vg, 90, y);
    nvgStrokeWidth(vg, width);
    nvgStrokeColor(vg, c);
    nvgStroke(vg);
  }
};

TEST_F(VG, GlowStrokesAddUpAndTheSharpCoreCoversThem) {
  nvgSave(vg);
  nvgLineCap(vg, NVG_ROUND);
  nvgLineJoin(vg, NVG_ROUND);
  nvgGlobalCompositeOperation(vg, NVG_LIGHTER);
  line(50, 10, nvgRGBAf(1, 0, 0, 0.5f));
  EXPECT_NEAR(channel(pixelAt(g, 50, 50), 16), 128, 2);
  EXPECT_NEAR(channel(pixelAt(g, 93, 50), 16), 128, 2);  // the round cap reaches past the end
  line(50, 10, nvgRGBAf(1, 0, 0, 0.5f));
  EXPECT_GE(channel(pixelAt(g, 50, 50), 16), 254);
  EXPECT_EQ(pixelAt(g, 50, 40), 0xFF000000u);  // beyond half the width: untouched
  nvgGlobalCompositeOperation(vg, NVG_SOURCE_OVER);
  line(50, 2, nvgRGBAf(0, 1, 0, 1));
  EXPECT_EQ(pixelAt(g, 50, 50), 0xFF00FF00u);
  nvgRestore(vg);

  // The composite operation was restored: this stroke covers, it does not add.
  line(20, 4, nvgRGBAf(0, 0, 1, 1));
  line(20, 4, nvgRGBAf(0, 0, 1, 0.5f));
  EXPECT_EQ(channel(pixelAt(g, 50, 20), 0), 255);
}

TEST_F(VG, RadialGradientDotFadesFromItsCentreToItsRim) {
  nvgSave(vg);
  nvgGlobalCompositeOperation(vg, NVG_LIGHTER);
  NVGpaint paint = nvgRadialGradient(vg, 50, 50, 0, 20, nvgRGBAf(0, 1, 0, 1), nvgRGBAf(0, 1, 0, 0));
  nvgBeginPath(vg);
  nvgCircle(vg, 50, 50, 20);
  nvgFillPaint(vg, paint);
  nvgFill(vg);
  nvgRestore(vg);
  EXPECT_GE(channel(pixelAt(g, 50, 50), 8), 245);
  EXPECT_NEAR(channel(pixelAt(g, 60, 50), 8), 128, 8);
  EXPECT_NEAR(channel(pixelAt(g, 50, 65), 8), 64, 8);
  EXPECT_EQ(pixelAt(g, 50, 72), 0xFF000000u);
  EXPECT_EQ(channel(pixelAt(g, 60, 50), 16), 0);
}

TEST_F(VG, ScissorLimitsDrawingUntilRestored) {
  nvgSave(vg);
  nvgIntersectScissor(vg, 0, 0, 50, 100);
  nvgBeginPath(vg);
  nvgRect(vg, 0, 0, 100, 100);
  nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
  nvgFill(vg);
  nvgRestore(vg);
  EXPECT_EQ(pixelAt(g, 25, 50), 0xFFFFFFFFu);
  EXPECT_EQ(pixelAt(g, 75, 50), 0xFF000000u);
  nvgFill(vg);  // the path outlives the fill, as the editor code expects
  EXPECT_EQ(pixelAt(g, 75, 50), 0xFFFFFFFFu);
}

// Columns holding any lit pixel, left to right.
std::pair<int, int> litSpan(IGraphics& g) {
  int lo = 1000, hi = -1;
  for (int y = 0; y < g.PixelHeight(); ++y)
    for (int x = 0; x < g.PixelWidth(); ++x)
      if (channel(g.GetPixel(x, y), 8) > 0) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

TEST_F(VG, BlurredTextSpreadsWiderThanSharpText) {
  ASSERT_TRUE(g.LoadFont("Barlow", (fontDir() + "/RobotoCondensed-Medium.ttf").c_str()));
  auto draw = [&](float blur) {
    g.FillRect(COLOR_BLACK, g.GetBounds());
    nvgSave(vg);
    nvgGlobalCompositeOperation(vg, NVG_LIGHTER);
    nvgFontSize(vg, 20);
    nvgFontFace(vg, "Barlow");
    nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgFontBlur(vg, blur);
    nvgFillColor(vg, nvgRGBAf(0.5f, 1, 0.6f, 1));
    nvgText(vg, 50, 50, "GAIN", nullptr);
    nvgRestore(vg);
    return litSpan(g);
  };
  auto sharp = draw(0);
  auto blurred = draw(5);
  ASSERT_LT(sharp.first, sharp.second);
  EXPECT_LT(blurred.first, sharp.first - 2);
  EXPECT_GT(blurred.second, sharp.second + 2);
  EXPECT_NEAR(0.5 * (sharp.first + sharp.second), 50, 2);  // centred on x
}

TEST_F(VG, TextAlignmentPlacesTheRunAgainstItsAnchor) {
  ASSERT_TRUE(g.LoadFont("Roboto", (fontDir() + "/RobotoTTF/Roboto-Regular.ttf").c_str()));
  nvgFontSize(vg, 16);
  nvgFontFace(vg, "Roboto");
  nvgFillColor(vg, nvgRGBAf(1, 1, 1, 1));
  nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
  float bounds[4];
  float w = nvgTextBounds(vg, 90, 50, "level", nullptr, bounds);
  float next = nvgText(vg, 90, 50, "level", nullptr);
  EXPECT_FLOAT_EQ(next, 90.f);
  EXPECT_FLOAT_EQ(bounds[0], 90.f - w);
  EXPECT_LT(bounds[1], 50.f);
  EXPECT_GT(bounds[3], 50.f);
  auto span = litSpan(g);
  EXPECT_LE(span.second, 91);
  EXPECT_NEAR(span.first, 90 - w, 2);
}

TEST(VGContext, AbsentWhenSwitchedOffAndCallsOnNullAreHarmless) {
  FakeDelegate dlg;
  IGraphics g(dlg, 10, 10);
  g.SetDrawContextAvailable(false);
  EXPECT_EQ(g.GetDrawContext(), nullptr);
  nvgSave(nullptr);
  nvgStroke(nullptr);
  EXPECT_FLOAT_EQ(nvgText(nullptr, 3, 4, "x", nullptr), 3.f);
  nvgRestore(nullptr);
  EXPECT_EQ(NVG_LIGHTER, 8);
  EXPECT_EQ(NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE, 17);
  EXPECT_EQ(NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE, 20);
  EXPECT_EQ(NVG_ROUND, 1);
}

// What is kept of earlier strokes serves only the same path: paths stroked
// in turn, frame after frame, some of them moving, draw as if each were new.
TEST(VGStroke, PathsStrokedInTurnDrawAsIfFresh) {
  auto frame = [](IGraphics& g, int frameNo, int firstPath) {
    auto* vg = static_cast<NVGcontext*>(g.GetDrawContext());
    g.FillRect(COLOR_BLACK, g.GetBounds());
    nvgLineCap(vg, NVG_ROUND);
    nvgLineJoin(vg, NVG_ROUND);
    for (int p = firstPath; p < 6; ++p) {
      nvgBeginPath(vg);
      // Paths 0 and 1 move every frame, the others hold still.
      const float shift = p < 2 ? 0.37f * frameNo : 0.f;
      for (int i = 0; i <= 80; ++i) {
        const float x = 5 + i * 1.1f, y = 15 + p * 14 + 5 * std::sin(i * 0.2f + p + shift);
        if (i == 0)
          nvgMoveTo(vg, x, y);
        else
          nvgLineTo(vg, x, y);
      }
      const NVGstrokePass passes[2] = {{6.f, nvgRGBAf(0.1f, 0.5f, 0.2f, 0.4f), NVG_LIGHTER},
                                       {1.5f - 0.2f * p, nvgRGBAf(1, 1, 1, 1), NVG_SOURCE_OVER}};
      nvgStrokePasses(vg, passes, 2);
    }
  };
  FakeDelegate dlg;
  IGraphics g(dlg, 100, 100, 60, 1.f);
  for (int f = 0; f < 4; ++f) frame(g, f, 0);
  for (int first : {0, 3}) {
    FakeDelegate freshDlg;
    IGraphics fresh(freshDlg, 100, 100, 60, 1.f);
    frame(g, 4, first);
    frame(fresh, 4, first);
    EXPECT_EQ(g.CopyPixels(), fresh.CopyPixels()) << first;
  }
}

// Round-capped, round-joined strokes of long polylines take their own
// rasteriser; what it draws must match cairo's general stroker for the same
// path, joins and sub-paths included, at either scale, whether the strokes
// come one by one or as passes over one path.
TEST(VGStroke, RoundPolylinesMatchTheGeneralStroker) {
  struct Shape {
    const char* name;
    std::vector<std::vector<float>> runs;  // x, y pairs per sub-path
    bool closed;
  };
  std::vector<float> wiggle, spikes, curl;
  for (int i = 0; i <= 160; ++i) {
    wiggle.insert(wiggle.end(), {5 + i * 0.55f, 50 + 20 * std::sin(i * 0.09f)});
    spikes.insert(spikes.end(), {5 + i * 0.55f, 60 - ((i * 37) % 11) * 3.5f});
  }
  for (int i = 0; i <= 120; ++i) curl.insert(curl.end(), {50 + (10 + i * 0.25f) * std::cos(i * 0.2f), 50 + (10 + i * 0.25f) * std::sin(i * 0.2f)});
  const std::vector<Shape> shapes = {
      {"zigzag", {{10, 80, 30, 20, 32, 85, 60, 15, 61, 90, 90, 50}}, false},
      {"triangle", {{20, 20, 80, 30, 40, 85}}, true},
      {"pieces", {{10, 10, 40, 12}, {50, 50}, {60, 60, 60, 60}, {70, 20, 90, 80, 70, 20}}, false},
      {"wiggle", {wiggle}, false},
      {"spikes", {spikes}, false},
      {"curl", {curl}, false},
  };
  struct Clip {
    float x, y, w, h;
  };
  const std::vector<Clip> clips = {{0, 0, 100, 100}, {20.5f, 30.25f, 50.3f, 40.7f}};
  for (bool asPasses : {false, true})
    for (float scale : {1.f, 2.f})
      for (float width : {0.5f, 1.7f, 8.f})
        for (const Clip& clip : clips)
          for (const Shape& shape : shapes) {
          const bool clipped = clip.w < 100;
          FakeDelegate dlg;
          IGraphics g(dlg, 100, 100, 60, 1.f);
          g.SetScreenScale(scale);
          g.FillRect(COLOR_BLACK, g.GetBounds());
          auto* vg = static_cast<NVGcontext*>(g.GetDrawContext());
          auto lay = [&](auto moveTo, auto lineTo, auto close) {
            for (const auto& run : shape.runs) {
              moveTo(run[0], run[1]);
              for (size_t i = 2; i < run.size(); i += 2) lineTo(run[i], run[i + 1]);
              if (shape.closed) close();
            }
          };
          nvgLineCap(vg, NVG_ROUND);
          nvgLineJoin(vg, NVG_ROUND);
          // The clipped case adds, at half strength, over a stroke of the same path.
          nvgIntersectScissor(vg, clip.x, clip.y, clip.w, clip.h);
          nvgGlobalCompositeOperation(vg, clipped ? NVG_LIGHTER : NVG_SOURCE_OVER);
          nvgBeginPath(vg);
          lay([&](float x, float y) { nvgMoveTo(vg, x, y); }, [&](float x, float y) { nvgLineTo(vg, x, y); },
              [&] { nvgClosePath(vg); });
          const NVGcolor white = nvgRGBAf(1, 1, 1, clipped ? 0.5f : 1.f);
          if (asPasses && width >= 8.f) {
            // A wide additive halo, the line drawn over it, a light core added on top.
            const NVGstrokePass passes[3] = {{width * 3, nvgRGBAf(0.2f, 1, 0.4f, 0.3f), NVG_LIGHTER},
                                             {width, white, clipped ? NVG_LIGHTER : NVG_SOURCE_OVER},
                                             {width * 0.4f, nvgRGBAf(1, 1, 1, 0.4f), NVG_LIGHTER}};
            nvgStrokePasses(vg, passes, 3);
          } else {
            nvgStrokeColor(vg, white);
            if (clipped) {
              nvgStrokeWidth(vg, width * 3);
              nvgStroke(vg);
            }
            nvgStrokeWidth(vg, width);
            nvgStroke(vg);
          }
          const std::vector<uint32_t> ours = g.CopyPixels();

          // The same through cairo on a fresh image of the same size.
          const int pw = g.PixelWidth(), ph = g.PixelHeight();
          cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
          cairo_t* cr = cairo_create(ref);
          cairo_set_source_rgb(cr, 0, 0, 0);
          cairo_paint(cr);
          cairo_scale(cr, scale, scale);
          cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
          cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
          cairo_rectangle(cr, clip.x, clip.y, clip.w, clip.h);
          cairo_clip(cr);
          lay([&](float x, float y) { cairo_move_to(cr, x, y); }, [&](float x, float y) { cairo_line_to(cr, x, y); },
              [&] { cairo_close_path(cr); });
          auto stroke = [&](cairo_operator_t op, double w, double r, double gr, double b, double a) {
            cairo_set_operator(cr, op);
            cairo_set_source_rgba(cr, r, gr, b, a);
            cairo_set_line_width(cr, w);
            cairo_stroke_preserve(cr);
          };
          const cairo_operator_t lineOp = clipped ? CAIRO_OPERATOR_ADD : CAIRO_OPERATOR_OVER;
          if (asPasses && width >= 8.f) {
            stroke(CAIRO_OPERATOR_ADD, width * 3, 0.2, 1, 0.4, 0.3);
            stroke(lineOp, width, 1, 1, 1, clipped ? 0.5 : 1.0);
            stroke(CAIRO_OPERATOR_ADD, width * 0.4, 1, 1, 1, 0.4);
          } else {
            if (clipped) stroke(lineOp, width * 3, 1, 1, 1, 0.5);
            stroke(lineOp, width, 1, 1, 1, clipped ? 0.5 : 1.0);
          }
          cairo_surface_flush(ref);
          const auto* refData = cairo_image_surface_get_data(ref);
          const int refStride = cairo_image_surface_get_stride(ref);
          int worst = 0;
          long inkOurs = 0, inkRef = 0;
          for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
              const int a = channel(ours[static_cast<size_t>(y) * pw + x], 8);
              const int b = channel(*reinterpret_cast<const uint32_t*>(refData + y * refStride + 4 * x), 8);
              worst = std::max(worst, std::abs(a - b));
              inkOurs += a;
              inkRef += b;
            }
          cairo_destroy(cr);
          cairo_surface_destroy(ref);
          // Pixels differ by how each estimates coverage, most where two pieces
          // of a thin line share a pixel (up to half); a missing join, cap or
          // piece leaves whole pixels dark.
          // Where a wide halo carries most of the ink, a pass left out or drawn
          // at the wrong width changes the ink as a whole.
          if (asPasses && width >= 8.f) {
            EXPECT_NEAR(static_cast<double>(inkOurs) / std::max(1L, inkRef), 1.0, 0.03)
                << shape.name << " width " << width << " scale " << scale << " clipped " << clipped;
          }
          EXPECT_LE(worst, 140) << shape.name << " width " << width << " scale " << scale << " clipped " << clipped
                                << " as passes " << asPasses;
        }
}

}  // namespace
