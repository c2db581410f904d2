#pragma once
// The panel artwork: every element is drawn in editor coordinates of the
// 1200 x 448 main panel, so a frame of any strip is the same picture cut to
// the rectangle it is drawn into.
#include <cairo.h>

#include "IGraphicsFont.h"
#include "SkinTable.h"

namespace skingen {

struct Fonts {
  const iplug::igraphics::FontFace* label;  // condensed face for engraved labels
};

// One control of a skin row at a position, fractional between two positions.
void drawControl(cairo_t* cr, const SkinRow& row, double pos, bool modern, const Fonts& fonts);
// Radius around a control's centre that holds everything that moves: a knob's
// body, or a lever's bat with its shadow. In-between frames hold only that
// disc (a lever's with the panel under it), so they cover the resting frame
// beneath them without doubling its scale and legends.
double movingPartRadius(const SkinRow& row);
// Main panel (1200 x 448) with either label style.
void drawMainPanel(cairo_t* cr, bool modern, const Fonts& fonts);
// Display panel (1200 x 240) and the glass over its screen (screen size, drawn additively).
void drawDisplayPanel(cairo_t* cr, const Fonts& fonts);
void drawDisplayGlass(cairo_t* cr, double w, double h);

}  // namespace skingen
