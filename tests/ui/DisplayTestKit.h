#pragma once
// The display view in a graphics context of the display panel's size, with a
// clock the test moves.
#include <memory>

#include "DisplayScene.h"
#include "IGraphics.h"
#include "TestSupport.h"

namespace displaytest {

struct Stage {
  gtest_support::FakeDelegate dlg;
  std::unique_ptr<iplug::igraphics::IGraphics> g;
  int64_t clock = 10'000'000'000;
  tqui::DisplayView* view = nullptr;

  explicit Stage(FakePlugin& plugin, float screenScale = 1.f, const char* glass = nullptr) {
    g = std::make_unique<iplug::igraphics::IGraphics>(dlg, 1200, 240, 60, 1.f);
    g->SetScreenScale(screenScale);
    g->SetClock([this] { return clock; });
    g->LoadFont("Barlow", (gtest_support::fontDir() + "/RobotoCondensed-Medium.ttf").c_str());
    view = static_cast<tqui::DisplayView*>(
        g->AttachControl(new tqui::DisplayView(kBounds, kScreen, glass, plugin.config()), 0));
  }
  void advance(double seconds) { clock += static_cast<int64_t>(seconds * 1e9); }
};

}  // namespace displaytest
