/*
 * Draws the panel artwork with cairo: the main and display panels, the glass over the screen, and
 * each control (knob, lever, lamp, text strip) at any position, fractional positions included.
 * drawControl dispatches on a row's kind to one painter per kind, and the painters share small
 * helpers for discs, rounded rectangles, shadows, grain and text. Knob painting and knobLabelBoxes
 * take label texts, sizes and centres from the same helpers, so the measured boxes match what is
 * drawn. Parameters 0..35 fold onto 0..17 so both channels take the same cases. Each created
 * pattern is destroyed after its fill, and the grain generator restarts on each call, so repeated
 * renders give the same pixels.
 */
#include "Artwork.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using iplug::igraphics::ETextH;
using iplug::igraphics::ETextV;

namespace skingen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A colour with components in 0..1, the range cairo's rgb setters take.
struct Rgb {
  double r, g, b;
};
constexpr Rgb kCream{0.93, 0.90, 0.80};
constexpr Rgb kModernInk{0.86, 0.90, 0.94};
// Used for any scale or legend text that reads "OUT".
constexpr Rgb kOutRed{0.93, 0.42, 0.32};

// Draws nothing when no label font is loaded, so artwork still renders without text. Text is
// centred vertically on y, and by default horizontally on x.
void text(cairo_t* cr, const Fonts& f, const std::string& s, double x, double y, double size, Rgb c, double a = 1.0,
          ETextH h = ETextH::Center) {
  if (f.label) f.label->Render(cr, s, x, y, static_cast<float>(size), h, ETextV::Middle, c.r, c.g, c.b, a);
}

void circle(cairo_t* cr, double x, double y, double r) {
  // A new sub-path keeps cairo from joining the arc to the current point with a straight line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * kPi);
  cairo_close_path(cr);
}

// Fills a disc with a pattern and releases the pattern.
void fillDisc(cairo_t* cr, double x, double y, double r, cairo_pattern_t* p) {
  cairo_set_source(cr, p);
  circle(cr, x, y, r);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// Arcs run clockwise from the top-right corner. rad must be no more than half the shorter side, or
// the corners overlap.
void roundRect(cairo_t* cr, double l, double t, double r, double b, double rad) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, r - rad, t + rad, rad, -kPi / 2, 0);
  cairo_arc(cr, r - rad, b - rad, rad, 0, kPi / 2);
  cairo_arc(cr, l + rad, b - rad, rad, kPi / 2, kPi);
  cairo_arc(cr, l + rad, t + rad, rad, kPi, 1.5 * kPi);
  cairo_close_path(cr);
}

// Soft round shadow under a part lit from above.
void dropShadow(cairo_t* cr, double x, double y, double r, double strength) {
  // The gradient and the disc are shifted down and to the right by (1.5, 3.5). The shadow stays
  // fully strong out to 0.6 r and fades to nothing at r + 7, so it shows as a rim beyond the part
  // drawn on top.
  cairo_pattern_t* p = cairo_pattern_create_radial(x + 1.5, y + 3.5, r * 0.6, x + 1.5, y + 3.5, r + 7);
  cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, strength);
  cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
  fillDisc(cr, x + 1.5, y + 3.5, r + 7, p);
}

// Deterministic pseudo-random numbers for the metal grain.
struct Lcg {
  uint32_t s = 0x2545F491u;
  // The state changes on each call, and a fresh Lcg always starts from the same seed, so every
  // sequence repeats.
  double next() {
    s = s * 1664525u + 1013904223u;
    // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1).
    return (s >> 8) / 16777216.0;
  }
};

// Parameters 0..35 fold onto 0..17 (for example 20 becomes 2), so both channels share one set of
// cases. Values outside that range, such as 36, pass through unchanged.
int channelParam(const SkinRow& row) { return row.param >= 0 && row.param < 36 ? row.param % 18 : row.param; }

bool isGain(int p) { return p == 2 || p == 5 || p == 8 || p == 12; }

// Scale texts of a knob, one per position (empty where only a tick is drawn).
std::vector<std::string> knobLabels(const SkinRow& row, bool modern) {
  int p = channelParam(row);
  auto copy = [](const std::vector<std::string>& v) { return v; };
  switch (p) {
    case 1: return copy(bassFreqTexts);
    case 4: return copy(presence2FreqTexts);
    case 7: return copy(presence1FreqTexts);
    case 11: return copy(trebleFreqTexts);
    case 14: return copy(highPassTexts);
    case 15: return copy(lowPassTexts);
    default: break;
  }
  std::vector<std::string> out(row.frames);
  const char* vintage[] = {"-10", "-5", "0", "+5", "+10"};
  const char* modernTexts[] = {"-5", "-2.5", "0", "+2.5", "+5"};
  // Texts land on positions 0, 5, 10, 15 and 20, so this path needs at least 21 frames. For frames
  // = 21 the texts fall at both ends, the centre and halfway between. Gain knobs on the modern
  // skin read ±5 instead of ±10.
  for (int i = 0; i < 5; ++i) out[i * 5] = (modern && isGain(p)) ? modernTexts[i] : vintage[i];
  return out;
}

const char* knobUnit(const SkinRow& row) {
  switch (channelParam(row)) {
    case 1: case 14: return "Hz";
    case 4: case 7: case 11: case 15: return "kHz";
    default: return "dB";
  }
}

double knobAngle(const SkinRow& row, double pos) {
  // The travel spans 270 degrees. With frames = 21, position 0 gives -135 degrees, position 10
  // gives 0 (straight up) and position 20 gives +135. The result is in radians, measured clockwise
  // from up.
  return (-135.0 + 270.0 * pos / (row.frames - 1)) * kPi / 180.0;  // 0 = up, clockwise
}

double knobRadius(const SkinRow& row) { return 0.5 * (row.hitRect.r - row.hitRect.l); }
// A knob is small when its hit rectangle is narrower than 40; for example, a width of 36 gives
// radius 18. Small knobs get fewer ridges, smaller text and tighter spacing.
bool smallKnob(const SkinRow& row) { return knobRadius(row) < 20.0; }
double knobLabelSize(const SkinRow& row) { return smallKnob(row) ? 7.5 : 9.5; }

// Centre of the scale text of position i.
void knobLabelCentre(const SkinRow& row, int i, double& x, double& y) {
  // Labels sit outside the tick ring, whose major ticks end at rk + 7.
  const double labelR = knobRadius(row) + (smallKnob(row) ? 12.5 : 15.5);
  const double a = knobAngle(row, i);
  // Because the angle is measured clockwise from up, x uses sin and y uses -cos. At angle 0 the
  // text sits straight above the centre, at (cx, cy - labelR).
  x = row.centre.x + std::sin(a) * labelR;
  y = row.centre.y - std::cos(a) * labelR;
}

void drawKnob(cairo_t* cr, const SkinRow& row, double pos, bool modern, const Fonts& f) {
  const double cx = row.centre.x, cy = row.centre.y;
  const double rk = knobRadius(row);
  const bool small = smallKnob(row);
  const int p = channelParam(row);
  // The gain knobs and parameter 16 get the aluminium cap; all others get bakelite.
  const bool metalCap = isGain(p) || p == 16;
  const Rgb ink = (modern && isGain(p)) ? kModernInk : kCream;

  // Scale: a tick per position, a text where the scale names one.
  std::vector<std::string> labels = knobLabels(row, modern);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < row.frames; ++i) {
    double a = knobAngle(row, i);
    double sx = std::sin(a), sy = -std::cos(a);
    // A position counts as major when its label text is non-empty. It gets a longer, thicker and
    // brighter tick than the rest.
    bool major = !labels[i].empty();
    double r1 = rk + 2.5, r2 = rk + (major ? 7.0 : 5.0);
    cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, major ? 0.95 : 0.6);
    cairo_set_line_width(cr, major ? 1.3 : 0.9);
    cairo_move_to(cr, cx + sx * r1, cy + sy * r1);
    cairo_line_to(cr, cx + sx * r2, cy + sy * r2);
    cairo_stroke(cr);
    if (major) {
      double lx, ly;
      knobLabelCentre(row, i, lx, ly);
      text(cr, f, labels[i], lx, ly, knobLabelSize(row), labels[i] == "OUT" ? kOutRed : ink);
    }
  }
  // The unit sits below the knob body, centred under it.
  text(cr, f, knobUnit(row), cx, cy + rk + (small ? 9.0 : 11.0), small ? 6.5 : 8.0, ink, 0.7);

  // Drawing order matters: scale, then shadow, skirt, cap and pointer, each layer painted over the
  // one before.
  dropShadow(cr, cx, cy, rk, 0.6);

  // Skirt with knurling that turns with the knob.
  cairo_pattern_t* skirt = cairo_pattern_create_radial(cx - rk * 0.3, cy - rk * 0.4, rk * 0.1, cx, cy, rk);
  cairo_pattern_add_color_stop_rgb(skirt, 0, 0.30, 0.30, 0.32);
  cairo_pattern_add_color_stop_rgb(skirt, 1, 0.05, 0.05, 0.06);
  fillDisc(cr, cx, cy, rk, skirt);
  // The knurling and the pointer both rotate by this angle, so in-between frames show the knob
  // turning, not just its pointer.
  const double angle = knobAngle(row, pos);
  const int ridges = small ? 18 : 30;
  cairo_set_line_width(cr, small ? 1.0 : 1.3);
  for (int i = 0; i < ridges; ++i) {
    double a = angle + 2 * kPi * i / ridges;
    double sx = std::sin(a), sy = -std::cos(a);
    // The value peaks where a + pi/4 = 0, that is at -45 degrees, which is the upper left in this
    // clockwise-from-up convention.
    double light = 0.5 + 0.5 * std::cos(a + kPi / 4);  // brighter towards the upper left
    cairo_set_source_rgba(cr, 1, 1, 1, 0.05 + 0.18 * light);
    // Ridges cover only the outer band of the skirt, from 0.80 to 0.97 of its radius, which the
    // cap at 0.70 leaves visible.
    cairo_move_to(cr, cx + sx * rk * 0.80, cy + sy * rk * 0.80);
    cairo_line_to(cr, cx + sx * rk * 0.97, cy + sy * rk * 0.97);
    cairo_stroke(cr);
  }
  cairo_set_source_rgba(cr, 0, 0, 0, 0.9);
  cairo_set_line_width(cr, 1.0);
  circle(cr, cx, cy, rk);
  cairo_stroke(cr);

  // Cap: black bakelite, or brushed aluminium on the gain and output knobs.
  const double rc = rk * 0.70;
  // The gradient runs diagonally from the upper left to the lower right, matching the light
  // direction used for the ridges.
  cairo_pattern_t* cap = cairo_pattern_create_linear(cx - rc, cy - rc, cx + rc, cy + rc);
  if (metalCap) {
    cairo_pattern_add_color_stop_rgb(cap, 0, 0.86, 0.87, 0.88);
    cairo_pattern_add_color_stop_rgb(cap, 0.5, 0.62, 0.63, 0.65);
    cairo_pattern_add_color_stop_rgb(cap, 1, 0.38, 0.39, 0.41);
  } else {
    cairo_pattern_add_color_stop_rgb(cap, 0, 0.34, 0.35, 0.37);
    cairo_pattern_add_color_stop_rgb(cap, 1, 0.08, 0.08, 0.09);
  }
  fillDisc(cr, cx, cy, rc, cap);
  if (metalCap) {
    // Concentric machining rings.
    for (double r = rc * 0.2; r < rc; r += 1.6) {
      cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
      cairo_set_line_width(cr, 0.5);
      circle(cr, cx, cy, r);
      cairo_stroke(cr);
    }
  }
  cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
  cairo_set_line_width(cr, 0.8);
  // Cairo angles start at +x and grow towards +y. The range from 1.05 pi to 1.7 pi therefore
  // lights the cap's upper-left rim.
  cairo_arc(cr, cx, cy, rc - 0.5, kPi * 1.05, kPi * 1.7);
  cairo_stroke(cr);

  // Pointer: a dark groove on aluminium, a white line on bakelite, over the skirt too.
  double sx = std::sin(angle), sy = -std::cos(angle);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The width scales with the knob but never drops below 2; for example, rk = 25 gives 2.75.
  cairo_set_line_width(cr, std::max(2.0, rk * 0.11));
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  // This is a soft dark copy offset by (0.6, 0.8), drawn under both pointer segments as their
  // shadow.
  cairo_move_to(cr, cx + sx * rk * 0.25 + 0.6, cy + sy * rk * 0.25 + 0.8);
  cairo_line_to(cr, cx + sx * rk * 0.98 + 0.6, cy + sy * rk * 0.98 + 0.8);
  cairo_stroke(cr);
  if (metalCap) cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
  else cairo_set_source_rgb(cr, 0.97, 0.95, 0.88);
  // The inner segment spans the cap and takes the cap's contrasting colour. The outer segment, on
  // the skirt, is always cream.
  cairo_move_to(cr, cx + sx * rk * 0.25, cy + sy * rk * 0.25);
  cairo_line_to(cr, cx + sx * rc, cy + sy * rc);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.97, 0.95, 0.88);
  cairo_move_to(cr, cx + sx * rc, cy + sy * rc);
  cairo_line_to(cr, cx + sx * rk * 0.98, cy + sy * rk * 0.98);
  cairo_stroke(cr);
}

// Direction of a lever's bat at a position: three-position levers go below,
// to the side and above; two-position levers flip from up to down through
// pointing at the viewer, which foreshortens the bat.
void leverVector(const SkinRow& row, double pos, double& dx, double& dy, double& reach) {
  // leverSide 1 and 3 mark three-position levers, whose side position points left for 1 and right
  // for 3. Any other value is a two-position lever.
  bool three = row.leverSide == 1 || row.leverSide == 3;
  if (three) {
    double side = row.leverSide == 1 ? -1.0 : 1.0;
    // With y growing downwards, pos 0 gives (0, 1), pointing down. pos 1 gives (±0.6, 0), and pos
    // 2 gives (0, -1), pointing up.
    double t = 0.5 * kPi * pos;  // 0 down, 1 side, 2 up
    // The side position leans mostly towards the viewer, so it reaches out less.
    dx = side * 0.6 * std::sin(t);
    dy = std::cos(t);
    reach = 1.0;
  } else {
    // pos 0 gives t = -90 degrees: up, reach 1. pos 0.5 gives t = 0: reach 0, a bat seen end-on.
    // pos 1 gives down, reach 1. At exactly t = 0 the direction counts as down.
    double t = (pos - 0.5) * kPi;  // -90 up .. +90 down
    dx = 0.0;
    dy = std::sin(t) >= 0 ? 1.0 : -1.0;
    reach = std::abs(std::sin(t));
  }
}

void drawLever(cairo_t* cr, const SkinRow& row, double pos, const Fonts& f) {
  const double cx = row.centre.x, cy = row.centre.y;
  const bool three = row.leverSide == 1 || row.leverSide == 3;
  // Position legends.
  if (three) {
    double side = row.leverSide == 1 ? -1.0 : 1.0;
    // Three-position legends are x1.5 above, x1 below and OUT beside, on the side the lever points
    // to.
    text(cr, f, "x1.5", cx, cy - 33, 8.5, kCream);
    text(cr, f, "x1", cx, cy + 33, 8.5, kCream);
    text(cr, f, "OUT", cx + side * 21, cy - 20, 7.5, kOutRed, 0.95);
  } else {
    text(cr, f, "SHELF", cx, cy - 34, 8.0, kCream);
    text(cr, f, "BELL", cx, cy + 34, 8.0, kCream);
  }
  // Mounting plate and nut.
  dropShadow(cr, cx, cy, 10, 0.5);
  // The hexagon's vertices start at 30 degrees and step by 60, with a radius of 10.5 around the
  // lever centre.
  cairo_pattern_t* nut = cairo_pattern_create_linear(cx - 10, cy - 10, cx + 10, cy + 10);
  cairo_pattern_add_color_stop_rgb(nut, 0, 0.80, 0.81, 0.83);
  cairo_pattern_add_color_stop_rgb(nut, 1, 0.30, 0.31, 0.33);
  cairo_set_source(cr, nut);
  cairo_new_path(cr);
  for (int i = 0; i < 6; ++i) {
    double a = kPi / 6 + i * kPi / 3;
    cairo_line_to(cr, cx + 10.5 * std::cos(a), cy + 10.5 * std::sin(a));
  }
  cairo_close_path(cr);
  // The path is kept so the outline stroke below reuses the same hexagon. Cairo keeps its own
  // reference to the source, so destroying the pattern next leaves the fill intact.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(nut);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.06, 0.06, 0.07);
  circle(cr, cx, cy, 5.5);
  cairo_fill(cr);

  double dx, dy, reach;
  leverVector(row, pos, dx, dy, reach);
  // Short enough that every in-between frame stays inside its rectangle.
  const double len = (three ? 20.0 : 18.5) * reach;
  const double tipX = cx + dx * len, tipY = cy + dy * len;
  // The tip grows as the bat turns towards the viewer: a radius of 4.6 at full reach and 6.2 when
  // seen end-on.
  const double tipR = 3.2 + 1.6 * (1.0 - reach) + 1.4;  // nearer the viewer the tip looks bigger
  // Shadow of the bat on the plate.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_set_line_width(cr, 5.0);
  cairo_move_to(cr, cx + 2, cy + 4);
  // The shadow falls down and to the right, and stretches further as the bat reaches further.
  cairo_line_to(cr, tipX + 2 + 2 * reach, tipY + 4 + 2 * reach);
  cairo_stroke(cr);
  // Bat: a chrome rod tapering towards its tip.
  cairo_pattern_t* rod = cairo_pattern_create_linear(cx - dy * 3, cy + dx * 3, cx + dy * 3, cy - dx * 3);
  cairo_pattern_add_color_stop_rgb(rod, 0, 0.45, 0.46, 0.48);
  cairo_pattern_add_color_stop_rgb(rod, 0.45, 0.97, 0.97, 0.98);
  cairo_pattern_add_color_stop_rgb(rod, 1, 0.35, 0.36, 0.38);
  // When the bat is nearly end-on, its stroke is almost a dot, and this extra stop brightens its
  // middle.
  if (reach < 0.05) cairo_pattern_add_color_stop_rgb(rod, 0.5, 0.9, 0.9, 0.92);
  cairo_set_source(cr, rod);
  cairo_set_line_width(cr, 4.6);
  cairo_move_to(cr, cx, cy);
  cairo_line_to(cr, tipX, tipY);
  cairo_stroke(cr);
  cairo_pattern_destroy(rod);
  cairo_pattern_t* ball = cairo_pattern_create_radial(tipX - 1.2, tipY - 1.5, 0.3, tipX, tipY, tipR);
  cairo_pattern_add_color_stop_rgb(ball, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgb(ball, 0.6, 0.72, 0.73, 0.75);
  cairo_pattern_add_color_stop_rgb(ball, 1, 0.28, 0.29, 0.31);
  fillDisc(cr, tipX, tipY, tipR, ball);
}

struct LampLook {
  Rgb on;
  const char* label;
};

LampLook lampLook(const SkinRow& row) {
  int p = channelParam(row);
  // Parameter 17 is the red IN lamp and 36 the amber LINK lamp. Any other lamp row falls back to
  // the blue M/S look.
  if (p == 17) return {{1.0, 0.30, 0.18}, "IN"};
  if (p == 36) return {{1.0, 0.72, 0.25}, "LINK"};
  return {{0.45, 0.85, 1.0}, "M/S"};
}

void drawLamp(cairo_t* cr, const SkinRow& row, double pos, const Fonts& f) {
  const double cx = row.centre.x, cy = row.centre.y;
  const double rb = 0.5 * (row.hitRect.r - row.hitRect.l);
  const double rl = rb * 0.72;
  const LampLook look = lampLook(row);
  // Positions outside 0..1 are clamped, so the lamp is fully off at 0, fully on at 1, and partly
  // lit between.
  const double on = std::clamp(pos, 0.0, 1.0);
  text(cr, f, look.label, cx, cy + rb + 6.5, 8.0, kCream);
  // The halo is skipped entirely when off. It fades from the lens edge out to 14 beyond the bezel.
  if (on > 0.0) {  // halo on the panel
    cairo_pattern_t* halo = cairo_pattern_create_radial(cx, cy, rl, cx, cy, rb + 14);
    cairo_pattern_add_color_stop_rgba(halo, 0, look.on.r, look.on.g, look.on.b, 0.45 * on);
    cairo_pattern_add_color_stop_rgba(halo, 1, look.on.r, look.on.g, look.on.b, 0);
    fillDisc(cr, cx, cy, rb + 14, halo);
  }
  dropShadow(cr, cx, cy, rb, 0.55);
  cairo_pattern_t* bezel = cairo_pattern_create_linear(cx - rb, cy - rb, cx + rb, cy + rb);
  cairo_pattern_add_color_stop_rgb(bezel, 0, 0.88, 0.88, 0.90);
  cairo_pattern_add_color_stop_rgb(bezel, 1, 0.25, 0.25, 0.27);
  fillDisc(cr, cx, cy, rb, bezel);
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
  // A dark ring 1.2 wide between the bezel and the lens.
  circle(cr, cx, cy, rl + 1.2);
  cairo_fill(cr);
  // Lens: dark tinted glass, lit from inside when on.
  Rgb c = look.on;
  // Brightness runs from 0.22 when off to 1 when on. For the IN lamp fully on, the centre red is 1
  // + 0.5, capped at 1, and the centre green is 0.30 + 0.5 = 0.8. When off, the centre red is
  // 0.22.
  double base = 0.22 + 0.78 * on;
  cairo_pattern_t* lens = cairo_pattern_create_radial(cx - rl * 0.2, cy - rl * 0.25, rl * 0.05, cx, cy, rl);
  cairo_pattern_add_color_stop_rgb(lens, 0, std::min(1.0, c.r * base + 0.5 * on), std::min(1.0, c.g * base + 0.5 * on),
                                   std::min(1.0, c.b * base + 0.5 * on));
  cairo_pattern_add_color_stop_rgb(lens, 1, c.r * base * 0.45, c.g * base * 0.45, c.b * base * 0.45);
  fillDisc(cr, cx, cy, rl, lens);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  // The scale turns the unit circle into an ellipse for the highlight. The source was set before
  // the save, so it survives, and the restore undoes the transform.
  cairo_save(cr);
  cairo_translate(cr, cx - rl * 0.3, cy - rl * 0.45);
  cairo_scale(cr, rl * 0.45, rl * 0.25);
  circle(cr, 0, 0, 1);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The text is chosen by a substring of the row's bitmap name; any name without "character" or
// "clean" reads DISPLAY.
const char* stripText(const SkinRow& row) {
  std::string name = row.bitmap;
  if (name.find("character") != std::string::npos) return "CHARACTER";
  if (name.find("clean") != std::string::npos) return "CLEAN";
  return "DISPLAY";
}

void drawStrip(cairo_t* cr, const SkinRow& row, double pos, const Fonts& f) {
  const SkinRect& h = row.hitRect;
  const double on = std::clamp(pos, 0.0, 1.0);
  const Rgb amber{1.0, 0.70, 0.28};
  if (on > 0.0) {
    cairo_pattern_t* glow = cairo_pattern_create_radial(row.centre.x, row.centre.y, 10, row.centre.x, row.centre.y,
                                                        0.5 * (h.r - h.l) + 14);
    cairo_pattern_add_color_stop_rgba(glow, 0, amber.r, amber.g, amber.b, 0.30 * on);
    cairo_pattern_add_color_stop_rgba(glow, 1, amber.r, amber.g, amber.b, 0);
    cairo_save(cr);
    cairo_translate(cr, row.centre.x, row.centre.y);
    // Scaling about the row centre flattens the circular glow vertically to 0.45, giving a wide
    // ellipse that suits the strip's shape.
    cairo_scale(cr, 1.0, 0.45);
    cairo_translate(cr, -row.centre.x, -row.centre.y);
    cairo_set_source(cr, glow);
    circle(cr, row.centre.x, row.centre.y, 0.5 * (h.r - h.l) + 14);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(glow);
  }
  roundRect(cr, h.l - 1.5, h.t - 1.5, h.r + 1.5, h.b + 1.5, 5);
  cairo_set_source_rgb(cr, 0.02, 0.02, 0.02);
  cairo_fill(cr);
  cairo_pattern_t* face = cairo_pattern_create_linear(0, h.t, 0, h.b);
  // The face warms from grey towards amber as the strip turns on.
  cairo_pattern_add_color_stop_rgb(face, 0, 0.20 + 0.25 * on, 0.20 + 0.14 * on, 0.21 + 0.02 * on);
  cairo_pattern_add_color_stop_rgb(face, 1, 0.09 + 0.18 * on, 0.09 + 0.09 * on, 0.10);
  cairo_set_source(cr, face);
  roundRect(cr, h.l, h.t, h.r, h.b, 4);
  cairo_fill(cr);
  cairo_pattern_destroy(face);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
  cairo_set_line_width(cr, 0.8);
  cairo_move_to(cr, h.l + 4, h.t + 0.8);
  cairo_line_to(cr, h.r - 4, h.t + 0.8);
  cairo_stroke(cr);
  Rgb ink{0.55 + 0.45 * on, 0.55 + 0.33 * on, 0.56 - 0.1 * on};
  text(cr, f, stripText(row), row.centre.x, row.centre.y, 12.0, ink);
  // Indicator bar beside the text.
  cairo_set_source_rgba(cr, amber.r, amber.g, amber.b, 0.15 + 0.85 * on);
  // A bar 3 wide and 11 tall, centred vertically on the strip, near its left edge. Its alpha runs
  // from 0.15 when off to 1 when on.
  roundRect(cr, h.l + 6, row.centre.y - 1.5 - 4, h.l + 9, row.centre.y + 1.5 + 4, 1.5);
  cairo_fill(cr);
}

void screw(cairo_t* cr, double x, double y) {
  dropShadow(cr, x, y, 5, 0.5);
  cairo_pattern_t* p = cairo_pattern_create_linear(x - 5, y - 5, x + 5, y + 5);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.72, 0.72, 0.74);
  cairo_pattern_add_color_stop_rgb(p, 1, 0.26, 0.26, 0.28);
  fillDisc(cr, x, y, 5, p);
  cairo_set_source_rgba(cr, 0.05, 0.05, 0.05, 0.9);
  cairo_set_line_width(cr, 1.2);
  // A single slot tilted slightly from horizontal, drawn across the head.
  cairo_move_to(cr, x - 3.4, y - 1.2);
  cairo_line_to(cr, x + 3.4, y + 1.2);
  cairo_stroke(cr);
}

// Dark enclosure metal with a faint horizontal grain.
void metal(cairo_t* cr, double l, double t, double r, double b, Rgb top, Rgb bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, t, 0, b);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, l, t, r - l, b - t);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  // A fresh generator on each call gives the same grain every time the panel is rendered.
  Lcg rng;
  cairo_set_line_width(cr, 0.5);
  // One faint line every 0.75 units, each with alpha below 0.018. It starts within the first 30
  // percent of the width and runs 40 to 100 percent of the width.
  for (double y = t + 0.25; y < b; y += 0.75) {
    double a = 0.018 * rng.next();
    double x0 = l + (r - l) * rng.next() * 0.3;
    cairo_set_source_rgba(cr, 1, 1, 1, a);
    cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x0 + (r - l) * (0.4 + 0.6 * rng.next()), y);
    cairo_stroke(cr);
  }
}

void groove(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_set_line_width(cr, 1.0);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
  // The light line sits one unit below a horizontal groove, or one unit to the right of any other
  // groove.
  cairo_move_to(cr, x0 + (y0 == y1 ? 0 : 1), y0 + (y0 == y1 ? 1 : 0));
  cairo_line_to(cr, x1 + (y0 == y1 ? 0 : 1), y1 + (y0 == y1 ? 1 : 0));
  cairo_stroke(cr);
}

}  // namespace

std::vector<Box> knobLabelBoxes(const SkinRow& row, bool modern, const Fonts& fonts) {
  std::vector<Box> out;
  // Returns an empty list for non-knob rows, or when no font is loaded, in which case text() draws
  // nothing either.
  if (row.kind != kKnob || !fonts.label) return out;
  const std::vector<std::string> labels = knobLabels(row, modern);
  const float size = static_cast<float>(knobLabelSize(row));
  for (int i = 0; i < row.frames; ++i) {
    if (labels[static_cast<size_t>(i)].empty()) continue;
    double x, y;
    knobLabelCentre(row, i, x, y);
    const double w = fonts.label->MeasureWidth(labels[static_cast<size_t>(i)], size);
    // The vertical extent follows the same middle alignment and size that text() uses, so each box
    // matches the drawn text.
    const double base = fonts.label->BaselineFor(static_cast<float>(y), size, ETextV::Middle);
    out.push_back({x - 0.5 * w, base - fonts.label->Ascent(size), x + 0.5 * w, base - fonts.label->Descent(size)});
  }
  return out;
}

void drawControl(cairo_t* cr, const SkinRow& row, double pos, bool modern, const Fonts& fonts) {
  // Save and restore keep line caps, sources and widths set by a painter from leaking into the
  // next control.
  cairo_save(cr);
  switch (row.kind) {
    case kKnob: drawKnob(cr, row, pos, modern, fonts); break;
    case kLever: drawLever(cr, row, pos, fonts); break;
    case kLamp: drawLamp(cr, row, pos, fonts); break;
    // Any kind other than knob, lever or lamp is drawn as a text strip.
    default: drawStrip(cr, row, pos, fonts); break;
  }
  cairo_restore(cr);
}

double movingPartRadius(const SkinRow& row) {
  // Levers use a fixed 28, which covers the bat's longest reach of 20 plus its tip and shadow.
  // Other controls use half their hit width plus 1.
  return row.kind == kLever ? 28.0 : 0.5 * (row.hitRect.r - row.hitRect.l) + 1.0;
}

void drawMainPanel(cairo_t* cr, bool modern, const Fonts& f) {
  // The body is painted first and the darker top bar over its upper 48 units; the groove marks
  // their seam.
  metal(cr, 0, 0, 1200, 448, {0.17, 0.175, 0.19}, {0.09, 0.095, 0.105});
  // Top bar.
  metal(cr, 0, 0, 1200, 48, {0.075, 0.078, 0.085}, {0.05, 0.052, 0.058});
  groove(cr, 0, 48, 1200, 48);
  // Centre column with the switches and lamps shared by both channels.
  cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
  roundRect(cr, kCentreColumnLeft, kCentreColumnTop, kCentreColumnRight, kCentreColumnBottom, 6);
  cairo_fill(cr);
  groove(cr, kCentreColumnLeft, kCentreColumnTop, kCentreColumnLeft, kCentreColumnBottom);
  groove(cr, kCentreColumnRight, kCentreColumnTop, kCentreColumnRight, kCentreColumnBottom);
  // Preset window.
  roundRect(cr, 468, 10, 732, 38, 4);
  cairo_set_source_rgb(cr, 0.015, 0.03, 0.02);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
  cairo_set_line_width(cr, 1);
  // The stroke is inset by half a unit so its 1-unit line falls on whole pixels.
  roundRect(cr, 468.5, 10.5, 731.5, 37.5, 4);
  cairo_stroke(cr);

  const Rgb ink = modern ? kModernInk : kCream;
  const double headSize = modern ? 11.0 : 10.5;
  text(cr, f, "VEXLO-EQ", 320, 24, 20, ink, 0.95, ETextH::Left);
  text(cr, f, modern ? "STEREO EQUALISER" : "STEREO PROGRAM EQUALISER", 752, 24, 10, ink, 0.7, ETextH::Left);
  struct Heading {
    double x;
    const char* text;
  };
  // Two rows of four band headings, one per channel. The left channel's headings are at x below
  // 538 and the right's are beyond the centre column.
  const Heading columns[] = {{157.2, "BASS"}, {262.8, "PRESENCE 2"}, {373.2, "PRESENCE 1"}, {487.2, "TREBLE"},
                             {712.8, "BASS"}, {816.0, "PRESENCE 2"}, {926.4, "PRESENCE 1"}, {1041.6, "TREBLE"}};
  for (const auto& c : columns) {
    text(cr, f, c.text, c.x, 418, headSize, ink, 0.9);
    // The modern skin adds a short green underline under each heading.
    if (modern) {
      cairo_set_source_rgba(cr, 0.52, 1.0, 0.61, 0.55);
      cairo_rectangle(cr, c.x - 18, 427, 36, 1.5);
      cairo_fill(cr);
    }
  }
  text(cr, f, "HIGH PASS", 57.6, 218, 8.5, ink, 0.9);
  text(cr, f, "LOW PASS", 57.6, 411, 8.5, ink, 0.9);
  text(cr, f, "HIGH PASS", 1142.4, 218, 8.5, ink, 0.9);
  text(cr, f, "LOW PASS", 1142.4, 411, 8.5, ink, 0.9);
  text(cr, f, "OUTPUT", 600, 438, 9.0, ink, 0.9);
  text(cr, f, "LEFT", 24, 64, 10, ink, 0.85, ETextH::Left);
  text(cr, f, "RIGHT", 1176, 64, 10, ink, 0.85, ETextH::Right);
  text(cr, f, modern ? "GAIN dB" : "GAIN", 600, 180, 8.0, ink, 0.7);
  screw(cr, 10, 58);
  screw(cr, 1190, 58);
  screw(cr, 10, 438);
  screw(cr, 1190, 438);
}

void drawDisplayPanel(cairo_t* cr, const Fonts& f) {
  metal(cr, 0, 0, 1200, 240, {0.12, 0.125, 0.135}, {0.16, 0.165, 0.18});
  // Recessed screen with an inner shadow.
  roundRect(cr, 37, 11, 1163, 229, 8);
  cairo_set_source_rgb(cr, 0.02, 0.02, 0.025);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 6 / 255.0, 10 / 255.0, 8 / 255.0);
  cairo_rectangle(cr, 41, 15, 1118, 210);
  cairo_fill(cr);
  // The darkening fades over the top 20 units of the screen, suggesting a lip casting a shadow.
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, 15, 0, 35);
  cairo_pattern_add_color_stop_rgba(shade, 0, 0, 0, 0, 0.6);
  cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0);
  cairo_set_source(cr, shade);
  cairo_rectangle(cr, 41, 15, 1118, 20);
  cairo_fill(cr);
  cairo_pattern_destroy(shade);
  text(cr, f, "ANALYSER", 1180, 120, 8, kCream, 0.5);
  screw(cr, 18, 18);
  screw(cr, 1182, 18);
  screw(cr, 18, 222);
  screw(cr, 1182, 222);
}

void drawDisplayGlass(cairo_t* cr, double w, double h) {
  // Drawn additively over the screen: black adds nothing, the sheen lightens.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  // The sheen is brightest at the top left and fades to black. Its quadrilateral is 0.55 w wide at
  // the top and 0.30 w at the bottom.
  cairo_pattern_t* sheen = cairo_pattern_create_linear(0, 0, w * 0.35, h);
  cairo_pattern_add_color_stop_rgb(sheen, 0, 0.07, 0.08, 0.08);
  cairo_pattern_add_color_stop_rgb(sheen, 0.45, 0.015, 0.018, 0.016);
  cairo_pattern_add_color_stop_rgb(sheen, 1, 0, 0, 0);
  cairo_set_source(cr, sheen);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, w * 0.55, 0);
  cairo_line_to(cr, w * 0.30, h);
  cairo_line_to(cr, 0, h);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_pattern_destroy(sheen);
  cairo_set_source_rgb(cr, 0.10, 0.11, 0.11);
  // A thin light line along the top edge of the glass.
  cairo_rectangle(cr, 0, 0, w, 1);
  cairo_fill(cr);
}

}  // namespace skingen
