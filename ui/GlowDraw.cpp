/*
 * Draws soft glow under text and glowing discs with NanoVG. Both helpers switch to additive
 * blending (NVG_LIGHTER) inside a save/restore pair, so glow only brightens what lies beneath and
 * the context's state is put back for later drawing.
 */
#include "GlowDraw.h"

#include <algorithm>

#include "IGraphics.h"
#include "IGraphicsNanoVG.h"

namespace tqui {

using namespace iplug::igraphics;

IColor withAlpha(const IColor& c, int alpha) { return IColor(alpha, c.R, c.G, c.B); }

NVGcolor nvgColour(const IColor& c, float alpha) {
  // IColor channels run 0 to 255 and NanoVG takes 0 to 1. Only the alpha is clamped, so 1.5
  // becomes 1 and -0.2 becomes 0.
  return nvgRGBAf(c.R / 255.f, c.G / 255.f, c.B / 255.f, std::clamp(alpha, 0.f, 1.f));
}

void drawLabelText(IGraphics& g, const IText& style, const char* text, const IRECT& rect, float glow) {
  auto* vg = static_cast<NVGcontext*>(g.GetDrawContext());
  if (vg && glow > 0.f && text) {
    nvgSave(vg);
    nvgGlobalCompositeOperation(vg, NVG_LIGHTER);
    nvgFontSize(vg, style.mSize);
    nvgFontFace(vg, style.mFont.c_str());
    float x = rect.MW();
    int align = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
    // The glow is anchored the same way as the sharp text so the two line up. Near aligns to the
    // left edge, far to the right, and anything else to the centre.
    if (style.mAlign == EAlign::Near) {
      x = rect.L;
      align = NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE;
    } else if (style.mAlign == EAlign::Far) {
      x = rect.R;
      align = NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE;
    }
    nvgTextAlign(vg, align);
    const float y = rect.MH();
    // Two passes, a wide faint one and then a narrower, brighter one. With the preset bar's glow
    // of 0.55 their alphas are 0.165 and 0.22.
    nvgFontBlur(vg, 5.f);
    nvgFillColor(vg, nvgColour(style.mFGColor, std::min(0.3f * glow, 1.f)));
    nvgText(vg, x, y, text);
    nvgFontBlur(vg, 2.f);
    nvgFillColor(vg, nvgColour(style.mFGColor, std::min(0.4f * glow, 1.f)));
    nvgText(vg, x, y, text);
    nvgFontBlur(vg, 0.f);
    nvgRestore(vg);
  }
  g.DrawText(style, text ? text : "", rect);
}

void drawGlowDot(NVGcontext* vg, const IColor& colour, float cx, float cy, float radius, float alpha) {
  if (!vg) return;
  nvgSave(vg);
  nvgGlobalCompositeOperation(vg, NVG_LIGHTER);
  const NVGcolor inner = nvgColour(colour, alpha);
  NVGcolor outer = inner;
  outer.a = 0.f;
  const NVGpaint paint = nvgRadialGradient(vg, cx, cy, 0.f, radius, inner, outer);
  nvgBeginPath(vg);
  nvgCircle(vg, cx, cy, radius);
  nvgFillPaint(vg, paint);
  nvgFill(vg);
  nvgRestore(vg);
}

}  // namespace tqui
