#include "TestSupport.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace gtest_support {

FakeDelegate::FakeDelegate() {
  params[0].InitInt("Gain", 0, -10, 10);
  params[1].InitEnum("Freq", 0, {"OUT", "35", "50"});
  params[2].InitBool("In", true);
  params[3].InitDouble("Level", 0.5, 0.0, 1.0, 0.01);
}

void FakeDelegate::SendParameterValueFromUI(int idx, double v) {
  if (idx < 0 || idx >= 4) return;
  params[idx].SetNormalized(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "send %d %g", idx, v);
  log.push_back(buf);
}

bool FakeDelegate::ConstrainEditorResize(int& w, int& h) const { return constrain ? constrain(w, h) : true; }

std::string ProbeControl::fmt(const char* what, float x, float y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %g,%g", what, x, y);
  return buf;
}

uint32_t pixelAt(IGraphics& g, float x, float y) {
  float s = g.GetTotalScale();
  return g.GetPixel(static_cast<int>(x * s), static_cast<int>(y * s));
}

int channel(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

std::string fontDir() { return VEXLO_TEST_FONT_DIR; }

std::string tempFolder(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(base && *base ? base : "/tmp") /
             ("vexlo-test-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

void writeStripPNG(const std::string& path, int w, int h, const std::vector<uint32_t>& colours) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h * static_cast<int>(colours.size()));
  cairo_t* cr = cairo_create(s);
  for (size_t i = 0; i < colours.size(); ++i) {
    uint32_t c = colours[i];
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
    cairo_rectangle(cr, 0, static_cast<double>(i) * h, w, h);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

}  // namespace gtest_support
