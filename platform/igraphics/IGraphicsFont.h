#pragma once
// A TrueType face rasterised with stb_truetype and composited onto cairo,
// so text looks the same on every machine whatever fonts it has installed.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;

namespace iplug {
namespace igraphics {

// Horizontal and vertical placement of a text run relative to its anchor.
enum class ETextH { Left, Center, Right };
enum class ETextV { Top, Middle, Bottom, Baseline };

class FontFace {
 public:
  // Null when the file cannot be read or is not a font.
  static std::shared_ptr<FontFace> FromFile(const std::string& path);
  static std::shared_ptr<FontFace> FromMemory(std::vector<unsigned char> data);
  ~FontFace();

  // Advance width of a UTF-8 run at a size given as the pixel height of ascent minus descent.
  float MeasureWidth(std::string_view utf8, float size) const;
  float Ascent(float size) const;   // positive, above the baseline
  float Descent(float size) const;  // negative, below the baseline
  // Baseline y for a vertical placement around anchor y.
  float BaselineFor(float y, float size, ETextV v) const;

  // Draws the run with its anchor at (x, y) in the user space of cr, with the
  // current operator and clip. blur widens the glyphs by about that many units.
  void Render(cairo_t* cr, std::string_view utf8, double x, double y, float size, ETextH h, ETextV v, double r,
              double g, double b, double a, float blur = 0.f) const;

 private:
  FontFace() = default;
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace igraphics
}  // namespace iplug
