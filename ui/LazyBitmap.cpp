/*
 * Holds one bitmap and reloads it only when the wanted resolution changes.
 */
#include "LazyBitmap.h"

void LazyBitmap::repoint(const char* name, int32_t frames) {
  fileName = name;
  frameCount = frames < 1 ? 1 : frames;
  // Clearing the bitmap and the failure bits makes the next get() load afresh.
  loaded = iplug::igraphics::IBitmap();
  loadedScale = 0;
  failedScales = 0;
}

int32_t LazyBitmap::wantedScale(const iplug::igraphics::IGraphics& g) {
  float effective = g.GetDrawScale() * g.GetScreenScale();
  // Example: a draw scale of 1 on a screen scale of 2 gives 2, and 1 on 1 gives 1.
  return effective > 1.01f ? 2 : 1;
}

const iplug::igraphics::IBitmap& LazyBitmap::get(iplug::igraphics::IGraphics& g) {
  if (!fileName) return loaded;
  int32_t wanted = wantedScale(g);
  bool stale = !loaded.IsValid() || loadedScale != wanted;
  const int32_t wantedBit = 1 << wanted;
  // A scale that failed before is not retried. The current bitmap is returned instead, which may
  // be empty or of the other resolution.
  if (!stale || (failedScales & wantedBit)) return loaded;
  iplug::igraphics::IBitmap fresh = g.LoadBitmap(fileName, frameCount, false, wanted);
  if (fresh.IsValid()) {
    loaded = fresh;
    loadedScale = wanted;
  } else if (!loaded.IsValid()) {
    // The other resolution is better than nothing.
    loaded = g.LoadBitmap(fileName, frameCount, false, 0);
    // Marked as the wanted scale with its failure bit set, so later calls keep the fallback
    // instead of loading again.
    loadedScale = wanted;
    failedScales |= wantedBit;
  } else {
    failedScales |= wantedBit;  // keep the older bitmap
  }
  return loaded;
}
