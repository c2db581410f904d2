#pragma once
// State behind the nvg* calls; private to the graphics layer.
#include <string>
#include <vector>

#include "IGraphicsNanoVG.h"

namespace iplug {
namespace igraphics {
class IGraphics;
}
}  // namespace iplug

struct NVGcontext {
  struct State {
    float strokeWidth = 1.f;
    int lineCap = NVG_BUTT;
    int lineJoin = NVG_MITER;
    NVGpaint strokePaint;
    NVGpaint fillPaint;
    int composite = NVG_SOURCE_OVER;
    float alpha = 1.f;
    float fontSize = 16.f;
    std::string fontFace;
    int textAlign = NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE;
    float fontBlur = 0.f;
  };

  explicit NVGcontext(iplug::igraphics::IGraphics& graphics);

  iplug::igraphics::IGraphics& g;
  State state;
  std::vector<State> stack;
  std::vector<unsigned char> strokeMask;  // coverage of the stroke being drawn, kept between strokes
};
