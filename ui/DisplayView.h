#pragma once
// The display panel's control: response curves over a live spectrum, with
// draggable nodes. Everything it reads or changes goes through its config.
#include <string>
#include <vector>

#include "DisplayConfig.h"
#include "IControl.h"
#include "LazyBitmap.h"
#include "Slides.h"

namespace tqui {

class DisplayView : public iplug::igraphics::IControl, public Slides {
 public:
  DisplayView(const iplug::igraphics::IRECT& bounds, const iplug::igraphics::IRECT& screen, const char* glassBitmap,
              DisplayConfig config);
  ~DisplayView() override = default;

  void Draw(iplug::igraphics::IGraphics& g) override;
  void slideBy(float dy) override;

  const iplug::igraphics::IRECT& screen() const { return screenRect; }
  const DisplayConfig& callbacks() const { return config; }

 private:
  iplug::igraphics::IRECT screenRect;
  std::string glassName;
  DisplayConfig config;
};

}  // namespace tqui
