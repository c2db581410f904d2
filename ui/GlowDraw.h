#pragma once
// Glow helpers shared by the display and the preset bar: soft light under
// text, and a glowing disc. Without a vector context only the sharp text is
// drawn and the disc is left out.
#include "IGraphicsStructs.h"

struct NVGcontext;
namespace iplug::igraphics {
class IGraphics;
}

namespace tqui {

void drawLabelText(iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const char* text,
                   const iplug::igraphics::IRECT& rect, float glow);
void drawGlowDot(NVGcontext* vg, const iplug::igraphics::IColor& colour, float cx, float cy, float radius, float alpha);

}  // namespace tqui
