#include "DisplayView.h"

#include "IGraphics.h"

namespace tqui {

using iplug::igraphics::IRECT;

DisplayView::DisplayView(const IRECT& bounds, const IRECT& screen, const char* glassBitmap, DisplayConfig cfg)
    : IControl(bounds), screenRect(screen), glassName(glassBitmap ? glassBitmap : ""), config(std::move(cfg)) {}

void DisplayView::Draw(iplug::igraphics::IGraphics& g) { (void)g; }

void DisplayView::slideBy(float dy) {
  screenRect.T += dy;
  screenRect.B += dy;
}

}  // namespace tqui
