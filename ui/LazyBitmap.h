#pragma once
// A bitmap holder that loads on first drawing, and again in the other
// resolution whenever the effective scale crosses between normal and double.
#include <cstdint>

#include "IGraphics.h"

struct LazyBitmap {
  const char* fileName = nullptr;  // not owned; none means nothing is ever loaded
  int32_t frameCount = 1;
  iplug::igraphics::IBitmap loaded;
  int32_t loadedScale = 0;
  // Scales whose attempt found nothing (bit 1 << scale), so a missing file is
  // tried once per scale instead of on every frame or every band crossing.
  int32_t failedScales = 0;

  LazyBitmap() = default;
  LazyBitmap(const char* name, int32_t frames) : fileName(name), frameCount(frames < 1 ? 1 : frames) {}

  // Points the holder at other artwork; the next drawing loads it.
  void repoint(const char* name, int32_t frames);
  // 1 for normal resolution, 2 for double, from the context's effective scale.
  static int32_t wantedScale(const iplug::igraphics::IGraphics& g);
  const iplug::igraphics::IBitmap& get(iplug::igraphics::IGraphics& g);
};
