#pragma once
// A full-rectangle background picture that ignores the mouse.
#include <string>

#include "IControl.h"
#include "LazyBitmap.h"

constexpr iplug::igraphics::IColor kBackdropFill(255, 30, 32, 38);

namespace tqui {

class Backdrop : public iplug::igraphics::IControl {
 public:
  Backdrop(const iplug::igraphics::IRECT& bounds, const char* bitmapName);
  void Draw(iplug::igraphics::IGraphics& g) override;

  const std::string& bitmapName() const { return name; }
  // Switches the artwork; true when the name changed (the bitmap is then dropped).
  bool setBitmapName(const char* newName);

  LazyBitmap bitmap;

 private:
  std::string name;
};

}  // namespace tqui
