// skingen OUTPUT_DIR LABEL_FONT [LIST]
// Draws every film strip and in-between strip of the skin table (and the
// modern-label variants of the gain knobs), the main and display backdrops and
// the display glass, each as "name.png" and "name@2x.png". Frames are stacked
// vertically, each the size of the rectangle it is drawn into, and written so
// that each can be decoded without the frames above it (StripPNG.h).
// LIST names what the previous run drew, one name a line: a picture it no
// longer draws (renamed or dropped) is removed from OUTPUT_DIR, so the bundle
// holds only what the skin needs; the list is then rewritten with this run's names.
#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "Artwork.h"
#include "IGraphicsFont.h"
#include "LabelSkin.h"
#include "SkinTable.h"
#include "StripPNG.h"

namespace {

std::string outDir;
int failures = 0;
std::set<std::string> drawn;

std::string scaledName(const std::string& name, int scale) {
  if (scale == 1) return name;
  return name.substr(0, name.size() - 4) + "@2x.png";
}

// frameRows: the height of one frame of a strip; 0 for a single picture.
void save(cairo_surface_t* s, const std::string& name, int frameRows) {
  drawn.insert(name);
  std::string path = outDir + "/" + name;
  if (!skingen::writeStripPNG(s, frameRows, path)) {
    std::fprintf(stderr, "skingen: cannot write %s\n", path.c_str());
    ++failures;
  }
  cairo_surface_destroy(s);
}

// A strip of frames, each showing the panel region rect at one position.
template <typename DrawFrame>
void strip(const std::string& name, const SkinRect& rect, int frames, DrawFrame drawFrame) {
  const int w = static_cast<int>(rect.r - rect.l), h = static_cast<int>(rect.b - rect.t);
  for (int scale = 1; scale <= 2; ++scale) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale * frames);
    cairo_t* cr = cairo_create(s);
    for (int i = 0; i < frames; ++i) {
      cairo_save(cr);
      cairo_rectangle(cr, 0, i * h * scale, w * scale, h * scale);
      cairo_clip(cr);
      cairo_translate(cr, 0, i * h * scale);
      cairo_scale(cr, scale, scale);
      cairo_translate(cr, -rect.l, -rect.t);
      drawFrame(cr, i);
      cairo_restore(cr);
    }
    cairo_destroy(cr);
    save(s, scaledName(name, scale), h * scale);
  }
}

constexpr int kPictureBandRows = 16;

template <typename Draw>
void picture(const std::string& name, int w, int h, Draw draw) {
  for (int scale = 1; scale <= 2; ++scale) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, scale, scale);
    draw(cr);
    cairo_destroy(cr);
    // Written as bands with an index, like a strip's frames: a reader then
    // inflates a band at a time into little memory instead of the whole picture.
    save(s, scaledName(name, scale), kPictureBandRows * scale);
  }
}

void controlStrips(const SkinRow& row, bool modern, const skingen::Fonts& fonts) {
  std::string base = modern ? modernName(row.bitmap) : row.bitmap;
  strip(base, row.drawRect, row.frames,
        [&](cairo_t* cr, int i) { skingen::drawControl(cr, row, i, modern, fonts); });
  if (!row.animBitmap || row.animFrames <= 0) return;
  std::string anim = modern ? modernName(row.animBitmap) : row.animBitmap;
  const int L = row.animSteps;
  // In-between frame (L - 1) k + j - 1 shows position k + j / L.
  strip(anim, row.animRect, row.animFrames, [&](cairo_t* cr, int i) {
    int k = i / (L - 1), j = i % (L - 1) + 1;
    cairo_save(cr);
    cairo_arc(cr, row.centre.x, row.centre.y, skingen::movingPartRadius(row), 0, 2 * 3.14159265358979323846);
    cairo_clip(cr);
    // A bat hides little of the panel, so the panel comes along; the label
    // styles differ nowhere near a lever, so either serves.
    if (row.kind == kLever) skingen::drawMainPanel(cr, false, fonts);
    skingen::drawControl(cr, row, k + static_cast<double>(j) / L, modern, fonts);
    cairo_restore(cr);
  });
}

// Removes what the list names and this run did not draw, then writes this
// run's names in its place. A name with a folder part is passed over, so
// nothing outside OUTPUT_DIR is ever removed.
bool replaceList(const std::string& list) {
  std::ifstream before(list);
  for (std::string name; std::getline(before, name);)
    if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." && !drawn.count(name))
      std::remove((outDir + "/" + name).c_str());
  const std::string temp = list + ".tmp";
  std::ofstream after(temp, std::ios::trunc);
  for (const std::string& name : drawn) after << name << '\n';
  after.close();
  if (!after || std::rename(temp.c_str(), list.c_str()) != 0) {
    std::fprintf(stderr, "skingen: cannot write %s\n", list.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: skingen OUTPUT_DIR LABEL_FONT [LIST]\n");
    return 2;
  }
  outDir = argv[1];
  auto face = iplug::igraphics::FontFace::FromFile(argv[2]);
  if (!face) {
    std::fprintf(stderr, "skingen: cannot read font %s\n", argv[2]);
    return 1;
  }
  skingen::Fonts fonts{face.get()};

  for (const SkinRow& row : skinTable) {
    controlStrips(row, false, fonts);
    std::string name = row.bitmap;
    bool gainKnob = row.kind == kKnob && name.size() > 9 && name.compare(name.size() - 9, 9, "_gain.png") == 0;
    if (gainKnob) controlStrips(row, true, fonts);
  }
  picture("ui_bg.png", 1200, 448, [&](cairo_t* cr) { skingen::drawMainPanel(cr, false, fonts); });
  picture("ui_bg_modern.png", 1200, 448, [&](cairo_t* cr) { skingen::drawMainPanel(cr, true, fonts); });
  picture("ui_display.png", 1200, 240, [&](cairo_t* cr) { skingen::drawDisplayPanel(cr, fonts); });
  picture("ui_display_glass.png", 1118, 210, [&](cairo_t* cr) { skingen::drawDisplayGlass(cr, 1118, 210); });
  if (failures > 0) return 1;
  return argc > 3 && !replaceList(argv[3]) ? 1 : 0;
}
