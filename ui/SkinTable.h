#pragma once
// Static data of the editor: the skin table that places every film-strip
// control of the panel, the nominal frequencies of the choices (hertz) and the
// display palette.
#include <array>
#include <cstdint>
#include <vector>

#include "FreqLists.h"
#include "IGraphicsStructs.h"

enum SkinKind : int32_t { kKnob = 0, kLever = 1, kLamp = 2, kStrip = 3 };

struct SkinPoint {
  float x, y;
};

struct SkinRect {
  float l, t, r, b;
  iplug::igraphics::IRECT toIRECT(float dy = 0.f) const { return iplug::igraphics::IRECT(l, t + dy, r, b + dy); }
};

struct SkinRow {
  const char* bitmap;
  int32_t param;      // -1: a strip button the layout wires itself
  int32_t kind;       // SkinKind
  int32_t frames;     // positions of the control
  int32_t leverSide;  // levers: 1 side position left of the pivot, 3 right, 2 none
  SkinPoint centre;
  SkinRect drawRect;
  SkinRect hitRect;
  const char* animBitmap;  // in-between strip, or null
  int32_t animSteps;
  int32_t animFrames;
  SkinRect animRect;
};

constexpr int kSkinRows = 41;
extern const std::array<SkinRow, kSkinRows> skinTable;

// Band lists in the band order bass, presence 2, presence 1, treble; no entry
// for "OUT", so choice i (from 1) is entry i - 1.
extern const std::array<std::vector<float>, 4> bandFreqHz;
// Index-aligned with their text lists, "OUT" included (15 Hz and 40 kHz).
extern const std::vector<float> highPassHz;
extern const std::vector<float> lowPassHz;

constexpr iplug::igraphics::IColor kPaletteGreen(255, 132, 255, 156);
constexpr iplug::igraphics::IColor kPaletteAmber(255, 255, 182, 76);
constexpr iplug::igraphics::IColor kPaletteGrey(255, 160, 168, 164);
constexpr iplug::igraphics::IColor kPaletteGridDark(255, 22, 30, 25);
constexpr iplug::igraphics::IColor kPaletteGridLight(255, 34, 46, 38);
constexpr iplug::igraphics::IColor kPaletteDimGreen(255, 104, 132, 112);
constexpr iplug::igraphics::IColor kPaletteShade(232, 6, 10, 8);

// The index a value stands for among count choices: rounded (halves away from
// zero) and clamped to 0 .. count - 1. NaN reads as 0 and infinities as the
// nearer end, so no outside value can index past a list or a strip.
int safeIndex(double value, int count);
