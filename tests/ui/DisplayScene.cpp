/*
 * Builds the plausible display scene from analytic curves: each channel's response is a sum of
 * shelves and bells, with steep high-pass and low-pass terms added for plausibleCurve.
 * setPlausibleScene places each node on its channel's curve at the node's frequency. Programme
 * generates sample-by-sample noise and tones, and writeGlass writes the overlay pictures.
 */
#include "DisplayScene.h"

#include <cairo.h>

namespace displaytest {

namespace {

// t is twice the octave distance, so tanh steps smoothly from 0 to gain with half the gain at fc;
// low mirrors the step so the gain lies below fc.
float shelf(float f, float fc, float gain, bool low) {
  const float t = std::log2(f / fc) * 2.f;
  return gain * 0.5f * (1.f + std::tanh(low ? -t : t));
}
// Full gain at f0, half gain where t is ±0.5, that is half of octaves either side.
float bell(float f, float f0, float gain, float octaves) {
  const float t = std::log2(f / f0) / octaves;
  return gain / (1.f + t * t * 4.f);
}
// Both give -3.01 dB at fc and fall by about 40 dB per decade beyond it: at fc/10 the high-pass
// reads -10·log10(10001), about -40 dB.
float highPass(float f, float fc) { return -10.f * std::log10(1.f + std::pow(fc / f, 4.f)); }
float lowPass(float f, float fc) { return -10.f * std::log10(1.f + std::pow(f / fc, 4.f)); }

}  // namespace

float plausibleCurveWithoutFilters(int channel, float f) {
  if (channel == 0) return shelf(f, 100, 4, true) + bell(f, 400, -3, 1) + bell(f, 3000, 5, 0.8f) + shelf(f, 10000, 2, false);
  return bell(f, 200, 3, 1) + bell(f, 2000, -4, 1);
}

float plausibleCurve(int channel, float f) {
  const float filters = channel == 0 ? highPass(f, 30) + lowPass(f, 18000) : highPass(f, 60) + lowPass(f, 12000);
  return plausibleCurveWithoutFilters(channel, f) + filters;
}

void setPlausibleScene(FakePlugin& plugin, bool linked) {
  plugin.linked = linked;
  plugin.curve = plausibleCurve;
  plugin.curveWithoutFilters = plausibleCurveWithoutFilters;
  plugin.nodeList.clear();
  const char* names[6] = {"BASS", "PRES 2", "PRES 1", "TREBLE", "HPF", "LPF"};
  const float hz[2][6] = {{100, 400, 3000, 10000, 30, 18000}, {200, 700, 2000, 8000, 60, 12000}};
  // Linked shows only channel 0's nodes. Unlinked adds channel 1 with L and R suffixes and ids 6
  // to 11. The node at 700 Hz on channel 1 is inactive.
  for (int ch = 0; ch < (linked ? 1 : 2); ++ch)
    for (int k = 0; k < 6; ++k) {
      std::string label = names[k];
      if (!linked) label += ch == 0 ? " L" : " R";
      plugin.addNode(ch * 6 + k, hz[ch][k], plausibleCurve(ch, hz[ch][k]), !(ch == 1 && k == 1), label);
    }
}

// State advances only when n changes, so the four arrays at one sample share a value: arrays 0 and
// 1 get in, 2 and 3 get out.
float Programme::at(int64_t n, int array) {
  if (n != last) {
    last = n;
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^23 give [0, 2), shifted to [-1, 1).
    const float w = static_cast<float>(seed >> 8) / 8388608.f - 1.f;
    b0 = 0.997f * b0 + 0.029f * w;
    b1 = 0.985f * b1 + 0.032f * w;
    b2 = 0.950f * b2 + 0.048f * w;
    const double t = double(n) / 48000;
    in = 0.5f * (b0 + b1 + b2 + 0.02f * w) + 0.10f * float(std::sin(2 * M_PI * 110 * t)) +
         0.05f * float(std::sin(2 * M_PI * 1000 * t)) + 0.02f * float(std::sin(2 * M_PI * 6200 * t));
    if (sweepHz > 0) {
      sweepPhase += 2 * M_PI * sweepHz / 48000;
      // The sweep rises by a factor of 1.00002 per sample and wraps to 40 Hz once above 18 kHz.
      sweepHz *= 1.00002f;
      if (sweepHz > 18000) sweepHz = 40;
      in += 0.1f * float(std::sin(sweepPhase));
    }
    // warm is a one-pole low-pass of in, so out weights the lows more than in.
    warm = 0.98f * warm + 0.02f * in;
    out = 0.8f * in + 0.9f * warm;
  }
  return array < 2 ? in : out;
}

void writeGlass(const std::string& dir) {
  for (int scale : {1, 2}) {
    // 1118 by 210 is the kScreen area, 1159-41 by 225-15.
    const int w = 1118 * scale, h = 210 * scale;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.10);
    cairo_pattern_add_color_stop_rgba(p, 0.35, 1, 1, 1, 0.0);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, (dir + (scale == 1 ? "/ui_display_glass.png" : "/ui_display_glass@2x.png")).c_str());
    cairo_surface_destroy(s);
  }
}

}  // namespace displaytest
