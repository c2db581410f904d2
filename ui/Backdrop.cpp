/*
 * Draws one bitmap over the whole control rectangle, or a flat fill when the bitmap is absent or
 * has no frames. Renaming repoints the lazily loaded bitmap and marks the control dirty.
 */
#include "Backdrop.h"

namespace tqui {

Backdrop::Backdrop(const iplug::igraphics::IRECT& bounds, const char* bitmapName)
    : IControl(bounds), name(bitmapName ? bitmapName : "") {
  bitmap.repoint(bitmapName ? name.c_str() : nullptr, 1);
  SetIgnoreMouse(true);
}

bool Backdrop::setBitmapName(const char* newName) {
  std::string next = newName ? newName : "";
  // A null name and an empty name both store "", so the bitmap's null fileName tells them apart.
  if (next == name && (newName != nullptr) == (bitmap.fileName != nullptr)) return false;
  name = next;
  bitmap.repoint(newName ? name.c_str() : nullptr, 1);
  SetDirty(false);
  return true;
}

void Backdrop::Draw(iplug::igraphics::IGraphics& g) {
  const iplug::igraphics::IBitmap& b = bitmap.get(g);
  if (b.IsValid() && b.N() > 0)
    g.DrawBitmap(b, GetRECT(), 1, nullptr);
  else
    g.FillRect(kBackdropFill, GetRECT(), nullptr);
}

}  // namespace tqui
