#pragma once
// State behind the nvg* calls; private to the graphics layer.
#include <array>
#include <cstdint>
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
  // Distances of the pixels near the paths last stroked with round caps and
  // joins, kept for the next strokes of the same paths: a display strokes a
  // few every frame, most often unchanged since the last.
  struct StrokeField {
    std::vector<double> key;  // surface size and the path's device points
    double reach = 0.0;       // distances are exact up to this far from the line
    int ox = 0, oy = 0, w = 0, h = 0;
    std::vector<float> dist;              // w a row; valid only in the touched blocks
    int blocks = 0;                       // blocks of a row
    std::vector<unsigned char> touched;   // blocks a row, set where dist holds values
    std::vector<float> blockMin;          // the nearest distance in each block
    uint64_t lastUse = 0;                 // the least recently used is replaced
  };
  std::array<StrokeField, 4> strokeFields;
  uint64_t strokeUses = 0;
  // One stroke over the field: its half width in device pixels and its
  // source, premultiplied 0..255 with the alpha 0..1, added or drawn over.
  struct StrokeSource {
    float r;
    float a, red, green, blue, alpha;
    int composite;
  };
  std::vector<StrokeSource> strokePasses;
  std::vector<double> strokeScratchKey;
  std::vector<unsigned char> strokeMask;  // coverage of the stroke being drawn
};
