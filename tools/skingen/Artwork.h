#pragma once
// The panel artwork: every element is drawn in editor coordinates of the
// 1200 x 448 main panel, so a frame of any strip is the same picture cut to
// the rectangle it is drawn into.
#include <cairo.h>

#include <vector>

#include "IGraphicsFont.h"
#include "SkinTable.h"

namespace skingen {

struct Fonts {
  const iplug::igraphics::FontFace* label;  // condensed face for engraved labels
};

// The centre column of the main panel, which holds what both channels share;
// its edges are grooves, kept clear of the knob scales on either side.
constexpr double kCentreColumnLeft = 538, kCentreColumnRight = 662;
constexpr double kCentreColumnTop = 58, kCentreColumnBottom = 442;

struct Box {
  double l, t, r, b;
};
// Where a knob's scale texts lie (left, top, right, bottom of each text, as drawn).
std::vector<Box> knobLabelBoxes(const SkinRow& row, bool modern, const Fonts& fonts);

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
