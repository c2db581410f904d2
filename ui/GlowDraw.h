#pragma once
// Glow helpers shared by the display, the preset bar and the update panel:
// soft light under text, a glowing disc, and the colour forms they take.
// Without a vector context only the sharp text is drawn and the disc is left out.
#include "IGraphicsStructs.h"

struct NVGcontext;
struct NVGcolor;
namespace iplug::igraphics {
class IGraphics;
}

namespace tqui {

void drawLabelText(iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const char* text,
                   const iplug::igraphics::IRECT& rect, float glow);
void drawGlowDot(NVGcontext* vg, const iplug::igraphics::IColor& colour, float cx, float cy, float radius, float alpha);

// The colour with its alpha replaced (0 to 255).
iplug::igraphics::IColor withAlpha(const iplug::igraphics::IColor& c, int alpha);
// The colour as NanoVG takes it, with an alpha of 0 to 1 (clamped).
NVGcolor nvgColour(const iplug::igraphics::IColor& c, float alpha);

}  // namespace tqui
